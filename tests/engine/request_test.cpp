// Blocking component requests: completion, expiry and its single cancel,
// abort before and during the wait, the shared budget, the options, and the
// exception kinds. The waits run on a manual clock and the component
// completes when the test opens its gate, so every run takes the same steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/context/engine_context.h"
#include "engine/context/engine_errors.h"
#include "engine_test_support.h"
#include "host/simulated_component.h"

namespace engine {
namespace {

using testing_support::ClockThread;
using testing_support::ManualClock;
using Timing = SimulatedComponent::Timing;

class Requests : public ::testing::Test {
 protected:
  void SetUp() override {
    context.SetComponent(&component);
    UseClock(clock);
    ASSERT_TRUE(context.BeginBusyBracket());
  }
  void UseClock(ManualClock& chosen) {
    testing_support::WaitOn(chosen, context, component);
    current = &chosen;
  }
  void TearDown() override { context.EndBusyBracket(); }

  // The request, on a thread of its own: one whose wait does not end fails
  // the test, naming the request, instead of hanging it.
  void RunRequest(const std::string& name, const std::string& argument, uint32_t* budget) {
    current->SetLimit(testing_support::kClockLimitMs, "the request " + name);
    testing_support::WithinLimit("the request " + name, [&] { context.RunRequest(name, argument, budget); });
  }

  void ExpectNothingLeft() {
    EXPECT_EQ(context.GetPendingOperation(), nullptr);
    EXPECT_EQ(component.GetStartCount(), component.GetReleaseCount());
    EXPECT_EQ(component.GetRepeatedReleaseCount(), 0u);
    EXPECT_EQ(component.GetOutstandingCount(), 0u);
  }

  SimulatedComponent component;
  ManualClock clock;
  ManualClock* current = &clock;
  EngineContext context{0, nullptr, nullptr, std::string(kModeFirst)};
};

TEST_F(Requests, HandTheTextsUnchangedAndEndOnTheCompletion) {
  component.SetTiming("Render page", Timing::Gated());
  component.SetCompletionEntry("Render page", "Pages", "3");
  clock.At(20, [&] { EXPECT_EQ(component.OpenGates("Render page"), 1u); });
  uint32_t budget = 10000;
  RunRequest("Render page", "first\tsecond ünï", &budget);

  EXPECT_EQ(context.GetLastError(), 0u);
  EXPECT_EQ(component.GetEntryText("Pages"), "3");
  EXPECT_EQ(component.GetCancelCount(), 0u);
  EXPECT_EQ(component.GetDeliveredCount(), 1u);
  // Two polls before the completion at 20 ms, none after it.
  EXPECT_EQ(budget, 9980u);
  EXPECT_EQ(clock.SleepCount(), 2u);
  auto requests = component.GetRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].name, "Render page");
  EXPECT_EQ(requests[0].argument, "first\tsecond ünï");
  for (uint32_t further : requests[0].further) EXPECT_EQ(further, 0u);
  ExpectNothingLeft();
}

TEST_F(Requests, ACompletionAlreadyThereEndsTheWaitWithoutCancel) {
  component.SetDefaultTiming(Timing::AtStart());
  uint32_t budget = 20000;
  RunRequest("Probe", "a", &budget);
  EXPECT_EQ(context.GetLastError(), 0u);
  EXPECT_EQ(component.GetCancelCount(), 0u);
  EXPECT_EQ(budget, 20000u);
  EXPECT_EQ(clock.SleepCount(), 0u) << "no sleep when the completion is there";
  ExpectNothingLeft();
}

TEST_F(Requests, BudgetZeroCancelsOnceThenWaitsForTheCompletion) {
  // Completes at 60 ms whatever the cancel says: the request must go on
  // polling after its one cancel.
  component.SetDefaultTiming(Timing::StubbornGated());
  clock.At(60, [&] { component.OpenGates(); });
  uint32_t budget = 0;
  RunRequest("Probe", "a", &budget);
  EXPECT_EQ(component.GetCancelCount(), 1u);
  EXPECT_EQ(component.GetDeliveredCount(), 1u);
  EXPECT_EQ(budget, 0u);
  EXPECT_EQ(clock.SleepCount(), 6u);
  EXPECT_EQ(clock.NowMs(), 60u);
  EXPECT_EQ(context.GetLastError(), 0u);
  ExpectNothingLeft();
}

