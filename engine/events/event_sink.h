// EventSink: the engine's handler of component events. It turns three of the
// component's notifications into calls of one plain host callback, with the
// host's user data and a code: 0 for a forwarded notification (with the
// component as source), -1 and -2 for the two simple signals (no source).
// While disabled it still forwards the signals, not the notification.
//
// No lock is held while the host's callback or the component's objects run
// (see the lock list in engine/context/engine_context.h). Code-0 callbacks
// still come one at a time: the thread that finds no delivery running
// delivers, and a notification that comes meanwhile - from another thread,
// or from the callback's own thread through the component - is queued and
// delivered by that thread right after the running callback and its
// acknowledgement. The notification's own objects (status, event, the
// source's state entry) are examined when it comes, since they belong to
// the caller; the switch is consulted when the callback is about to run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string_view>
#include <thread>

#include "engine/context/component.h"
#include "engine/context/lockable_object.h"
#include "engine/context/thread_annotations.h"

namespace engine {

// The host's callback: source (or none), code, user data.
using EventCallback = void (*)(Component* source, int32_t code, uintptr_t userData);

inline constexpr int32_t kNotificationCode = 0;
inline constexpr int32_t kFirstSignalCode = -1;
inline constexpr int32_t kSecondSignalCode = -2;

// The event text that makes the sink look at the component's state entry,
// and the entry's name and the value that lets the notification through.
inline constexpr std::string_view kTriggerText = "StateChanged";
inline constexpr std::string_view kStateEntryName = "DeviceState";
inline constexpr std::string_view kStateEntryValue = "Ready";

class EventSink : public EventHandler, public LockableObject {
 public:
  EventSink() = default;
  ~EventSink() override = default;

  // Stores the callback only when none is stored yet.
  void SetCallback(EventCallback value);
  EventCallback GetCallback() const { return callback.load(); }
  // Both take effect at once. Called from outside a running code-0 callback,
  // they return only once that callback has returned, so that the old user
  // data is no longer in use (and, switched off, no callback runs any more).
  void SetUserData(uintptr_t value) EXCLUDES(objectMutex);
  uintptr_t GetUserData() const { return userData.load(); }
  void SetEnabled(bool value) EXCLUDES(objectMutex);
  bool IsEnabled() const { return enabled.load(); }
  void SetLinkValue(uint32_t value) { linkValue.store(value); }
  uint32_t GetLinkValue() const { return linkValue.load(); }

  void HandleFirstSignal(uint32_t value, EventStatus* status, Component* source, Event* event) override;
  void HandleSecondSignal(uint32_t value, EventStatus* status, Component* source, Event* event) override;
  // Forwards or queues; see above. A callback may call anything, this
  // sink's setters included.
  void HandleNotification(uint32_t value, EventStatus* status, Component* source, Event* event) override;

 private:
  // Waits, from outside a running callback, until the callback that runs now
  // has returned.
  void WaitForRunningCallback(ScopedLock<RecursiveMutex>& lock) REQUIRES(objectMutex);

  // Guarded by objectMutex: the thread that delivers (none when nobody
  // does), the notifications waiting for it, and how many callbacks have
  // started and ended.
  std::thread::id deliveringThread GUARDED_BY(objectMutex);
  std::deque<Component*> queued GUARDED_BY(objectMutex);
  uint64_t callbacksStarted GUARDED_BY(objectMutex) = 0;
  uint64_t callbacksEnded GUARDED_BY(objectMutex) = 0;
  std::condition_variable_any callbackEnded;

  // Read without a lock on the component's threads.
  std::atomic<EventCallback> callback{nullptr};
  std::atomic<uint32_t> linkValue{0};
  std::atomic<uintptr_t> userData{0};
  std::atomic<bool> enabled{false};
};

}  // namespace engine
