// EventSink: which component events reach the host's callback, with which
// code, source and user data, and the acknowledgement that follows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>
#include <algorithm>
#include <condition_variable>
#include <functional>

#include "engine/context/engine_texts.h"
#include "engine/events/event_sink.h"
#include "engine_test_support.h"
#include "host/simulated_component.h"

namespace engine {
namespace {

struct Call {
  Component* source;
  int32_t code;
  uintptr_t userData;
  bool operator==(const Call&) const = default;
};

// What the callbacks saw; reached through the user data.
struct Recorder {
  std::vector<Call> calls;
  EventSink* sink = nullptr;
  // What the callback does to its own sink during a notification.
  bool disableFromCallback = false;
  std::optional<uintptr_t> replaceUserData;
};

void RecordingCallback(Component* source, int32_t code, uintptr_t userData) {
  auto* recorder = reinterpret_cast<Recorder*>(userData);
  recorder->calls.push_back({source, code, userData});
  if (code == kNotificationCode && recorder->sink) {
    if (recorder->disableFromCallback) recorder->sink->SetEnabled(false);
    if (recorder->replaceUserData) recorder->sink->SetUserData(*recorder->replaceUserData);
  }
}

std::atomic<int> gOtherCallbackCalls{0};
void OtherCallback(Component*, int32_t, uintptr_t) { ++gOtherCallbackCalls; }

struct SinkFixture {
  SimulatedComponent component;
  EventSink sink;
  Recorder recorder;
  SinkFixture() {
    recorder.sink = &sink;
    sink.SetCallback(&RecordingCallback);
    sink.SetUserData(reinterpret_cast<uintptr_t>(&recorder));
    component.SetEventHandler(&sink);
  }
  ~SinkFixture() { component.SetEventHandler(nullptr); }
  uintptr_t UserData() const { return reinterpret_cast<uintptr_t>(&recorder); }
};

TEST(EventSinkTest, StartsDisabledWithoutCallback) {
  EventSink sink;
  EXPECT_EQ(sink.GetCallback(), nullptr);
  EXPECT_EQ(sink.GetUserData(), 0u);
  EXPECT_FALSE(sink.IsEnabled());
  EXPECT_EQ(sink.GetLinkValue(), 0u);
  sink.SetLinkValue(0xfeedu);
  EXPECT_EQ(sink.GetLinkValue(), 0xfeedu);
  // Nothing stored, nothing forwarded, nothing acknowledged.
  SimulatedComponent component;
  component.SetEventHandler(&sink);
  sink.SetEnabled(true);
  component.RaiseFirstSignal();
  component.RaiseNotification(std::string(kTargetName1), false);
  EXPECT_TRUE(component.GetAcknowledgements().empty());
  component.SetEventHandler(nullptr);
}

TEST(EventSinkTest, NotificationsByStateAndText) {
  struct Case {
    const char* name;
    bool enabled;
    bool suppressed;
    std::string text;
    std::optional<std::pair<std::string, std::string>> stateEntry;  // text, plain text
    bool containerAvailable;
    bool forwarded;
  };
  const std::string target(kTargetName1), trigger(kTriggerText), ready(kStateEntryValue);
  const std::vector<Case> cases = {
      {"target name", true, false, target, std::nullopt, true, true},
      {"target name, disabled", false, false, target, std::nullopt, true, false},
      {"target name, suppressed", true, true, target, std::nullopt, true, false},
      {"trigger, state ready", true, false, trigger, std::make_pair(ready, ready), true, true},
      {"trigger, state ready, suppressed", true, true, trigger, std::make_pair(ready, ready), true, false},
      {"trigger, state ready, disabled", false, false, trigger, std::make_pair(ready, ready), true, false},
      {"trigger, other state", true, false, trigger, std::make_pair(std::string("Busy"), std::string("Busy")), true,
       false},
      {"trigger, no state entry", true, false, trigger, std::nullopt, true, false},
      {"trigger, no entry container", true, false, trigger, std::make_pair(ready, ready), false, false},
      {"trigger, plain text decides (not)", true, false, trigger, std::make_pair(ready, std::string("Busy")), true,
       false},
      {"trigger, plain text decides", true, false, trigger, std::make_pair(std::string("Busy"), ready), true, true},
      {"other text", true, false, "Something", std::make_pair(ready, ready), true, false},
      {"target name in other case", true, false, "render", std::nullopt, true, false},
      {"empty text", true, false, "", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SinkFixture fixture;
    fixture.sink.SetEnabled(c.enabled);
    if (c.stateEntry) fixture.component.SetEntry(std::string(kStateEntryName), 0, c.stateEntry->first, c.stateEntry->second);
    fixture.component.SetEntryContainerAvailable(c.containerAvailable);
    fixture.component.RaiseNotification(c.text, c.suppressed);
    if (c.forwarded) {
      EXPECT_EQ(fixture.recorder.calls, (std::vector<Call>{{&fixture.component, 0, fixture.UserData()}}));
      EXPECT_EQ(fixture.component.GetAcknowledgements(), std::vector<uint32_t>{0});
    } else {
      EXPECT_TRUE(fixture.recorder.calls.empty());
      EXPECT_TRUE(fixture.component.GetAcknowledgements().empty());
    }
  }
}

TEST(EventSinkTest, SignalsArriveEnabledOrNotWithoutSource) {
  for (bool enabled : {false, true}) {
    SinkFixture fixture;
    fixture.sink.SetEnabled(enabled);
    fixture.component.RaiseFirstSignal();
    fixture.component.RaiseSecondSignal();
    EXPECT_EQ(fixture.recorder.calls,
              (std::vector<Call>{{nullptr, -1, fixture.UserData()}, {nullptr, -2, fixture.UserData()}}));
    EXPECT_TRUE(fixture.component.GetAcknowledgements().empty());
  }
}

TEST(EventSinkTest, SecondCallbackIsIgnoredAndUserDataFollowsChanges) {
  SinkFixture fixture;
  fixture.sink.SetCallback(&OtherCallback);
  EXPECT_EQ(fixture.sink.GetCallback(), &RecordingCallback);
  fixture.sink.SetEnabled(true);
  gOtherCallbackCalls = 0;
  fixture.component.RaiseNotification(std::string(kTargetName1), false);
  EXPECT_EQ(gOtherCallbackCalls.load(), 0);
  ASSERT_EQ(fixture.recorder.calls.size(), 1u);

  Recorder second;
  fixture.sink.SetUserData(reinterpret_cast<uintptr_t>(&second));
  fixture.component.RaiseSecondSignal();
  EXPECT_EQ(fixture.recorder.calls.size(), 1u);
  EXPECT_EQ(second.calls, (std::vector<Call>{{nullptr, -2, reinterpret_cast<uintptr_t>(&second)}}));

  // Racing first calls leave exactly one callback.
  EventSink raced;
  std::thread a([&] { raced.SetCallback(&RecordingCallback); });
  std::thread b([&] { raced.SetCallback(&OtherCallback); });
  a.join();
  b.join();
  EventCallback stored = raced.GetCallback();
  EXPECT_TRUE(stored == &RecordingCallback || stored == &OtherCallback);
  raced.SetCallback(stored == &RecordingCallback ? &OtherCallback : &RecordingCallback);
  EXPECT_EQ(raced.GetCallback(), stored);
}

TEST(EventSinkTest, CallbackMayChangeItsOwnSinkDuringANotification) {
  SinkFixture fixture;
  fixture.sink.SetEnabled(true);
  fixture.recorder.disableFromCallback = true;
  Recorder other;
  fixture.recorder.replaceUserData = reinterpret_cast<uintptr_t>(&other);
  // A wait on itself ends the program instead of hanging the suite.
  testing_support::WithinLimit("the callback waits on its own sink",
                               [&] { fixture.component.RaiseNotification(std::string(kTargetName1), false); });
  EXPECT_EQ(fixture.recorder.calls.size(), 1u);
  EXPECT_FALSE(fixture.sink.IsEnabled());
  EXPECT_EQ(fixture.sink.GetUserData(), reinterpret_cast<uintptr_t>(&other));
  EXPECT_EQ(fixture.component.GetAcknowledgements(), std::vector<uint32_t>{0});
  // Disabled now: the next notification stays here.
  fixture.component.RaiseNotification(std::string(kTargetName1), false);
  EXPECT_TRUE(other.calls.empty());
}

// --- One callback at a time, no lock held while it runs ----------------------

// A callback that can be held inside, and that records how many callbacks
// ran at once and on which threads.
struct Gatekeeper {
  std::mutex mutex;
  std::condition_variable changed;
  bool holdFirst = true;
  bool release = false;
  int inside = 0;
  int mostInside = 0;
  int calls = 0;
  std::vector<std::thread::id> threads;
  std::function<void()> duringFirst;
};

void HoldingCallback(Component*, int32_t code, uintptr_t data) {
  auto* keeper = reinterpret_cast<Gatekeeper*>(data);
  std::function<void()> during;
  {
    std::unique_lock lock(keeper->mutex);
    ++keeper->inside;
    keeper->mostInside = std::max(keeper->mostInside, keeper->inside);
    keeper->threads.push_back(std::this_thread::get_id());
    const bool first = keeper->calls++ == 0;
    keeper->changed.notify_all();
    if (first) during = keeper->duringFirst;
    if (first && keeper->holdFirst) keeper->changed.wait(lock, [&] { return keeper->release; });
  }
  if (during) during();
  std::lock_guard lock(keeper->mutex);
  --keeper->inside;
  keeper->changed.notify_all();
}

struct HeldSink {
  SimulatedComponent component;
  EventSink sink;
  Gatekeeper keeper;
  HeldSink() {
    sink.SetCallback(&HoldingCallback);
    sink.SetUserData(reinterpret_cast<uintptr_t>(&keeper));
    sink.SetEnabled(true);
    component.SetEventHandler(&sink);
  }
  ~HeldSink() { component.SetEventHandler(nullptr); }
  void WaitCalls(int calls) {
    std::unique_lock lock(keeper.mutex);
    ASSERT_TRUE(keeper.changed.wait_for(lock, testing_support::kWaitLimit, [&] { return keeper.calls >= calls; }));
  }
  void Release() {
    std::lock_guard lock(keeper.mutex);
    keeper.release = true;
    keeper.changed.notify_all();
  }
};

TEST(EventSinkTest, ANotificationDuringARunningCallbackWaitsInTheQueueNotTheComponent) {
  HeldSink held;
  std::thread first([&] { held.component.RaiseNotification(std::string(kTargetName1), false); });
  held.WaitCalls(1);
  // The component's second thread is not held: its call returns while the
  // first callback still runs, and the notification is delivered after it.
  std::thread second([&] { held.component.RaiseNotification(std::string(kTargetName1), false); });
  second.join();
  {
    std::lock_guard lock(held.keeper.mutex);
    EXPECT_EQ(held.keeper.calls, 1);
  }
  held.Release();
  first.join();
  std::lock_guard lock(held.keeper.mutex);
  EXPECT_EQ(held.keeper.calls, 2);
  EXPECT_EQ(held.keeper.mostInside, 1);
  ASSERT_EQ(held.keeper.threads.size(), 2u);
  EXPECT_EQ(held.keeper.threads[0], held.keeper.threads[1]) << "delivered by the thread that was delivering";
  EXPECT_EQ(held.component.GetAcknowledgements(), (std::vector<uint32_t>{0, 0}));
}

TEST(EventSinkTest, ANotificationRaisedFromInsideTheCallbackFollowsIt) {
  HeldSink held;
  held.keeper.holdFirst = false;
  held.keeper.duringFirst = [&] {
    held.component.RaiseNotification(std::string(kTargetName1), false);
    std::lock_guard lock(held.keeper.mutex);
    EXPECT_EQ(held.keeper.calls, 1) << "not nested inside the running callback";
  };
  held.component.RaiseNotification(std::string(kTargetName1), false);
  std::lock_guard lock(held.keeper.mutex);
  EXPECT_EQ(held.keeper.calls, 2);
  EXPECT_EQ(held.keeper.mostInside, 1);
}

TEST(EventSinkTest, SettersFromOutsideWaitForTheRunningCallback) {
  for (bool disable : {false, true}) {
    SCOPED_TRACE(disable ? "SetEnabled(false)" : "SetUserData");
    HeldSink held;
    std::thread first([&] { held.component.RaiseNotification(std::string(kTargetName1), false); });
    held.WaitCalls(1);
    std::atomic<bool> returned{false};
    std::atomic<bool> releasedBeforeReturn{false};
    std::atomic<bool> setterCalled{false};
    std::thread setter([&] {
      setterCalled = true;
      if (disable) {
        held.sink.SetEnabled(false);
      } else {
        held.sink.SetUserData(0);
      }
      std::lock_guard lock(held.keeper.mutex);
      releasedBeforeReturn = held.keeper.release && held.keeper.inside == 0;
      returned = true;
    });
    ASSERT_TRUE(testing_support::WaitUntil([&] { return setterCalled.load(); }));
    EXPECT_FALSE(returned.load() && !releasedBeforeReturn.load());
    held.Release();
    setter.join();
    first.join();
    EXPECT_TRUE(releasedBeforeReturn.load()) << "the setter returned while the callback still ran";
  }
}

TEST(EventSinkTest, AfterSetEnabledFalseReturnsNoQueuedNotificationIsDelivered) {
  // The first callback raises a second notification, which waits in the
  // queue behind it, and then switches the sink off: once SetEnabled has
  // returned, no code-0 callback starts, queued or not.
  HeldSink held;
  held.keeper.holdFirst = false;
  held.keeper.duringFirst = [&] {
    held.component.RaiseNotification(std::string(kTargetName1), false);
    held.sink.SetEnabled(false);
  };
  held.component.RaiseNotification(std::string(kTargetName1), false);
  std::lock_guard lock(held.keeper.mutex);
  EXPECT_EQ(held.keeper.calls, 1);
  EXPECT_EQ(held.component.GetAcknowledgements(), std::vector<uint32_t>{0});
}

// The component's objects of one notification, counting what the sink asks
// of them.
struct Asked {
  int suppressed = 0;
  int text = 0;
  int entries = 0;
};

class AskedStatus final : public EventStatus {
 public:
  explicit AskedStatus(Asked& asked) : asked(asked) {}
  bool IsSuppressed() override {
    ++asked.suppressed;
    return false;
  }

 private:
  Asked& asked;
};

class AskedEvent final : public Event {
 public:
  AskedEvent(Asked& asked, std::string text) : asked(asked), text(std::move(text)) {}
  std::string GetPlainText() override {
    ++asked.text;
    return text;
  }

 private:
  Asked& asked;
  std::string text;
};

class AskedSource final : public SimulatedComponent {
 public:
  explicit AskedSource(Asked& asked) : asked(asked) {}
  EntryContainer* GetEntryContainer() override {
    ++asked.entries;
    return SimulatedComponent::GetEntryContainer();
  }

 private:
  Asked& asked;
};

TEST(EventSinkTest, WithoutACallbackTheChecksAreStillMade) {
  struct Case {
    const char* name;
    bool enabled;
    std::string text;
    int suppressedAsked;
    int textAsked;
    int entriesAsked;
  };
  const std::vector<Case> cases = {
      {"target name", true, std::string(kTargetName1), 1, 1, 0},
      {"trigger: the state entry is read", true, std::string(kTriggerText), 1, 1, 1},
      {"other text", true, "Something", 1, 1, 0},
      {"disabled: nothing is asked", false, std::string(kTriggerText), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Asked asked;
    AskedSource source(asked);
    source.SetEntry(std::string(kStateEntryName), 0, std::string(kStateEntryValue));
    EventSink sink;
    sink.SetEnabled(c.enabled);
    AskedStatus status(asked);
    AskedEvent event(asked, c.text);
    sink.HandleNotification(0, &status, &source, &event);
    EXPECT_EQ(asked.suppressed, c.suppressedAsked);
    EXPECT_EQ(asked.text, c.textAsked);
    EXPECT_EQ(asked.entries, c.entriesAsked);
    EXPECT_TRUE(source.GetAcknowledgements().empty()) << "no call, no acknowledgement";
  }
}

TEST(EventSinkTest, ANotificationWithoutSourceIsNotForwarded) {
  SinkFixture fixture;
  fixture.sink.SetEnabled(true);
  Asked asked;
  AskedStatus status(asked);
  AskedEvent event(asked, std::string(kTargetName1));
  fixture.sink.HandleNotification(0, &status, nullptr, &event);
  EXPECT_TRUE(fixture.recorder.calls.empty());
  // The signals have no source by definition and still arrive.
  fixture.sink.HandleFirstSignal(0, nullptr, nullptr, nullptr);
  EXPECT_EQ(fixture.recorder.calls, (std::vector<Call>{{nullptr, -1, fixture.UserData()}}));
}

// A sink may be deleted through either base (a component knows it as its
// EventHandler; LockableObject is polymorphic for that): both destructors
// are virtual.
static_assert(std::is_base_of_v<EventHandler, EventSink> && std::has_virtual_destructor_v<EventHandler>);
static_assert(std::is_base_of_v<LockableObject, EventSink> && std::has_virtual_destructor_v<LockableObject>);

}  // namespace
}  // namespace engine
