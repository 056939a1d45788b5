// An abort is always honoured: whenever it comes - before the request's
// entry, inside the component's StartOperation (from the caller's thread,
// from another thread, or through the host's event callback), after the
// operation exists but before the request has recorded it, during the wait,
// after the budget is spent - the request either refuses or the operation is
// cancelled once (by the abort, or by the expiry that came first), and the
// request returns within one poll of the cancelled completion.
// Each moment is reached deterministically: hooks inside the component, and
// a manual clock for the moments in the wait.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/context/engine_context.h"
#include "engine/events/event_sink.h"
#include "engine_test_support.h"
#include "host/simulated_component.h"

namespace engine {
namespace {

using testing_support::ManualClock;
using Timing = SimulatedComponent::Timing;

enum class Moment {
  kBeforeEntry,
  kInsideStartOnCallersThread,
  kInsideStartFromAnotherThread,
  kInsideStartThroughTheHostsCallback,
  kBetweenStartAndRecording,
  kDuringTheWait,
  kAfterExpiry,
};

struct MomentCase {
  const char* what;
  Moment moment;
  Timing timing;
  uint32_t budget;
  // Expected: operations started, cancels the component saw, completions
  // delivered, and the latest clock reading at which the request may return:
  // a completion on the component's own thread after the request's cancel
  // may be there at the poll right after it, or at the next one.
  size_t starts;
  size_t cancels;
  size_t delivered;
  uint64_t returnedBy;
};

void AbortOnAnotherThread(EngineContext& context) { std::thread([&] { context.Abort(); }).join(); }

// The host's callback: aborts the context in its user data.
void AbortingCallback(Component*, int32_t code, uintptr_t userData) {
  if (code == kNotificationCode) reinterpret_cast<EngineContext*>(userData)->Abort();
}

class AbortMoments : public ::testing::TestWithParam<MomentCase> {};

TEST_P(AbortMoments, RefuseOrCancelOnceAndReturnWithinOnePoll) {
  const MomentCase& c = GetParam();
  SimulatedComponent component;
  component.SetDefaultTiming(c.timing);
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  context.SetComponent(&component);
  ManualClock clock;
  testing_support::WaitOn(clock, context, component);
  EventSink sink;
  sink.SetCallback(&AbortingCallback);
  sink.SetUserData(reinterpret_cast<uintptr_t>(&context));
  sink.SetEnabled(true);
  component.SetEventHandler(&sink);

  switch (c.moment) {
    case Moment::kBeforeEntry:
      break;
    case Moment::kInsideStartOnCallersThread:
      component.SetStartHook([&] { context.Abort(); }, true);
      break;
    case Moment::kInsideStartFromAnotherThread:
      component.SetStartHook([&] { AbortOnAnotherThread(context); }, true);
      break;
    case Moment::kInsideStartThroughTheHostsCallback:
      component.SetStartHook([&] { component.RaiseNotification(std::string(kTargetName1), false); }, true);
      break;
    case Moment::kBetweenStartAndRecording:
      component.SetStartedHook([&] { AbortOnAnotherThread(context); });
      break;
    case Moment::kDuringTheWait:
      clock.At(30, [&] { context.Abort(); });
      break;
    case Moment::kAfterExpiry:
      clock.At(c.budget + 5, [&] { context.Abort(); });
      break;
  }

  ASSERT_TRUE(context.BeginBusyBracket());
  if (c.moment == Moment::kBeforeEntry) context.Abort();
  uint32_t budget = c.budget;
  clock.SetLimit(testing_support::kClockLimitMs, std::string("the request aborted ") + c.what);
  testing_support::WithinLimit(std::string("the request aborted ") + c.what,
                               [&] { context.RunRequest("Probe", "a", &budget); });
  const uint64_t returnedAt = clock.NowMs();
  ASSERT_TRUE(component.WaitSettled(testing_support::kWaitLimit));

  EXPECT_EQ(component.GetStartCount(), c.starts);
  EXPECT_EQ(component.GetCancelCount(), c.cancels);
  EXPECT_EQ(component.GetDeliveredCount(), c.delivered);
  EXPECT_EQ(component.GetRefusedCount(), 0u);
  EXPECT_LE(returnedAt, c.returnedBy);
  if (c.moment == Moment::kBeforeEntry) {
    EXPECT_EQ(budget, c.budget) << "a refused request leaves the budget alone";
  } else {
    EXPECT_EQ(budget, returnedAt >= c.budget ? 0u : c.budget - returnedAt);
  }
  EXPECT_EQ(context.GetLastError(), 0u);
  EXPECT_TRUE(context.IsAbortRequested());
  EXPECT_EQ(context.GetPendingOperation(), nullptr);
  EXPECT_EQ(component.GetReleaseCount(), c.starts);
  EXPECT_EQ(component.GetOutstandingCount(), 0u);

  // Every further request of the operation refuses at once.
  testing_support::WithinLimit("the request after the abort", [&] { context.RunRequest("Next", "b", &budget); });
  EXPECT_EQ(component.GetStartCount(), c.starts);
  context.EndBusyBracket();
  component.SetEventHandler(nullptr);
}

// Gated completes on its own thread after the cancel; completing inside
// Cancel is there at the very first poll.
const Timing kOwnThread = Timing::Gated();
const Timing kInCancel = Timing::Gated().CompletingInCancel();

INSTANTIATE_TEST_SUITE_P(
    Table, AbortMoments,
    ::testing::Values(
        MomentCase{"before entry", Moment::kBeforeEntry, kOwnThread, 500, 0, 0, 0, 0},
        MomentCase{"inside StartOperation, caller's thread", Moment::kInsideStartOnCallersThread, kOwnThread, 20000,
                   1, 1, 1, 10},
        MomentCase{"inside StartOperation, caller's thread, completed in Cancel",
                   Moment::kInsideStartOnCallersThread, kInCancel, 20000, 1, 1, 1, 0},
        MomentCase{"inside StartOperation, another thread", Moment::kInsideStartFromAnotherThread, kOwnThread,
                   20000, 1, 1, 1, 10},
        MomentCase{"inside StartOperation, the host's event callback", Moment::kInsideStartThroughTheHostsCallback,
                   kInCancel, 20000, 1, 1, 1, 0},
        MomentCase{"between start and recording", Moment::kBetweenStartAndRecording, kOwnThread, 20000, 1, 1, 1, 10},
        MomentCase{"between start and recording, completed in Cancel", Moment::kBetweenStartAndRecording, kInCancel,
                   20000, 1, 1, 1, 0},
        MomentCase{"during the wait", Moment::kDuringTheWait, kOwnThread, 20000, 1, 1, 1, 30},
        MomentCase{"during the wait, completed in Cancel", Moment::kDuringTheWait, kInCancel, 20000, 1, 1, 1, 30},
        // The request's own cancel at expiry is ignored; the abort finds the
        // operation cancelled already and cancels nothing, and the first
        // poll after it leaves.
        MomentCase{"after expiry, component ignores cancels", Moment::kAfterExpiry, Timing::Unresponsive(), 20, 1, 1,
                   0, 30},
        MomentCase{"after expiry, before the gate", Moment::kAfterExpiry, Timing::StubbornGated(), 40, 1, 1, 0, 50}),
    [](const ::testing::TestParamInfo<MomentCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// Abort outside the bracket changes nothing; the next operation runs.
TEST(AbortMomentsIdle, AnAbortBetweenOperationsDoesNotReachTheNext) {
  SimulatedComponent component;
  component.SetDefaultTiming(Timing::AtStart());
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  context.SetComponent(&component);
  context.Abort();
  ASSERT_TRUE(context.BeginBusyBracket());
  uint32_t budget = 100;
  testing_support::WithinLimit("the request after an idle abort", [&] { context.RunRequest("Probe", "a", &budget); });
  context.EndBusyBracket();
  EXPECT_EQ(component.GetStartCount(), 1u);
  EXPECT_EQ(component.GetCancelCount(), 0u);
}

}  // namespace
}  // namespace engine
