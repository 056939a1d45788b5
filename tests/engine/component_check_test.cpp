// The component check on a clock of the test's own (ManualClock), so that
// what the check does with its bound takes the same steps in every run: it
// never runs past the bound, it waits for a cancelled operation until the
// bound is spent, it tells a component that was merely slow from one that
// never completes, and it returns without a function of the component that
// does not return once the bound and its margin are spent.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/api/component_check.h"
#include "engine/api/component_table.h"
#include "engine/context/engine_texts.h"
#include "engine_test_support.h"
#include "host/component_table.h"
#include "host/linked_engine.h"
#include "host/simulated_component.h"

namespace engine {
namespace {

using Timing = SimulatedComponent::Timing;
using testing_support::ManualClock;

struct Clocked {
  Clocked() : table(component, host::LinkedEngine()) {
    component.SetDefaultTiming(Timing::AtStart());
    component.SetOutcome(true);
    component.SetState(1, "Warm");
    component.SetCompletionEntry(ENGINE_REQUEST_QUERY, ENGINE_ENTRY_COPY_OFFER, "offered");
    clock.SettleWith([this] { return component.WaitSettled(); });
  }
  ~Clocked() {
    // A check that returned without its thread: it ends once the component
    // lets it go, before the component and the clock go.
    Release();
    EXPECT_TRUE(testing_support::WaitUntil([this] { return !Checked().CurrentWatch(); }));
  }

  TableComponent& Checked() { return *TableComponent::FromHandle(table.Get()); }

  // The check on the test's clock; the codes of its findings.
  std::set<std::string> Check(uint32_t boundMs) {
    findings.clear();
    answer = -1;
    testing_support::WithinLimit("the component check", [&] {
      answer = CheckComponent(Checked(), boundMs, findings, &clock);
    });
    std::set<std::string> codes;
    for (const CheckFinding& finding : findings) codes.insert(finding.code);
    return codes;
  }
  bool OnlyNotes() const {
    for (const CheckFinding& finding : findings) {
      if (!finding.note) return false;
    }
    return true;
  }

  // Opens the gates of the request's operations at each of the times.
  void OpenAt(const std::string& request, const std::vector<uint64_t>& times) {
    for (uint64_t time : times) clock.At(time, [this, request] { component.OpenGates(request); });
  }
  // A function of the component that does not return until the test lets
  // it. Time goes on meanwhile up to `untilMs` - the function's thread
  // sleeps on the clock - and then stands still.
  void HoldUntilReleased(uint64_t untilMs) {
    while (!release && clock.NowMs() < untilMs) clock.SleepMs(10);
    std::unique_lock lock(releaseMutex);
    released.wait(lock, [this] { return release.load(); });
  }
  void Release() {
    std::lock_guard lock(releaseMutex);
    release = true;
    released.notify_all();
  }

