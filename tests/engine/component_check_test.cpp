// The component check on a clock of the test's own (ManualClock), so that
// what the check does with its bound takes the same steps in every run: it
// never runs past the bound, it waits for a cancelled operation until the
// bound is spent, and it tells a component that was merely slow from one
// that never completes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/api/component_table.h"
#include "engine/check/component_check.h"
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

  // The check on the test's clock; the codes of its findings.
  std::set<std::string> Check(uint32_t boundMs) {
    findings.clear();
    answer = -1;
    testing_support::WithinLimit("the component check", [&] {
      answer = CheckComponent(*TableComponent::FromHandle(table.Get()), boundMs, findings, &clock);
    });
    std::set<std::string> codes;
    for (const CheckFinding& finding : findings) codes.insert(finding.code);
    return codes;
  }

  // Opens the gates of the request's operations at each of the times.
  void OpenAt(const std::string& request, const std::vector<uint64_t>& times) {
    for (uint64_t time : times) clock.At(time, [this, request] { component.OpenGates(request); });
  }

  SimulatedComponent component;
  host::ComponentTable table;
  ManualClock clock;
  std::vector<CheckFinding> findings;
  int32_t answer = -1;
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
  EXPECT_LE(clocked.clock.NowMs(), 400u);
}

TEST(ComponentCheckClock, AnOperationCancelledAsTheBoundRunsOutIsNotTakenForOneThatNeverCompletes) {
  Clocked clocked;
  // Every request outlives its budget; the last one that the check starts
  // is cancelled as the bound runs out, before its gate opens.
  clocked.component.SetDefaultTiming(Timing::StubbornGated());
  clocked.OpenAt(ENGINE_REQUEST_QUERY, {60, 120});
  clocked.OpenAt(ENGINE_REQUEST_INSPECT, {180, 240});
  clocked.OpenAt(ENGINE_REQUEST_CALIBRATE, {300, 340});
  // The Dual mode's Probe has no gate: its budget runs out 15 ms before
  // the bound does, too late to tell a slow component from one that never
  // completes.
  EXPECT_EQ(clocked.Check(400), (std::set<std::string>{ENGINE_CHECK_BOUND_SPENT}));
  EXPECT_EQ(clocked.findings.size(), 1u);
  EXPECT_LE(clocked.clock.NowMs(), 400u);
}

}  // namespace
}  // namespace engine
