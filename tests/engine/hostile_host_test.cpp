// A component that reports events from inside StartOperation and Cancel and
// completes on the calling thread, and a host whose event callback calls
// back into the engine: no order of theirs can make the engine wait for
// itself. Each test orders the threads with flags and fails, instead of
// hanging, when something waits too long.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "document_fixture.h"
#include "engine/documents/document_texts.h"
#include "engine/events/event_sink.h"
#include "engine_test_support.h"

namespace engine {
namespace {

using testing_documents::ContextFixture;
using testing_support::kWaitLimit;
using testing_support::WaitUntil;
using testing_support::WithinLimit;
using Timing = SimulatedComponent::Timing;

struct Host {
  EngineContext* context = nullptr;
  std::function<void()> onNotification;
  std::atomic<int> notifications{0};
};

void HostCallback(Component*, int32_t code, uintptr_t userData) {
  auto* host = reinterpret_cast<Host*>(userData);
  if (code != kNotificationCode) return;
  ++host->notifications;
  if (host->onNotification) host->onNotification();
}

struct HostedFixture : ContextFixture {
  EventSink sink;
  Host host;
  HostedFixture() {
    host.context = context.get();
    sink.SetCallback(&HostCallback);
    sink.SetUserData(reinterpret_cast<uintptr_t>(&host));
    sink.SetEnabled(true);
    component.SetEventHandler(&sink);
  }
  ~HostedFixture() { component.SetEventHandler(nullptr); }
};

// The two orders that once waited for each other: the request starts the
// operation while the component, on its own thread, is inside a
// notification whose callback aborts; and the component reports a
// notification from inside that StartOperation.
TEST(HostileHost, AbortFromACallbackWhileTheOperationStartsAndReportsAnEvent) {
  HostedFixture fixture;
  fixture.component.SetDefaultTiming(Timing::Gated());
  std::atomic<bool> callbackEntered{false};
  std::atomic<bool> insideStart{false};
  std::atomic<bool> aborted{false};
  fixture.host.onNotification = [&] {
    if (aborted) return;
    callbackEntered = true;
    ASSERT_TRUE(WaitUntil([&] { return insideStart.load(); }));
    fixture.context->Abort();
    aborted = true;
  };
  fixture.component.SetStartHook([&] {
    insideStart = true;
    fixture.component.RaiseNotification(std::string(kTargetName1), false);
    ASSERT_TRUE(WaitUntil([&] { return aborted.load(); }));
  });

  std::thread componentThread;
  WithinLimit("request against an aborting callback", [&] {
    ASSERT_TRUE(fixture.context->BeginBusyBracket());
    // The component's own thread is inside the callback first.
    componentThread = std::thread([&] { fixture.component.RaiseNotification(std::string(kTargetName1), false); });
    ASSERT_TRUE(WaitUntil([&] { return callbackEntered.load(); }));
    uint32_t budget = 20000;
    fixture.context->RunRequest("Probe", "a", &budget);
    fixture.context->EndBusyBracket();
  });
  componentThread.join();
  EXPECT_TRUE(aborted.load());
  EXPECT_EQ(fixture.component.GetStartCount(), 1u);
  EXPECT_EQ(fixture.component.GetCancelCount(), 1u) << "the abort came while starting: cancelled once, by the request";
  EXPECT_EQ(fixture.host.notifications.load(), 2);
  EXPECT_EQ(fixture.component.GetAcknowledgements().size(), 2u);
  EXPECT_EQ(fixture.component.GetOutstandingCount(), 0u);
}

// Events from inside Cancel, whose callback aborts again, with the
// completion inside Cancel too: the nested Abort finds the operation
// cancelled already, cancels nothing, and nothing waits.
TEST(HostileHost, EventsAndCompletionFromInsideCancel) {
  HostedFixture fixture;
  fixture.component.SetDefaultTiming(Timing::Never().CompletingInCancel());
  std::atomic<int> cancelEvents{0};
  fixture.component.SetCancelHook([&] {
    if (cancelEvents++ == 0) fixture.component.RaiseNotification(std::string(kTargetName1), false);
  });
  fixture.host.onNotification = [&] { fixture.context->Abort(); };
  testing_support::ManualClock clock;
  testing_support::WaitOn(clock, *fixture.context, fixture.component);
  clock.At(20, [&] { fixture.context->Abort(); });

  WithinLimit("abort whose cancel reports an event", [&] {
    ASSERT_TRUE(fixture.context->BeginBusyBracket());
    uint32_t budget = 20000;
    fixture.context->RunRequest("Probe", "a", &budget);
    EXPECT_EQ(budget, 19980u);
    fixture.context->EndBusyBracket();
  });
  EXPECT_EQ(fixture.component.GetCancelCount(), 1u) << "the host's abort only: an operation is cancelled once";
  EXPECT_EQ(fixture.component.GetDeliveredCount(), 1u);
  EXPECT_EQ(fixture.host.notifications.load(), 1);
  EXPECT_EQ(fixture.component.GetOutstandingCount(), 0u);
}

// A callback that calls the engine's other entry points while a probe runs
// on the host's thread and the component completes on the calling thread.
TEST(HostileHost, ACallbackMayCallOtherEntryPointsDuringAProbe) {
  HostedFixture fixture;
  ContextFixture other;
  other.component.SetDefaultTiming(Timing::AtStart());
  other.component.SetCompletionEntry(std::string(kFirstModeRequest), std::string(kFeature1Entry), "yes");
  other.context->SetSelectionBits(0);
  fixture.context->AddItem(2, true);
  fixture.settings.SetFeature1(1);
  fixture.component.SetDefaultTiming(Timing::AtStart());
  fixture.context->SetSelectionBits(0x0001);
  std::atomic<int> reports{0};
  std::atomic<bool> otherProbe{false};
  fixture.host.onNotification = [&] {
    char* report = nullptr;
    if (fixture.context->BuildReportDocument(2, &report)) ++reports;
    fixture.context->ReleaseItemBuffer(2, &report);
    (void)fixture.context->IsInProgress();
    (void)fixture.context->GetLastError();
    fixture.sink.SetEnabled(true);
    fixture.sink.SetUserData(reinterpret_cast<uintptr_t>(&fixture.host));
    otherProbe = other.context->ProbeFeatures(0);
  };
  fixture.component.SetStartedHook([&] { fixture.component.RaiseNotification(std::string(kTargetName1), false); });
  WithinLimit("probe whose callbacks call back", [&] { fixture.context->ProbeFeatures(0); });
  EXPECT_EQ(fixture.host.notifications.load(), 2) << "one per request of the probe";
  EXPECT_EQ(reports.load(), 2);
  EXPECT_TRUE(otherProbe.load());
  EXPECT_FALSE(fixture.context->IsBusy());
}

}  // namespace
}  // namespace engine
