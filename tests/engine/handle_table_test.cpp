// The library's handle table on its own: its free slots are a list that no
// lock guards, which threads making and ending handles at once must never
// make hand one slot out twice; and a destroy waits for the uses of other
// threads and ends the object itself.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/api/component_table.h"
#include "engine/api/handle_table.h"
#include "engine/api/library_objects.h"
#include "engine_test_support.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define HANDLE_TABLE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define HANDLE_TABLE_TEST_SANITIZED 1
#endif
#endif

namespace engine::api {
namespace {

using testing_support::kWaitLimit;

// An object of the table's: how often it ended, on which thread, and
// whether the destroy has told it to close.
struct Object {
  std::atomic<int> ends{0};
  std::thread::id endedOn;
  std::mutex mutex;
  std::condition_variable changed;
  bool closing = false;
};

void NoteEnd(void* object) {
  auto* ended = static_cast<Object*>(object);
  ended->endedOn = std::this_thread::get_id();
  ended->ends.fetch_add(1);
}

void NoteClosing(void* object) {
  auto* closed = static_cast<Object*>(object);
  std::lock_guard lock(closed->mutex);
  closed->closing = true;
  closed->changed.notify_all();
}

// A slot handed out to two threads at once gives both the same handle (the
// slot's kind and generation): one of them then finds the other's object
// behind its own handle, or one of the two destroys is refused. Each
// thread keeps two handles live at a time, so that the list is taken from
// and given back to in every order.
TEST(HandleTable, ThreadsMakingAndEndingHandlesAtOnceNeverShareASlot) {
#ifdef HANDLE_TABLE_TEST_SANITIZED
  constexpr int kRounds = 20000;
#else
  constexpr int kRounds = 200000;
#endif
  constexpr int kThreads = 8;
  HandleTable& table = HandleTable::Of();
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      Object mine[2];
      const auto ownObjectBehind = [&](uintptr_t handle, Object& object) {
        CallUse use = table.Enter(handle, HandleKind::kHostObject);
        return use && use.As<Object>() == &object;
      };
      for (int round = 0; round < kRounds; ++round) {
        const uintptr_t first = table.Add(HandleKind::kHostObject, &mine[0], &NoteEnd);
        const uintptr_t second = table.Add(HandleKind::kHostObject, &mine[1], &NoteEnd);
        if (first == second || !ownObjectBehind(first, mine[0]) || !ownObjectBehind(second, mine[1])) ++faults;
        // Ended in the order they were made on every other round.
        const bool inOrder = round % 2 == 0;
        if (!table.End(inOrder ? first : second, HandleKind::kHostObject)) ++faults;
        if (!table.End(inOrder ? second : first, HandleKind::kHostObject)) ++faults;
        if (table.Enter(first, HandleKind::kHostObject) || table.Enter(second, HandleKind::kHostObject)) ++faults;
      }
      if (mine[0].ends.load() != kRounds || mine[1].ends.load() != kRounds) ++faults;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_TRUE(HandleTable::ReleaseIdle()) << "every handle made here has ended";
}

// The destroy refuses the handle at once, tells the object to close, and
// then waits for the use that another thread holds: the object ends on the
// destroying thread, once that use has left.
TEST(HandleTable, ADestroyWaitsForTheUseOfAnotherThreadAndEndsTheObjectItself) {
  HandleTable& table = HandleTable::Of();
  Object object;
  const uintptr_t handle = table.Add(HandleKind::kHostObject, &object, &NoteEnd);
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool open = false;
  std::thread user([&] {
    CallUse use = table.Enter(handle, HandleKind::kHostObject);
    ASSERT_TRUE(use);
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, kWaitLimit, [&] { return open; }));
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kWaitLimit, [&] { return inside; }));
  }
  std::thread::id destroyingThread;
  std::thread destroying([&] {
    destroyingThread = std::this_thread::get_id();
    EXPECT_TRUE(table.End(handle, HandleKind::kHostObject, &NoteClosing));
  });
  {
    std::unique_lock lock(object.mutex);
    ASSERT_TRUE(object.changed.wait_for(lock, kWaitLimit, [&] { return object.closing; }));
  }
  EXPECT_FALSE(table.Enter(handle, HandleKind::kHostObject)) << "refused once the destroy has begun";
  EXPECT_EQ(object.ends.load(), 0) << "not while another thread uses it";
  {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  user.join();
  destroying.join();
  EXPECT_EQ(object.ends.load(), 1);
  EXPECT_EQ(object.endedOn, destroyingThread) << "the destroy waited for the use and ended the object itself";
}