TEST_F(Requests, ExpiryCancelsAndTheCancelledCompletionEndsTheWait) {
  component.SetDefaultTiming(Timing::Never());
  uint32_t budget = 30;
  RunRequest("Probe", "a", &budget);
  EXPECT_EQ(component.GetCancelCount(), 1u);
  EXPECT_EQ(budget, 0u);
  // Cancelled at 30 ms, noticed by the next poll.
  EXPECT_EQ(clock.NowMs(), 40u);
  ExpectNothingLeft();
}

TEST_F(Requests, AbortBeforeTheCallMakesNoComponentCall) {
  context.Abort();
  uint32_t budget = 500;
  RunRequest("Probe", "a", &budget);
  EXPECT_TRUE(component.GetRequests().empty());
  EXPECT_EQ(context.GetLastError(), 0u);
  EXPECT_EQ(budget, 500u);
}

TEST_F(Requests, AbortBeforeExpiryEndsTheWaitThroughTheCancelledCompletion) {
  component.SetDefaultTiming(Timing::Never());
  clock.At(30, [&] { context.Abort(); });
  uint32_t budget = 60000;
  RunRequest("Probe", "a", &budget);

  // Only the abort cancelled; the budget's unspent part came back.
  EXPECT_EQ(component.GetCancelCount(), 1u);
  EXPECT_EQ(budget, 59970u);
  EXPECT_EQ(context.GetLastError(), 0u);
  ExpectNothingLeft();
}

TEST_F(Requests, AbortAfterExpiryLeavesTheLoopWithAComponentThatNeverCompletes) {
  component.SetDefaultTiming(Timing::Unresponsive());
  // After the request's own cancel at expiry (20 ms).
  clock.At(35, [&] {
    EXPECT_EQ(component.GetCancelCount(), 1u);
    context.Abort();
  });
  uint32_t budget = 20;
  RunRequest("Probe", "a", &budget);

  EXPECT_EQ(component.GetCancelCount(), 1u) << "cancelled at expiry, so the abort cancels nothing";
  EXPECT_EQ(clock.NowMs(), 40u) << "left at the first poll after the abort";
  EXPECT_EQ(component.GetDeliveredCount(), 0u);
  EXPECT_EQ(budget, 0u);
  ExpectNothingLeft();
  // Every further request of the operation returns at once.
  RunRequest("Next", "b", &budget);
  EXPECT_EQ(component.GetRequests().size(), 1u);
}

TEST_F(Requests, ShareOneBudget) {
  uint32_t budget = 100;
  component.SetTiming("First", Timing::Gated());
  clock.At(60, [&] { component.OpenGates("First"); });
  RunRequest("First", "a", &budget);
  EXPECT_EQ(budget, 40u);
  EXPECT_EQ(component.GetCancelCount(), 0u);

  // 80 ms is within a fresh budget of 100 but not within what is left, so
  // the second request must reach its expiry (at 100 ms) and cancel.
  component.SetTiming("Second", Timing::StubbornGated());
  clock.At(140, [&] { component.OpenGates("Second"); });
  RunRequest("Second", "b", &budget);
  EXPECT_EQ(component.GetCancelCount(), 1u);
  EXPECT_EQ(budget, 0u);
  EXPECT_EQ(clock.NowMs(), 140u);
  ExpectNothingLeft();
}

TEST_F(Requests, WithoutBudgetAddressUseTheContextsTimeout) {
  component.SetDefaultTiming(Timing::Never());
  context.SetRequestTimeout(20);
  RunRequest("Probe", "a", nullptr);
  EXPECT_EQ(component.GetCancelCount(), 1u);
  EXPECT_EQ(clock.NowMs(), 30u);
  ExpectNothingLeft();
}

using OptionRecord = SimulatedComponent::OptionRecord;

TEST_F(Requests, CarryTheStageAndCountOptionsForBothTargets) {
  component.SetDefaultTiming(Timing::AtStart());
  uint32_t budget = 1000;
  RunRequest("Probe", "a", &budget);
  context.SetFurtherNumber1(4);
  context.SetFurtherNumber2(77);
  RunRequest("Probe", "b", &budget);

  auto requests = component.GetRequests();
  ASSERT_EQ(requests.size(), 2u);
  std::string target1(kTargetName1), target2(kTargetName2), separator(kOptionSeparator);
  std::string keyA(kOptionKeyA), keyB(kOptionKeyB);
  std::vector<OptionRecord> defaults = {
      {target1 + separator + keyA, 10000u, std::nullopt},
      {target1 + separator + keyB, std::nullopt, 2u},
      {target2 + separator + keyA, 10000u, std::nullopt},
      {target2 + separator + keyB, std::nullopt, 2u},
  };
  EXPECT_EQ(requests[0].options, defaults);
  std::vector<OptionRecord> changed = {
      {target1 + separator + keyA, 77u, std::nullopt},
      {target1 + separator + keyB, std::nullopt, 5u},
      {target2 + separator + keyA, 77u, std::nullopt},
      {target2 + separator + keyB, std::nullopt, 5u},
  };
  EXPECT_EQ(requests[1].options, changed);
}

