// What the tests and hosts rely on in SimulatedComponent beyond the request
// paths: entries found or created, the state answers, the events it raises.
#include "host/simulated_component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace engine {
namespace {

TEST(SimulatedEntries, FindOrCreateAndKeepWhatIsStored) {
  SimulatedComponent component;
  EntryContainer* entries = component.GetEntryContainer();
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(entries->FindEntry("Level", false), nullptr);
  Entry* created = entries->FindEntry("Level", true);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->GetKind(), 0);
  EXPECT_EQ(created->GetText(), "");
  created->SetNumber(127);
  EXPECT_EQ(entries->FindEntry("Level", false), created);
  EXPECT_EQ(component.GetEntryNumber("Level"), 127);

  component.SetEntry("Name", 3, "text", "plain");
  Entry* named = entries->FindEntry("Name", false);
  EXPECT_EQ(named->GetKind(), 3);
  EXPECT_EQ(named->GetText(), "text");
  EXPECT_EQ(named->GetPlainText(), "plain");

  // A removed entry is absent, and its object stays usable.
  component.RemoveEntry("Name");
  EXPECT_EQ(entries->FindEntry("Name", false), nullptr);
  EXPECT_EQ(named->GetText(), "text");
}

TEST(SimulatedState, AnswersQueuedCodesFirst) {
  SimulatedComponent component;
  component.SetState(2, "ready");
  component.QueueStateCodes({0, 1});
  std::string name;
  EXPECT_EQ(component.GetState(&name), 0);
  EXPECT_EQ(name, "ready");
  EXPECT_EQ(component.GetState(nullptr), 1);
  EXPECT_EQ(component.GetState(nullptr), 2);
  EXPECT_EQ(component.GetStateQueryCount(), 3u);
  component.SetStateByName("ready", 2);
  EXPECT_EQ(component.GetStateOutcomes(), (std::vector<std::pair<std::string, int32_t>>{{"ready", 2}}));
}

class RecordingHandler : public EventHandler {
 public:
  void HandleFirstSignal(uint32_t, EventStatus*, Component*, Event*) override { log.push_back("first"); }
  void HandleSecondSignal(uint32_t, EventStatus*, Component*, Event*) override { log.push_back("second"); }
  void HandleNotification(uint32_t, EventStatus* status, Component* source, Event* event) override {
    log.push_back(event->GetPlainText() + (status->IsSuppressed() ? " suppressed" : "") +
                  (source ? "" : " without source"));
  }
  std::vector<std::string> log;
};

TEST(SimulatedEvents, ReachTheRegisteredHandler) {
  SimulatedComponent component;
  component.RaiseFirstSignal();
  RecordingHandler handler;
  component.SetEventHandler(&handler);
  component.RaiseFirstSignal();
  component.RaiseSecondSignal();
  component.RaiseNotification("Render", false);
  component.RaiseNotification("Render", true);
  EXPECT_EQ(handler.log, (std::vector<std::string>{"first", "second", "Render", "Render suppressed"}));
}

TEST(SimulatedOperations, AReleasedOperationNeverReachesItsNotifier) {
  SimulatedComponent component;
  component.SetDefaultTiming(SimulatedComponent::Timing::After(5));
  std::atomic<int> calls{0};
  CompletionNotifier notifier;
  notifier.SetCallback([](uint32_t, uint32_t, void* data) { ++*static_cast<std::atomic<int>*>(data); }, &calls);
  PendingOperation* operation = component.StartOperation("Probe", "", &notifier, 0, 0, nullptr, 0, 0);
  operation->Release();
  component.WaitReleasedFinished();
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(component.GetDeliveredCount() + component.GetRefusedCount(), 0u);
  EXPECT_EQ(component.GetOutstandingCount(), 0u);
}

}  // namespace
}  // namespace engine
