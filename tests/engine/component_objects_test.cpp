// The objects the engine hands to the component: the completion notifier
// (no callback after Close, Close waits for a running one) and the request
// options.
#include "engine/context/component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_test_support.h"

namespace engine {
namespace {

using testing_support::WaitUntil;

struct Calls {
  std::atomic<int> count{0};
  std::atomic<uint32_t> value1{0};
  std::atomic<uint32_t> value2{0};
};

void Record(uint32_t value1, uint32_t value2, void* data) {
  auto* calls = static_cast<Calls*>(data);
  calls->value1 = value1;
  calls->value2 = value2;
  ++calls->count;
}

TEST(CompletionNotifier, DeliversUntilClosedAndAgainAfterReset) {
  CompletionNotifier notifier;
  Calls calls;
  EXPECT_FALSE(notifier.Complete(1, 2)) << "no callback yet";

  notifier.SetCallback(&Record, &calls);
  EXPECT_TRUE(notifier.Complete(3, 4));
  EXPECT_EQ(calls.count.load(), 1);
  EXPECT_EQ(calls.value1.load(), 3u);
  EXPECT_EQ(calls.value2.load(), 4u);

  notifier.Close(0);
  EXPECT_TRUE(notifier.IsClosed());
  EXPECT_FALSE(notifier.Complete(5, 6));
  EXPECT_EQ(calls.count.load(), 1);

  notifier.Reset(0);
  EXPECT_FALSE(notifier.IsClosed());
  EXPECT_TRUE(notifier.Complete(7, 8));
  EXPECT_EQ(calls.count.load(), 2);
}

struct Blocking {
  std::atomic<bool> entered{false};
  std::atomic<bool> mayLeave{false};
  std::atomic<bool> left{false};
};

void BlockUntilAllowed(uint32_t, uint32_t, void* data) {
  auto* blocking = static_cast<Blocking*>(data);
  blocking->entered = true;
  while (!blocking->mayLeave) std::this_thread::yield();
  blocking->left = true;
}

TEST(CompletionNotifier, CloseWaitsForACallbackThatIsRunning) {
  CompletionNotifier notifier;
  Blocking blocking;
  notifier.SetCallback(&BlockUntilAllowed, &blocking);
  std::thread completing([&] { notifier.Complete(0, 0); });
  ASSERT_TRUE(WaitUntil([&] { return blocking.entered.load(); }));

  // The callback may leave only once Close has been called; whenever Close
  // returns, the callback must have left.
  std::atomic<bool> closing{false};
  std::atomic<bool> leftWhenClosed{false};
  std::thread closer([&] {
    closing = true;
    notifier.Close(0);
    leftWhenClosed = blocking.left.load();
  });
  ASSERT_TRUE(WaitUntil([&] { return closing.load(); }));
  blocking.mayLeave = true;
  closer.join();
  completing.join();
  EXPECT_TRUE(leftWhenClosed.load());
  EXPECT_TRUE(notifier.IsClosed());
}

void CloseOwnNotifier(uint32_t, uint32_t, void* data) { static_cast<CompletionNotifier*>(data)->Close(0); }

TEST(CompletionNotifier, ACallbackMayCloseItsOwnNotifier) {
  CompletionNotifier notifier;
  notifier.SetCallback(&CloseOwnNotifier, &notifier);
  EXPECT_TRUE(notifier.Complete(0, 0));
  EXPECT_TRUE(notifier.IsClosed());
}

TEST(RequestOptions, FindPropertyFindsOrCreates) {
  RequestOptions options;
  OptionProperty* first = options.FindProperty("A.x");
  first->SetNumberA(5);
  OptionProperty* second = options.FindProperty("B.x");
  second->SetNumberB(6);
  EXPECT_EQ(options.FindProperty("A.x"), first);
  // Names are exact.
  EXPECT_NE(options.FindProperty("a.x"), first);

  ASSERT_EQ(options.GetProperties().size(), 3u);
  EXPECT_EQ(options.GetProperties()[0]->GetName(), "A.x");
  EXPECT_TRUE(first->HasNumberA());
  EXPECT_FALSE(first->HasNumberB());
  EXPECT_EQ(first->GetNumberA(), 5u);
  EXPECT_TRUE(second->HasNumberB());
  EXPECT_EQ(second->GetNumberB(), 6u);
}

}  // namespace
}  // namespace engine