TEST_F(Requests, TwoAtOnceEachReleaseTheirOwnAndAbortCancelsTheLatest) {
  // Time moves only when both requests sleep.
  ManualClock both(2);
  UseClock(both);
  component.SetTiming("Older", Timing::Never());
  component.SetTiming("Newer", Timing::Never());
  both.At(10, [&] {
    context.Abort();
    EXPECT_EQ(component.GetCancelCount(), 1u);
  });
  uint32_t olderBudget = 1000;
  uint32_t newerBudget = 60000;
  std::thread older = ClockThread(both, [&] { context.RunRequest("Older", "a", &olderBudget); });
  // The operation is started before the request records it: the newer one
  // starts only once the older one is the pending operation, so that it is
  // the newer one that an abort finds recorded last.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return context.GetPendingOperation() != nullptr; }));
  std::thread newer = ClockThread(both, [&] { context.RunRequest("Newer", "b", &newerBudget); });

  // The cancelled newer one ends through its completion ...
  testing_support::JoinWithinLimit("the newer request", newer);
  EXPECT_EQ(newerBudget, 59990u);
  // ... the older one only after its budget, by the abort.
  testing_support::JoinWithinLimit("the older request", older);
  EXPECT_EQ(olderBudget, 0u);
  EXPECT_EQ(both.NowMs(), 1000u);
  EXPECT_EQ(component.GetCancelCount(), 1u);
  EXPECT_EQ(component.GetDeliveredCount(), 1u);
  ExpectNothingLeft();
}

// --- An Abort's Cancel and the request's end ---------------------------------

// One operation whose Cancel completes it and then stays inside until the
// request either says it waits for that Cancel or releases the operation:
// whichever comes first is what the request does while an Abort's Cancel of
// its operation is still running.
class CancelWatch : public ManualClock {
 public:
  void WaitingForCancel() override { Note([this] { ++waits; }); }

  void Note(const std::function<void()>& change) {
    std::lock_guard lock(mutex);
    change();
    changed.notify_all();
  }
  bool WaitForWaitOrRelease() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, testing_support::kWaitLimit, [this] { return waits > 0 || released; });
  }
  bool WaitForCompletionInCancel() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, testing_support::kWaitLimit, [this] { return completedInCancel; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  int waits = 0;
  bool released = false;
  bool releasedDuringCancel = false;
  bool completedInCancel = false;
};

// A component whose one operation is itself: its Cancel is the test's, its
// Release tells the watch, and it has nothing else to answer.
class OneOperationComponent : public Component, public PendingOperation {
 public:
  explicit OneOperationComponent(CancelWatch& watch) : watch(watch) {}

  PendingOperation* StartOperation(const std::string&, const std::string&, CompletionNotifier* given, uint32_t,
                                   uint32_t, RequestOptions*, uint32_t, uint32_t) override {
    notifier = given;
    return this;
  }
  void Release() override {
    watch.Note([this] { watch.released = true; });
  }
  EntryContainer* GetEntryContainer() override { return nullptr; }
  int32_t GetState(std::string*) override { return 0; }
  void SetStateByName(const std::string&, int32_t) override {}
  std::string GetTextA() override { return {}; }
  std::string GetTextB() override { return {}; }
  void Acknowledge(uint32_t) override {}

 protected:
  // Stays inside until the request waits for this Cancel or releases the
  // operation, and notes which came.
  void LingerUntilWaitedForOrReleased() {
    EXPECT_TRUE(watch.WaitForWaitOrRelease());
    watch.Note([this] { watch.releasedDuringCancel = watch.released; });
  }

  CancelWatch& watch;
  CompletionNotifier* notifier = nullptr;
};

class LingeringCancelComponent final : public OneOperationComponent {
 public:
  using OneOperationComponent::OneOperationComponent;
  void Cancel() override {
    notifier->Complete(1, 0);
    watch.Note([this] { watch.completedInCancel = true; });
    LingerUntilWaitedForOrReleased();
  }
};

// A context on such a component and the watch's clock, inside its busy
// bracket.
template <typename OneOperation>
struct Watched {
  Watched() {
    context.SetComponent(&component);
    context.SetWaitClock(&watch);
    EXPECT_TRUE(context.BeginBusyBracket());
  }
  CancelWatch watch;
  OneOperation component{watch};
  EngineContext context{0, nullptr, nullptr, std::string(kModeFirst)};
};

