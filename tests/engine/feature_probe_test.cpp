// The feature probe: its branches by mode, state code, selection bit and
// variant flag, the one time budget its requests share, and its busy
// bracket (refusal, abort from another thread).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "document_fixture.h"
#include "engine_test_support.h"
#include "engine/documents/document_texts.h"

namespace engine {
namespace {

using testing_documents::ContextFixture;
using testing_documents::Reach;
using Request = std::pair<std::string, std::string>;

std::vector<Request> RequestsMade(const SimulatedComponent& component) {
  std::vector<Request> made;
  for (const SimulatedComponent::RequestRecord& record : component.GetRequests()) {
    made.emplace_back(record.name, record.argument);
  }
  return made;
}

Request R(std::string_view name, std::string_view argument) { return {std::string(name), std::string(argument)}; }

// The probe, on a thread of its own: one whose requests' wait does not end
// fails the test, naming it, instead of hanging it.
bool Probe(EngineContext& context, int32_t id) {
  bool found = false;
  testing_support::WithinLimit("the probe of item " + std::to_string(id), [&] { found = context.ProbeFeatures(id); });
  return found;
}

TEST(FeatureProbeTest, BranchesByModeStateSelectionAndVariant) {
  struct Case {
    const char* name;
    std::string mode;
    uint16_t selection;
    bool variant;
    std::vector<int32_t> stateCodes;  // answered one per ask, then 0
    bool entry1;                      // kFeature1Entry shows a value after the requests
    bool entry2;
    bool outcome;  // what the outcome monitor finds
    std::vector<Request> requests;
    bool feature1;
    bool feature2;
    uint16_t mask;
    bool result;
    std::vector<std::pair<std::string, int32_t>> stateOutcomes;
  };
  const std::string first(kModeFirst), second(kModeSecond), dual(kModeDual);
  const std::string on(kVariantOnArgument), off(kVariantOffArgument);
  const std::vector<Case> cases = {
      {"first, bit clear, nothing", first, 0x0010, false, {}, false, false, true,
       {R(kFirstModeRequest, off)}, false, false, 0, false, {}},
      {"first, bit clear, feature 1 with variant", first, 0x0000, true, {}, true, true, false,
       {R(kFirstModeRequest, on)}, true, false, 0x0001, true, {}},
      {"first, bit set, both entries", first, 0x0001, false, {}, true, true, false,
       {R(kExtraRequest, kExtraArgument), R(kExtraRequest, off)}, true, true, 0x0003, true, {}},
      {"first, bit set, feature 2 only, variant", first, 0x0011, true, {}, false, true, false,
       {R(kExtraRequest, kExtraArgument), R(kExtraRequest, on)}, false, true, 0x0002, true, {}},
      {"first, bit set, nothing", first, 0x0001, false, {}, false, false, true,
       {R(kExtraRequest, kExtraArgument), R(kExtraRequest, off)}, false, false, 0, false, {}},
      {"any other mode text is the first mode", "Elsewhere", 0x0000, false, {}, true, false, false,
       {R(kFirstModeRequest, off)}, true, false, 0x0001, true, {}},
      {"second, succeeded", second, 0x0001, true, {}, true, true, true,
       {R(kSecondModeRequest, kStepOneArgument), R(kSecondModeRequest, kStepTwoArgument)}, false, false, 0, true, {}},
      {"second, not succeeded", second, 0x0001, false, {}, true, false, false,
       {R(kSecondModeRequest, kStepOneArgument), R(kSecondModeRequest, kStepTwoArgument)}, false, false, 0, false,
       {}},
      {"dual, state 1, feature 1", dual, 0x0001, true, {1}, true, true, true, {R(kProbeRequest, on)}, true, false,
       0x0001, true, {}},
      {"dual, state 1, nothing", dual, 0x0001, false, {1}, false, false, true, {R(kProbeRequest, off)}, false, false,
       0, false, {}},
      {"dual, state 2, succeeded", dual, 0x0001, false, {2, 2}, true, false, true,
       {R(kFallbackRequest, kStepOneArgument), R(kFallbackRequest, kStepTwoArgument)}, false, false, 0, true, {}},
      {"dual, state 2, not succeeded", dual, 0x0001, false, {2, 2}, false, false, false,
       {R(kFallbackRequest, kStepOneArgument), R(kFallbackRequest, kStepTwoArgument)}, false, false, 0, false, {}},
      {"dual, state 0, feature 1", dual, 0x0001, false, {0, 0, 0}, true, false, false, {R(kProbeRequest, off)}, true,
       false, 0x0001, true, {{"Warm", 1}}},
      {"dual, state 0, fallback succeeded", dual, 0x0001, true, {0, 0, 0}, false, false, true,
       {R(kProbeRequest, on), R(kFallbackRequest, kStepOneArgument), R(kFallbackRequest, kStepTwoArgument)}, false,
       false, 0, true, {{"Warm", 2}}},
      {"dual, state 0, fallback not succeeded", dual, 0x0001, false, {0, 0, 0}, false, false, false,
       {R(kProbeRequest, off), R(kFallbackRequest, kStepOneArgument), R(kFallbackRequest, kStepTwoArgument)}, false,
       false, 0, false, {}},
      {"dual, state 3", dual, 0x0001, false, {3, 3, 3}, true, true, true, {}, false, false, 0, false, {}},
      {"dual, state asked afresh: 0 then 2", dual, 0x0001, false, {0, 2}, false, false, true,
       {R(kFallbackRequest, kStepOneArgument), R(kFallbackRequest, kStepTwoArgument)}, false, false, 0, true, {}},
      {"dual, state asked afresh: 5, 5, 0", dual, 0x0001, false, {5, 5, 0}, true, false, false,
       {R(kProbeRequest, off)}, true, false, 0x0001, true, {{"Warm", 1}}},
  };
  // The same, whether the component is reached directly or through its C
  // table as a host's is.
  for (const Case& c : cases) for (Reach reach : {Reach::kDirect, Reach::kThroughTable}) {
    SCOPED_TRACE(std::string(c.name) + (reach == Reach::kDirect ? ", direct" : ", through the table"));
    ContextFixture fixture(c.mode, {}, reach);
    fixture.context->SetSelectionBits(c.selection);
    fixture.context->AddItem(4, c.variant);
    fixture.component.SetState(0, "Warm");
    fixture.component.QueueStateCodes(c.stateCodes);
    fixture.component.SetOutcome(c.outcome);
    // The entries appear only through the requests, as a component would
    // fill them.
    for (const char* request : {"Query", "Inspect", "Calibrate", "Probe", "Discover"}) {
      if (c.entry1) fixture.component.SetCompletionEntry(request, std::string(kFeature1Entry), "offered");
      if (c.entry2) fixture.component.SetCompletionEntry(request, std::string(kFeature2Entry), "offered");
    }
    fixture.context->AddFeatureBits(0x0100);

    EXPECT_EQ(Probe(*fixture.context, 4), c.result);
    EXPECT_EQ(RequestsMade(fixture.component), c.requests);
    EXPECT_EQ(fixture.settings.IsFeature1() != 0, c.feature1);
    EXPECT_EQ(fixture.settings.IsFeature2() != 0, c.feature2);
    EXPECT_EQ(fixture.context->GetFeatureMask(), c.mask | 0x0100) << "the probe only adds bits";
    EXPECT_EQ(fixture.component.GetStateOutcomes(), c.stateOutcomes);
    EXPECT_FALSE(fixture.context->IsBusy());
    EXPECT_FALSE(fixture.context->IsInProgress());
    EXPECT_EQ(fixture.component.GetOutstandingCount(), 0u);
  }
}

TEST(FeatureProbeTest, VariantComesFromTheItemOnlyForPositiveIds) {
  struct Case {
    int32_t probedId;
    std::vector<std::pair<int32_t, bool>> items;
    std::string expectedArgument;
  };
  const std::string on(kVariantOnArgument), off(kVariantOffArgument);
  const std::vector<Case> cases = {
      {1, {{1, true}}, on},
      {1, {{1, false}, {1, true}}, off},  // the first item with the id
      {2, {{1, true}}, off},              // no item: as if the flag were clear
      {0, {{0, true}}, off},              // ids of 0 and less look nothing up
      {-3, {{-3, true}}, off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probedId);
    ContextFixture fixture;
    fixture.context->SetSelectionBits(0);
    for (const auto& [id, variant] : c.items) fixture.context->AddItem(id, variant);
    Probe(*fixture.context, c.probedId);
    ASSERT_EQ(RequestsMade(fixture.component).size(), 1u);
    EXPECT_EQ(RequestsMade(fixture.component)[0].second, c.expectedArgument);
  }
}

TEST(FeatureProbeTest, RequestsShareOneBudgetPerCall) {
  // Probe takes 100 ms, each fallback request would take 200 ms, the budget
  // is 250 ms. Shared, the first fallback request finds 150 ms left and is
  // cancelled at 250 ms, the second finds nothing left and is cancelled at
  // once; budgets of their own would cancel nothing.
  ContextFixture fixture{std::string(kModeDual)};
  testing_support::ManualClock clock;
  testing_support::WaitOn(clock, *fixture.context, fixture.component);
  fixture.context->SetRequestTimeout(250);
  fixture.component.SetState(0, "Warm");
  fixture.component.SetDefaultTiming(SimulatedComponent::Timing::Gated());
  fixture.context->AddItem(1, false);

  clock.At(100, [&] { EXPECT_EQ(fixture.component.OpenGates(std::string(kProbeRequest)), 1u); });
  Probe(*fixture.context, 1);
  EXPECT_EQ(RequestsMade(fixture.component).size(), 3u);
  EXPECT_EQ(fixture.component.GetCancelCount(), 2u);
  // Each cancelled completion is noticed at the next poll.
  EXPECT_EQ(clock.NowMs(), 270u);

  // The next call starts from the context's time-out again.
  clock.At(370, [&] { EXPECT_EQ(fixture.component.OpenGates(std::string(kProbeRequest)), 1u); });
  Probe(*fixture.context, 1);
  EXPECT_EQ(RequestsMade(fixture.component).size(), 6u);
  EXPECT_EQ(fixture.component.GetCancelCount(), 4u);
  EXPECT_EQ(clock.NowMs(), 540u);
  EXPECT_EQ(fixture.context->GetRequestTimeout(), 250u);
}

TEST(FeatureProbeTest, RunsInsideTheBusyBracket) {
  ContextFixture fixture;
  fixture.context->SetSelectionBits(0x0001);
  std::vector<std::pair<bool, bool>> seen;  // busy, in progress, at each start
  fixture.component.SetStartHook([&] { seen.emplace_back(fixture.context->IsBusy(), fixture.context->IsInProgress()); });
  Probe(*fixture.context, 0);
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, true}, {true, true}}));
  EXPECT_FALSE(fixture.context->IsBusy());
  EXPECT_FALSE(fixture.context->IsInProgress());
  EXPECT_EQ(fixture.context->GetOutcomeMonitor().GetOwner(), fixture.context.get());
}