  SimulatedComponent component;
  host::ComponentTable table;
  ManualClock clock;
  std::vector<CheckFinding> findings;
  int32_t answer = -1;
  std::atomic<bool> release{false};
  std::mutex releaseMutex;
  std::condition_variable released;
};

TEST(ComponentCheckClock, ACancelledOperationIsWaitedForUntilTheBoundIsSpentAndNoLonger) {
  Clocked clocked;
  clocked.component.SetDefaultTiming(Timing::Unresponsive());
  EXPECT_EQ(clocked.Check(400), (std::set<std::string>{ENGINE_CHECK_NO_COMPLETION_AFTER_CANCEL}));
  EXPECT_EQ(clocked.answer, 0);
  // The first request: its budget (a sixteenth of the bound) ran out, it was
  // cancelled, and its completion was waited for until the bound was spent.
  ASSERT_EQ(clocked.findings.size(), 1u);
  EXPECT_EQ(clocked.findings[0].operation, "Query(Basic) (a probe in the Primary mode)");
  EXPECT_LE(clocked.clock.NowMs(), 400u);
  EXPECT_GE(clocked.clock.NowMs(), 400u - 20u - kPollIntervalMs);
  EXPECT_EQ(clocked.component.GetStartCount(), clocked.component.GetReleaseCount());
}

TEST(ComponentCheckClock, AComponentThatCompletesLateSpendsTheBoundAndBreaksNothing) {
  Clocked clocked;
  // Each Query completes only when its gate opens - a cancel does not end
  // it - and the gates open every 90 ms: every request of it outlives its
  // budget, and the check runs out of time before it has done everything.
  clocked.component.SetTiming(ENGINE_REQUEST_QUERY, Timing::StubbornGated());
  clocked.OpenAt(ENGINE_REQUEST_QUERY, {90, 180, 270, 360, 450});
  EXPECT_EQ(clocked.Check(400), (std::set<std::string>{ENGINE_CHECK_BOUND_SPENT}));
  ASSERT_EQ(clocked.findings.size(), 1u);
  EXPECT_EQ(clocked.findings[0].contract, "");
  EXPECT_TRUE(clocked.findings[0].note);
  EXPECT_LE(clocked.clock.NowMs(), 400u);
}

TEST(ComponentCheckClock, AnOperationCancelledAsTheBoundRunsOutIsNotTakenForOneThatNeverCompletes) {
  Clocked clocked;
  // Every request outlives its budget of 25 ms and completes when its gate
  // opens; the last one that the check starts is cancelled as the bound
  // runs out, before any gate opens.
  clocked.component.SetDefaultTiming(Timing::StubbornGated());
  clocked.OpenAt(ENGINE_REQUEST_QUERY, {40, 80, 120});
  clocked.OpenAt(ENGINE_REQUEST_INSPECT, {160, 200, 240});
  clocked.OpenAt(ENGINE_REQUEST_CALIBRATE, {280, 310});
  // The Dual mode's Probe has no gate: its budget runs out less than an
  // eighth of the bound before the bound does, too late to tell a slow
  // component from one that never completes.
  EXPECT_EQ(clocked.Check(400), (std::set<std::string>{ENGINE_CHECK_BOUND_SPENT}));
  EXPECT_EQ(clocked.findings.size(), 1u);
  EXPECT_LE(clocked.clock.NowMs(), 400u);
}

// A component that completes each request a while after it started -
// cancelled or not, or at once when cancelled - just under a request's
// budget at the default bound (a sixteenth of 2000 ms, shared by the two
// requests of the Inspect and the Secondary path): slow, and no breach. The
// check gets through everything within its bound.
TEST(ComponentCheckClock, AComponentThatCompletesJustUnderItsBudgetIsNoBreach) {
  for (const uint64_t delay : {60u, 115u}) {
    for (const bool honoursCancel : {false, true}) {
      SCOPED_TRACE(std::to_string(delay) + " ms, " + (honoursCancel ? "honouring a cancel" : "cancelled or not"));
      Clocked clocked;
      clocked.component.SetDefaultTiming(honoursCancel ? Timing::Gated() : Timing::StubbornGated());
      clocked.component.SetStartHook([&clocked, delay] {
        clocked.clock.At(clocked.clock.NowMs() + delay, [&clocked] { clocked.component.OpenGates(""); });
      });
      EXPECT_EQ(clocked.Check(2000), std::set<std::string>{});
      for (const CheckFinding& finding : clocked.findings) ADD_FAILURE() << finding.code << ": " << finding.text;
      EXPECT_LE(clocked.clock.NowMs(), 2000u);
    }
  }
}

TEST(ComponentCheckClock, ACancelThatNeverReturnsIsToldOnceTheBoundAndItsMarginAreSpent) {
  Clocked clocked;
  // The first Query outlives its budget, and its cancel does not return.
  clocked.component.SetTiming(ENGINE_REQUEST_QUERY, Timing::Unresponsive());
  clocked.component.SetCancelHook([&clocked] { clocked.HoldUntilReleased(400 + kCheckMarginMs); });
  EXPECT_EQ(clocked.Check(400), (std::set<std::string>{ENGINE_CHECK_CANCEL_DOES_NOT_RETURN}));
  ASSERT_EQ(clocked.findings.size(), 1u);
  EXPECT_EQ(clocked.findings[0].operation, "cancelOperation of Query(Basic) (a probe in the Primary mode)");
  EXPECT_FALSE(clocked.findings[0].note);
  // It returned once the bound and the margin were spent, and no sooner.
  EXPECT_GE(clocked.clock.NowMs(), 400u + kCheckMarginMs);
  // Its thread is still inside the component, which is the check's still.
  EXPECT_NE(clocked.Checked().CurrentWatch(), nullptr);
  EXPECT_EQ(clocked.Check(400), std::set<std::string>{});
  EXPECT_EQ(clocked.answer, ENGINE_RESULT_FAILURE);
  // Let go, it ends the check: every operation released, the component
  // free for the next check.
  clocked.Release();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return !clocked.Checked().CurrentWatch(); }));
  EXPECT_EQ(clocked.component.GetStartCount(), clocked.component.GetReleaseCount());
  EXPECT_EQ(clocked.Check(400), (std::set<std::string>{ENGINE_CHECK_NO_COMPLETION_AFTER_CANCEL}));
}

TEST(ComponentCheckClock, AStartThatTakesLongIsAMatterOfTimeAndNoBreach) {
  {
    SCOPED_TRACE("every start takes 30 ms");
    Clocked clocked;
    clocked.component.SetStartHook([&clocked] { clocked.clock.SleepMs(30); });
    clocked.Check(2000);
    EXPECT_TRUE(clocked.OnlyNotes());
    EXPECT_EQ(clocked.answer, 0);
  }
  {
    SCOPED_TRACE("a start that does not return");
    Clocked clocked;
    clocked.component.SetStartHook([&clocked] { clocked.HoldUntilReleased(400 + kCheckMarginMs); }, true);
    EXPECT_EQ(clocked.Check(400), (std::set<std::string>{ENGINE_CHECK_CALL_STILL_RUNNING}));
    ASSERT_EQ(clocked.findings.size(), 1u);
    EXPECT_TRUE(clocked.findings[0].note);
    EXPECT_EQ(clocked.findings[0].operation, "startOperation of Query(Basic) (a probe in the Primary mode)");
  }
}

// The longest bounds the interface takes: the bound and the margin past the
// range of the bound's own type are still waited for, and a request's
// budget past the bound still fits a request's time-out.
TEST(ComponentCheckClock, TheLongestBoundIsWaitedForWhole) {
  for (const uint32_t bound : {UINT32_MAX - kCheckMarginMs + 1, UINT32_MAX}) {
    SCOPED_TRACE(bound);
    Clocked clocked;
    clocked.component.SetStartHook([&clocked] { clocked.clock.SleepMs(30); });
    EXPECT_EQ(clocked.Check(bound), std::set<std::string>{});
    for (const CheckFinding& finding : clocked.findings) ADD_FAILURE() << finding.code << ": " << finding.text;
    EXPECT_EQ(clocked.answer, 0);
  }
}

}  // namespace
}  // namespace engine
