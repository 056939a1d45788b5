// What the tests and hosts rely on in SimulatedComponent beyond the request
// paths: entries found or created, the state answers, the events it raises.
#include "host/simulated_component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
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

void CountCall(uint32_t, uint32_t, void* data) { ++*static_cast<std::atomic<int>*>(data); }

TEST(SimulatedOperations, AReleasedOperationNeverReachesItsNotifier) {
  using Timing = SimulatedComponent::Timing;
  for (Timing timing : {Timing::Gated(), Timing::StubbornGated(), Timing::Never(), Timing::Gated().CompletingInCancel()}) {
    SimulatedComponent component;
    component.SetDefaultTiming(timing);
    std::atomic<int> calls{0};
    CompletionNotifier notifier;
    notifier.SetCallback(&CountCall, &calls);
    PendingOperation* operation = component.StartOperation("Probe", "", &notifier, 0, 0, nullptr, 0, 0);
    operation->Release();
    // Neither its gate nor a cancel that comes too late reaches it now.
    EXPECT_EQ(component.OpenGates(), 0u);
    component.WaitReleasedFinished();
    EXPECT_TRUE(component.IsSettled());
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(component.GetDeliveredCount() + component.GetRefusedCount(), 0u);
    EXPECT_EQ(component.GetOutstandingCount(), 0u);
  }
}

TEST(SimulatedOperations, CompleteOnceByGateCancelOrInsideCancel) {
  using Timing = SimulatedComponent::Timing;
  struct Case {
    const char* what;
    Timing timing;
    bool cancel;
    bool openGate;
    int calls;
    uint32_t value;
  };
  const Case cases[] = {
      {"gate", Timing::Gated(), false, true, 1, SimulatedComponent::kCompletedNormally},
      {"cancel", Timing::Gated(), true, false, 1, SimulatedComponent::kCompletedCancelled},
      {"cancel, then the gate", Timing::Gated(), true, true, 1, SimulatedComponent::kCompletedCancelled},
      {"stubborn, cancel, then the gate", Timing::StubbornGated(), true, true, 1,
       SimulatedComponent::kCompletedNormally},
      {"stubborn, cancel only", Timing::StubbornGated(), true, false, 0, 0},
      {"inside cancel", Timing::Never().CompletingInCancel(), true, false, 1, SimulatedComponent::kCompletedCancelled},
      {"unresponsive", Timing::Unresponsive(), true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedComponent component;
    component.SetDefaultTiming(c.timing);
    struct Seen {
      std::atomic<int> calls{0};
      std::atomic<uint32_t> value{99};
      std::atomic<std::thread::id> thread;
    } seen;
    CompletionNotifier notifier;
    notifier.SetCallback(
        [](uint32_t value, uint32_t, void* data) {
          auto* seen = static_cast<Seen*>(data);
          seen->value = value;
          seen->thread = std::this_thread::get_id();
          ++seen->calls;
        },
        &seen);
    PendingOperation* operation = component.StartOperation("Probe", "", &notifier, 0, 0, nullptr, 0, 0);
    if (c.cancel) operation->Cancel();
    if (c.timing.completesInCancel) {
      EXPECT_EQ(seen.calls.load(), 1) << "completed before Cancel returned";
      EXPECT_EQ(seen.thread.load(), std::this_thread::get_id());
    }
    if (c.openGate) component.OpenGates();
    ASSERT_TRUE(component.WaitSettled());
    EXPECT_EQ(seen.calls.load(), c.calls);
    if (c.calls) {
      EXPECT_EQ(seen.value.load(), c.value);
    }
    operation->Release();
    component.WaitReleasedFinished();
    EXPECT_EQ(seen.calls.load(), c.calls);
  }
}

TEST(SimulatedOperations, HooksRunOnTheCallersThreadAroundTheStart) {
  SimulatedComponent component;
  component.SetDefaultTiming(SimulatedComponent::Timing::AtStart());
  std::vector<std::string> order;
  CompletionNotifier notifier;
  notifier.SetCallback([](uint32_t, uint32_t, void* data) { static_cast<std::vector<std::string>*>(data)->push_back("completed"); },
                       &order);
  component.SetStartHook([&] { order.push_back("start " + std::to_string(component.GetStartCount())); });
  component.SetStartedHook([&] { order.push_back("started " + std::to_string(component.GetStartCount())); });
  component.SetCancelHook([&] { order.push_back("cancel"); });
  PendingOperation* operation = component.StartOperation("Probe", "", &notifier, 0, 0, nullptr, 0, 0);
  operation->Cancel();
  operation->Release();
  EXPECT_EQ(order, (std::vector<std::string>{"start 0", "completed", "started 1", "cancel"}));
}

}  // namespace
}  // namespace engine
