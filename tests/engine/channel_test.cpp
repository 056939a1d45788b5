// Channel operations, their completions at the monitor and the item, and the
// drain-then-cancel wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/context/engine_context.h"
#include "engine/context/idle_wait.h"
#include "engine_test_support.h"
#include "host/simulated_component.h"

namespace engine {
namespace {

using testing_support::CountingOperation;
using testing_support::WaitUntil;

class Channel : public ::testing::Test {
 protected:
  void WaitChannelIdle() { ASSERT_TRUE(WaitUntil([&] { return context.GetChannel().IsIdle(); })); }

  EngineContext context{0, nullptr, nullptr, std::string(kModeFirst)};
};

TEST_F(Channel, RunChannelStepClearsTheStatusAndReturnsTheStepsResult) {
  EngineItem* item = context.AddItem(2, false);
  item->GetTransferState()->SetData("12345");

  context.SetChannelStatus(7);
  EXPECT_EQ(context.RunChannelStep(2, 99), kTransferDone);
  EXPECT_EQ(context.GetChannelStatus(), 0u);
  EXPECT_FALSE(context.IsInProgress());
  OutcomeMonitor::Record record = context.GetOutcomeMonitor().GetRecord();
  EXPECT_EQ(record.steps, 1u);
  EXPECT_EQ(record.lastStepValue, 5u);
  EXPECT_EQ(record.lastStepTag, 99u);

  context.SetChannelStatus(3);
  EXPECT_EQ(context.RunChannelStep(8, 0), kTransferNoItem);
  EXPECT_EQ(context.GetChannelStatus(), 0u);
  EXPECT_EQ(context.GetOutcomeMonitor().GetRecord().steps, 2u);
}

TEST_F(Channel, TransferWithoutCallbackReturnsWithInProgressDown) {
  context.AddItem(1, false)->GetTransferState()->SetData("abc");
  EXPECT_EQ(context.StartChannelTransfer(1, 5, nullptr, 0), kChannelStarted);
  EXPECT_FALSE(context.IsInProgress());
  EXPECT_EQ(context.GetChannel().GetMode(), kChannelTransferMode);
  EXPECT_EQ(context.GetOutcomeMonitor().GetOwner(), &context);
  WaitChannelIdle();
  OutcomeMonitor::Record record = context.GetOutcomeMonitor().GetRecord();
  EXPECT_EQ(record.completedTransfers, 1u);
  EXPECT_EQ(record.lastTransferStatus, kTransferDone);
  EXPECT_EQ(record.lastTransferValue, 3u);

  // A transfer for an item that is not there reaches the status too.
  EXPECT_EQ(context.StartChannelTransfer(6, 5, nullptr, 0), kChannelStarted);
  WaitChannelIdle();
  EXPECT_EQ(context.GetOutcomeMonitor().GetRecord().completedTransfers, 2u);
  EXPECT_EQ(context.GetChannelStatus(), kTransferNoItem);
}

struct CallbackLog {
  std::mutex mutex;
  std::vector<std::tuple<EngineContext*, EngineItem*, uint32_t, uint32_t>> calls;
};
CallbackLog callbackLog;

void RecordingCallback(EngineContext* context, EngineItem* item, uint32_t userValue, uint32_t completionValue) {
  std::lock_guard lock(callbackLog.mutex);
  callbackLog.calls.emplace_back(context, item, userValue, completionValue);
}

TEST_F(Channel, TransferWithCallbackLeavesInProgressToTheCallback) {
  {
    std::lock_guard lock(callbackLog.mutex);
    callbackLog.calls.clear();
  }
  EngineItem* item = context.AddItem(4, false);
  item->GetTransferState()->SetData("abcdefg");
  EXPECT_EQ(context.StartChannelTransfer(4, 5, &RecordingCallback, 321), kChannelStarted);
  EXPECT_TRUE(context.IsInProgress());
  WaitChannelIdle();
  // Nothing but the caller's callback lowers it.
  EXPECT_TRUE(context.IsInProgress());
  std::lock_guard lock(callbackLog.mutex);
  ASSERT_EQ(callbackLog.calls.size(), 1u);
  EXPECT_EQ(callbackLog.calls[0], std::make_tuple(&context, item, 321u, 7u));
}

// Through the channel: the completion lowers the in-progress flag in every
// case, and writes the transfer's value (the data's length) only into an
// item whose transfer has a pending record and is active.
TEST(ItemTransfer, CompletionByCase) {
  struct Case {
    const char* what;
    bool record;
    bool active;
    bool withItem;
    uint32_t value7;
  };
  const Case cases[] = {
      {"no record", false, false, true, 1},
      {"no record, active flag alone", false, true, true, 1},
      {"record, not active", true, false, true, 1},
      {"record, active", true, true, true, 4},
      {"no item", false, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* operation = new CountingOperation;
    EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
    TransferState* state = nullptr;
    if (c.withItem) {
      state = context.AddItem(3, false)->GetTransferState();
      state->SetData("abcd");
      if (c.record) state->SetPendingTransfer(operation);
      state->SetTransferActive(c.active);
      state->transferValue7 = 1;
    }

    EXPECT_EQ(context.StartItemTransfer(3, 0), kChannelStarted);
    EXPECT_EQ(context.GetChannel().GetMode(), kItemTransferMode);
    ASSERT_TRUE(WaitUntil([&] { return !context.IsInProgress(); }));
    ASSERT_TRUE(WaitUntil([&] { return context.GetChannel().IsIdle(); }));
    EXPECT_EQ(context.GetOutcomeMonitor().GetRecord().completedTransfers, 1u);
    if (state) {
      EXPECT_EQ(state->transferValue7.load(), c.value7);
      state->ClearPendingTransfer();
    }
    EXPECT_EQ(operation->releases.load(), c.record ? 1 : 0);
    delete operation;
  }
}

TEST(ChannelEnd, AStoppedChannelRefusesAndLeavesInProgressDown) {
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  context.GetChannel().Stop();
  EXPECT_EQ(context.StartItemTransfer(1, 0), kChannelStopped);
  EXPECT_FALSE(context.IsInProgress());
  EXPECT_EQ(context.StartChannelTransfer(1, 0, &RecordingCallback, 0), kChannelStopped);
  EXPECT_FALSE(context.IsInProgress());
}

TEST(ChannelEnd, TransfersStillQueuedFinishBeforeTheContextGoes) {
  std::atomic<int> completions{0};
  {
    EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
    for (int id = 0; id < 50; ++id) context.AddItem(id, false)->GetTransferState()->SetData("x");
    static std::atomic<int>* counter;
    counter = &completions;
    for (int id = 0; id < 50; ++id) {
      context.StartChannelTransfer(static_cast<uint32_t>(id), 0,
                                   [](EngineContext*, EngineItem* item, uint32_t, uint32_t value) {
                                     if (item && value == 1) ++*counter;
                                   },
                                   0);
    }
  }
  EXPECT_EQ(completions.load(), 50);
}

// --- Outcome monitor ----------------------------------------------------------

TEST(OutcomeMonitorSucceeded, AsksTheOwnersComponent) {
  SimulatedComponent component;
  component.SetDefaultTiming(SimulatedComponent::Timing::AtStart());
  EngineContext context(0, nullptr, nullptr, std::string(kModeSecond));
  OutcomeMonitor& monitor = context.GetOutcomeMonitor();
  EXPECT_FALSE(monitor.Succeeded()) << "no owner";
  monitor.SetOwner(&context);
  EXPECT_FALSE(monitor.Succeeded()) << "no component";
  context.SetComponent(&component);

  uint32_t budget = 1000;
  testing_support::WithinLimit("the request", [&] { context.RunRequest("Apply", "a", &budget); });
  EXPECT_FALSE(monitor.Succeeded()) << "no outcome entry";
  component.SetOutcome(true);
  EXPECT_TRUE(monitor.Succeeded());
  component.SetOutcome(false);
  EXPECT_FALSE(monitor.Succeeded());

  // A request that ended by an exception has not succeeded.
  component.SetOutcome(true);
  component.ThrowOnStart(EngineErrorKind::kAccessDenied);
  testing_support::WithinLimit("the request", [&] { context.RunRequest("Apply", "a", &budget); });
  EXPECT_FALSE(monitor.Succeeded());

  component.SetEntryContainerAvailable(false);
  component.SetStartHook(nullptr);
  testing_support::WithinLimit("the request", [&] { context.RunRequest("Apply", "a", &budget); });
  EXPECT_FALSE(monitor.Succeeded()) << "no entry container";
}

// --- WaitIdleThenCancel -------------------------------------------------------

class SwitchableActivity : public IdleActivity {
 public:
  bool IsIdle() const override {
    ++asked;
    return idle.load();
  }
  std::atomic<bool> idle{false};
  mutable std::atomic<int> asked{0};
};

// The operation is cancelled and released once, when the activity is idle
// or the drain limit is spent, whichever comes first; the activity is asked
// at every 10 ms poll.
TEST(WaitIdleThenCancel, CancelsOnceTheActivityIsIdleOrTheLimitSpent) {
  struct Case {
    const char* what;
    bool idleAtStart;
    uint64_t idleAtMs;  // 0: not before the limit
    uint32_t drainLimitMs;
    int asked;
    uint64_t endMs;
  };
  const Case cases[] = {
      {"idle at once: not waited for", true, 0, 60000, 1, 0},
      {"drains at 20 ms", false, 20, 60000, 3, 20},
      {"never drains: asked at 0, 10, 20 and 30 ms, expired at the last", false, 0, 30, 4, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SwitchableActivity activity;
    activity.idle = c.idleAtStart;
    CountingOperation operation;
    IdleCancelHolder holder;
    holder.activity = &activity;
    holder.SetPendingOperation(&operation);
    holder.drainLimitMs = c.drainLimitMs;
    testing_support::ManualClock clock;
    holder.clock = &clock;
    if (c.idleAtMs) clock.At(c.idleAtMs, [&] { activity.idle = true; });
    WaitIdleThenCancel(holder);
    EXPECT_EQ(activity.asked.load(), c.asked);
    EXPECT_EQ(clock.NowMs(), c.endMs);
    EXPECT_EQ(operation.cancels.load(), 1);
    EXPECT_EQ(operation.releases.load(), 1);
    EXPECT_EQ(holder.GetPendingOperation(), nullptr);
  }
}

TEST(WaitIdleThenCancel, WithoutPendingOperationCancelsNothing) {
  IdleCancelHolder holder;
  holder.activity = nullptr;
  WaitIdleThenCancel(holder);
  EXPECT_EQ(holder.GetPendingOperation(), nullptr);
}

// The component's Cancel and Release run without the holder's mutex: whoever
// else uses the holder (another thread handing it a new operation) is not
// held up by them.
class HolderWatchingOperation : public PendingOperation {
 public:
  explicit HolderWatchingOperation(IdleCancelHolder& holder) : holder(holder) {}
  void Cancel() override { freeInCancel = HolderFreeOnAnotherThread(); }
  void Release() override { freeInRelease = HolderFreeOnAnotherThread(); }

  bool freeInCancel = false;
  bool freeInRelease = false;

 private:
  bool HolderFreeOnAnotherThread() {
    bool free = false;
    std::thread([&] {
      std::unique_lock lock(holder.mutex.GetNative(), std::try_to_lock);
      free = lock.owns_lock();
    }).join();
    return free;
  }
  IdleCancelHolder& holder;
};

TEST(WaitIdleThenCancel, CancelsAndReleasesOutsideTheHoldersMutex) {
  IdleCancelHolder holder;
  HolderWatchingOperation operation(holder);
  holder.SetPendingOperation(&operation);
  WaitIdleThenCancel(holder);
  EXPECT_TRUE(operation.freeInCancel);
  EXPECT_TRUE(operation.freeInRelease);
  EXPECT_EQ(holder.GetPendingOperation(), nullptr);
}

TEST(WaitIdleThenCancel, DrainsTheChannel) {
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  for (int id = 0; id < 20; ++id) context.StartChannelTransfer(static_cast<uint32_t>(id), 0, nullptr, 0);
  CountingOperation operation;
  IdleCancelHolder holder;
  holder.activity = &context.GetChannel();
  holder.SetPendingOperation(&operation);
  holder.drainLimitMs = 60000;
  WaitIdleThenCancel(holder);
  EXPECT_TRUE(context.GetChannel().IsIdle());
  EXPECT_EQ(context.GetOutcomeMonitor().GetRecord().completedTransfers, 20u);
  EXPECT_EQ(operation.releases.load(), 1);
}

}  // namespace
}  // namespace engine