TEST(FeatureProbeTest, RefusedWhileAnotherOperationRunsOrIsAborting) {
  ContextFixture fixture;
  fixture.component.SetCompletionEntry(std::string(kFirstModeRequest), std::string(kFeature1Entry), "offered");
  for (bool aborting : {false, true}) {
    SCOPED_TRACE(aborting ? "aborting" : "running");
    ASSERT_TRUE(fixture.context->BeginBusyBracket());
    fixture.context->SetInProgress(true);
    if (aborting) fixture.context->Abort();
    EXPECT_FALSE(Probe(*fixture.context, 0));
    EXPECT_TRUE(RequestsMade(fixture.component).empty());
    // The running operation's state is left as it was, its indicator too.
    EXPECT_TRUE(fixture.context->IsInProgress());
    EXPECT_TRUE(fixture.context->IsBusy());
    EXPECT_EQ(fixture.context->IsAbortRequested(), aborting);
    EXPECT_EQ(fixture.context->GetRequestEnds(), 0u);
    fixture.context->SetInProgress(false);
    fixture.context->EndBusyBracket();
  }

  // An abort while idle does not affect the next probe.
  fixture.context->Abort();
  fixture.context->SetSelectionBits(0);
  fixture.component.SetEntry(std::string(kFeature1Entry), 0, "offered");
  EXPECT_TRUE(Probe(*fixture.context, 0));
}