TEST(RequestEnd, WaitsForAnAbortsCancelOfItsOperationBeforeReleasingIt) {
  Watched<LingeringCancelComponent> watched;
  CancelWatch& watch = watched.watch;
  EngineContext& context = watched.context;
  // The Abort comes from another thread at 10 ms of the request's wait, and
  // the clock moves on only once its Cancel has completed the operation:
  // however slowly that thread is scheduled, the request's next pass finds
  // the completion with the Cancel still inside.
  std::thread aborter;
  watch.At(10, [&] {
    aborter = std::thread([&] { context.Abort(); });
    ASSERT_TRUE(watch.WaitForCompletionInCancel());
  });
  uint32_t budget = 3600000;
  testing_support::WithinLimit("the aborted request", [&] { context.RunRequest("Probe", "a", &budget); });
  testing_support::JoinWithinLimit("the aborting thread", aborter);
  context.EndBusyBracket();
  std::lock_guard lock(watch.mutex);
  EXPECT_EQ(watch.waits, 1) << "the request waited for the Cancel";
  EXPECT_FALSE(watch.releasedDuringCancel) << "released while the Abort's Cancel still ran";
  EXPECT_TRUE(watch.released);
}

// Two Aborts and the expiry meet on one operation: the first Abort's Cancel
// stays inside until the request says it waits for it (or releases the
// operation), and meanwhile a second Abort comes and the budget runs out.
// The operation never completes. One Cancel, never two at once.
class SlowCancelComponent final : public OneOperationComponent {
 public:
  using OneOperationComponent::OneOperationComponent;
  void Cancel() override {
    int entered = 0;
    watch.Note([&] {
      entered = ++cancels;
      mostInside = std::max(mostInside, ++inside);
    });
    if (entered == 1) LingerUntilWaitedForOrReleased();
    watch.Note([this] { --inside; });
  }

  bool WaitInside() {
    std::unique_lock lock(watch.mutex);
    return watch.changed.wait_for(lock, testing_support::kWaitLimit, [this] { return inside == 1; });
  }

  // Guarded by the watch's mutex.
  int cancels = 0;
  int inside = 0;
  int mostInside = 0;
};

TEST(RequestEnd, TwoAbortsAndTheExpiryMeetingOnOneOperationCancelItOnce) {
  Watched<SlowCancelComponent> watched;
  CancelWatch& watch = watched.watch;
  SlowCancelComponent& component = watched.component;
  EngineContext& context = watched.context;
  std::thread first;
  watch.At(10, [&] {
    first = std::thread([&] { context.Abort(); });
    ASSERT_TRUE(component.WaitInside());
    // Returns at once: the operation is being cancelled already.
    context.Abort();
  });
  uint32_t budget = 20;
  context.RunRequest("Probe", "a", &budget);
  first.join();
  context.EndBusyBracket();
  // The budget ran out at 20 ms, with the first Cancel still inside: the
  // request left, cancelling nothing of its own, and waited for it.
  EXPECT_EQ(watch.NowMs(), 20u);
  EXPECT_EQ(budget, 0u);
  std::lock_guard lock(watch.mutex);
  EXPECT_EQ(component.cancels, 1) << "one Cancel for one operation";
  EXPECT_EQ(component.mostInside, 1) << "never two at once";
  EXPECT_EQ(watch.waits, 1) << "the request waited for the first Abort's Cancel";
  EXPECT_FALSE(watch.releasedDuringCancel);
  EXPECT_TRUE(watch.released);
}

// --- Exceptions ---------------------------------------------------------------

struct KindCase {
  EngineErrorKind kind;
  uint32_t code;
};

class ExceptionKinds : public Requests, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ExceptionKinds, RecordTheirCode) {
  component.ThrowOnStart(GetParam().kind);
  uint32_t budget = 700;
  RunRequest("Probe", "a", &budget);
  EXPECT_EQ(context.GetLastError(), GetParam().code);
  // The budget is not written back after an exception.
  EXPECT_EQ(budget, 700u);
  EXPECT_EQ(component.GetStartCount(), 0u);
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExceptionKinds,
                         ::testing::Values(KindCase{EngineErrorKind::kResourceExhausted, 1},
                                           KindCase{EngineErrorKind::kInvalidRequest, 2},
                                           KindCase{EngineErrorKind::kUnsupportedRequest, 3},
                                           KindCase{EngineErrorKind::kAccessDenied, 4},
                                           KindCase{EngineErrorKind::kComponentFailure, 5},
                                           KindCase{EngineErrorKind::kConnectionLost, 5},
                                           KindCase{EngineErrorKind::kGeneral, 5}));