// A slot counts its generations to an end. Were the count to start over,
// the handles made in the slot after that would come round to those made
// in it before, and a handle ended long ago would name a new object.
TEST(HandleTable, ASlotWhoseGenerationsAreSpentIsNotHandedOutAgain) {
  constexpr HandleKind kKind = HandleKind::kHostObject;
  HandleTable& table = HandleTable::Of();
  Object first;
  Object last;
  Object later;
  ASSERT_TRUE(table.End(table.Add(kKind, &first, &NoteEnd), kKind)) << "a slot on the free list";
  ASSERT_TRUE(HandleTable::SetNextGenerationForTest(0));
  const uintptr_t old = table.Add(kKind, &first, &NoteEnd);
  ASSERT_TRUE(table.End(old, kKind));
  ASSERT_TRUE(HandleTable::SetNextGenerationForTest(HandleTable::kLastGeneration));
  const uintptr_t spent = table.Add(kKind, &last, &NoteEnd);
  ASSERT_EQ(spent & 0xffffffffu, old & 0xffffffffu) << "the same slot, at its last generation";
  ASSERT_TRUE(table.End(spent, kKind));
  const uintptr_t made = table.Add(kKind, &later, &NoteEnd);
  EXPECT_NE(made, old);
  EXPECT_FALSE(table.Enter(old, kKind)) << "a handle ended long ago names nothing";
  {
    CallUse use = table.Enter(made, kKind);
    ASSERT_TRUE(use);
    EXPECT_EQ(use.As<Object>(), &later);
  }
  EXPECT_TRUE(table.End(made, kKind));
  EXPECT_EQ(later.ends.load(), 1);
  EXPECT_TRUE(HandleTable::ReleaseIdle()) << "a spent slot holds nothing";
}

// Destroys the handle that has just come to name its object, once, as a
// host thread that guessed it might at that first moment.
void DestroyAsItOpens(uintptr_t handle) {
  HandleTable::SetOpenedHookForTest(nullptr);
  if (handle >> 60 == static_cast<unsigned>(HandleKind::kContext)) EndContext(reinterpret_cast<EngineApiContext*>(handle));
  if (handle >> 60 == static_cast<unsigned>(HandleKind::kComponent))
    DestroyTableComponent(reinterpret_cast<EngineApiComponent*>(handle));
}

int32_t NoStart(void*, const char*, const char*, EngineApiNotifier*, const EngineApiOption*, uint32_t, void**) {
  return ENGINE_COMPONENT_UNSUPPORTED_REQUEST;
}
int32_t NoOperation(void*, void*) { return ENGINE_COMPONENT_OK; }
int32_t NoContainer(void*, void** container) { return *container = nullptr, ENGINE_COMPONENT_OK; }
int32_t NoEntry(void*, void*, const char*, int32_t, void** entry) { return *entry = nullptr, ENGINE_COMPONENT_OK; }
int32_t NoKind(void*, void*, int32_t*) { return ENGINE_COMPONENT_OK; }
int32_t NoEntryText(void*, void*, EngineApiText*) { return ENGINE_COMPONENT_OK; }
int32_t NoNumber(void*, void*, int32_t) { return ENGINE_COMPONENT_OK; }
int32_t NoState(void*, int32_t*, EngineApiText*) { return ENGINE_COMPONENT_OK; }
int32_t NoOutcome(void*, const char*, int32_t) { return ENGINE_COMPONENT_OK; }
int32_t NoText(void*, EngineApiText*) { return ENGINE_COMPONENT_OK; }
int32_t NoAcknowledge(void*, uint32_t) { return ENGINE_COMPONENT_OK; }

// A context and a component hold their own handles, and a context is on
// its settings' list, before the handle names them: destroyed at the first
// moment it does (by a host thread that guessed the value), each ends
// whole - the context leaves the list - and its maker touches nothing of
// it afterwards (which the address sanitizer would see).
TEST(HandleTable, AnObjectDestroyedTheMomentItsHandleNamesItEndsWhole) {
  EngineApiSettings* settings = AddSettings();
  HandleTable::SetOpenedHookForTest(&DestroyAsItOpens);
  EngineApiContext* context = AddContext(1, settings, nullptr, "Primary");
  HandleTable::SetOpenedHookForTest(nullptr);
  ASSERT_NE(context, nullptr);
  EXPECT_FALSE(ContextUse(context)) << "destroyed as it came to name the context";
  {
    SettingsUse use(settings);
    ASSERT_TRUE(use);
    ScopedLock lock(use.Object().contextsMutex);
    EXPECT_TRUE(use.Object().contexts.empty()) << "the context left its settings' list as it ended";
  }
  const EngineApiComponentTable functions = {sizeof(EngineApiComponentTable), &NoStart, &NoOperation, &NoOperation,
                                             &NoContainer, &NoEntry, &NoKind, &NoEntryText, &NoEntryText,
                                             &NoEntryText, &NoNumber, &NoState, &NoOutcome, &NoText, &NoText,
                                             &NoAcknowledge, nullptr};
  int self = 0;
  HandleTable::SetOpenedHookForTest(&DestroyAsItOpens);
  EngineApiComponent* component = CreateTableComponent(&functions, &self);
  HandleTable::SetOpenedHookForTest(nullptr);
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(TableComponent::FromHandle(component), nullptr) << "destroyed as it came to name the component";
  RetireSettings(settings);
  EXPECT_TRUE(HandleTable::ReleaseIdle());
}

}  // namespace
}  // namespace engine::api