TEST(FeatureProbeTest, AbortFromAnotherThreadEndsTheCall) {
  ContextFixture fixture{std::string(kModeDual)};
  fixture.component.SetState(0, "Warm");
  fixture.component.SetTiming(std::string(kProbeRequest), SimulatedComponent::Timing::Never());
  fixture.component.SetOutcome(true);
  // A value that shows even though the request was cancelled: the probe
  // still checks the entries after an abort.
  fixture.component.SetEntry(std::string(kFeature1Entry), 0, "offered");
  testing_support::ManualClock clock;
  testing_support::WaitOn(clock, *fixture.context, fixture.component);
  clock.At(40, [&] { fixture.context->Abort(); });
  EXPECT_TRUE(Probe(*fixture.context, 0));
  EXPECT_EQ(clock.NowMs(), 40u);
  EXPECT_EQ(RequestsMade(fixture.component).size(), 1u);
  EXPECT_EQ(fixture.component.GetCancelCount(), 1u);
  EXPECT_EQ(fixture.settings.IsFeature1(), 1u);
  EXPECT_FALSE(fixture.context->IsBusy());
  EXPECT_FALSE(fixture.context->IsAbortRequested());

  // With no value showing, the fallback requests refuse at once.
  ContextFixture second{std::string(kModeDual)};
  second.component.SetState(0, "Warm");
  second.component.SetTiming(std::string(kProbeRequest), SimulatedComponent::Timing::Never());
  second.component.SetOutcome(true);
  testing_support::ManualClock clock2;
  testing_support::WaitOn(clock2, *second.context, second.component);
  clock2.At(40, [&] { second.context->Abort(); });
  Probe(*second.context, 0);
  EXPECT_EQ(RequestsMade(second.component).size(), 1u);
  EXPECT_EQ(second.component.GetOutstandingCount(), 0u);
}

TEST(FeatureProbeTest, WithoutComponentOrSettingsNothingBreaks) {
  ContextFixture fixture;
  fixture.context->SetComponent(nullptr);
  EXPECT_FALSE(Probe(*fixture.context, 0));
  EXPECT_FALSE(fixture.context->IsBusy());

  SimulatedComponent component;
  component.SetEntry(std::string(kFeature1Entry), 0, "offered");
  EngineContext bare(1, nullptr, nullptr, "Dual");
  bare.SetComponent(&component);
  component.SetState(1, "Cold");
  EXPECT_TRUE(Probe(bare, 0));
  EXPECT_EQ(bare.GetFeatureMask(), 0x0001);
}

}  // namespace
}  // namespace engine