// Counts its releases, so that a test sees the caught object given back.
std::atomic<int> releasedErrors{0};

class CountedUnsupported : public UnsupportedRequestError {
 public:
  CountedUnsupported() : UnsupportedRequestError("counted") {}
  ~CountedUnsupported() override { ++releasedErrors; }
};

class CountedGeneral : public EngineError {
 public:
  ~CountedGeneral() override { ++releasedErrors; }
};

TEST_F(Requests, ReleaseTheCaughtErrorObjectAndTakeItsKindsCode) {
  releasedErrors = 0;
  uint32_t budget = 100;
  component.SetStartHook([] { throw static_cast<UnsupportedRequestError*>(new CountedUnsupported); });
  RunRequest("Probe", "a", &budget);
  EXPECT_EQ(context.GetLastError(), 3u);
  EXPECT_EQ(releasedErrors.load(), 1);

  // A kind that is none of the precise ones is caught by the common base.
  component.SetStartHook([] { throw static_cast<EngineError*>(new CountedGeneral); });
  RunRequest("Probe", "a", &budget);
  EXPECT_EQ(context.GetLastError(), 5u);
  EXPECT_EQ(releasedErrors.load(), 2);
}

TEST_F(Requests, NullErrorPointersAndForeignExceptions) {
  struct Case {
    const char* what;
    std::function<void()> thrower;
    uint32_t code;
  };
  std::vector<Case> cases = {
      {"null of the second kind", [] { throw static_cast<InvalidRequestError*>(nullptr); }, 2},
      {"null of the fourth kind", [] { throw static_cast<AccessDeniedError*>(nullptr); }, 4},
      {"standard exception", [] { throw std::runtime_error("no"); }, 5},
      {"out of memory", [] { throw std::bad_alloc(); }, 5},
      {"plain number", [] { throw 42; }, 5},
      {"foreign pointer", [] {
         static int token = 0;
         throw &token;
       }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    component.SetStartHook(c.thrower);
    uint32_t budget = 100;
    RunRequest("Probe", "a", &budget);
    EXPECT_EQ(context.GetLastError(), c.code);
    EXPECT_EQ(budget, 100u);
  }
  // A request without exception records 0 again.
  component.SetStartHook(nullptr);
  component.SetDefaultTiming(Timing::AtStart());
  uint32_t budget = 100;
  RunRequest("Probe", "a", &budget);
  EXPECT_EQ(context.GetLastError(), 0u);
  ExpectNothingLeft();
}

TEST_F(Requests, AnExceptionDuringTheWaitReleasesTheStartedOperation) {
  component.SetDefaultTiming(Timing::StubbornGated());
  component.SetCancelHook([] { ThrowEngineError(EngineErrorKind::kInvalidRequest); });
  uint32_t budget = 0;
  RunRequest("Probe", "a", &budget);
  EXPECT_EQ(context.GetLastError(), 2u);
  EXPECT_EQ(component.GetStartCount(), 1u);
  ExpectNothingLeft();
  // Released, the operation never reaches the notifier, gate or not.
  EXPECT_EQ(component.OpenGates(), 0u);
  component.WaitReleasedFinished();
  EXPECT_EQ(component.GetDeliveredCount() + component.GetRefusedCount(), 0u);
}

// --- Components that cannot be asked ----------------------------------------

class HandlelessComponent : public SimulatedComponent {
 public:
  PendingOperation* StartOperation(const std::string&, const std::string&, CompletionNotifier*, uint32_t, uint32_t,
                                   RequestOptions*, uint32_t, uint32_t) override {
    ++starts;
    return nullptr;
  }
  int starts = 0;
};

TEST(RequestsWithoutComponent, FailWithoutWaiting) {
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  uint32_t budget = 60000;
  testing_support::WithinLimit("a request without component", [&] { context.RunRequest("Probe", "a", &budget); });
  EXPECT_EQ(context.GetLastError(), 5u);
  EXPECT_EQ(budget, 60000u);

  HandlelessComponent component;
  context.SetComponent(&component);
  testing_support::WithinLimit("a request without handle", [&] { context.RunRequest("Probe", "a", &budget); });
  EXPECT_EQ(component.starts, 1);
  EXPECT_EQ(context.GetLastError(), 5u);
  EXPECT_EQ(context.GetPendingOperation(), nullptr);
}

}  // namespace
}  // namespace engine
