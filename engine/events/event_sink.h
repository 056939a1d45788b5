// EventSink: the engine's handler of component events. It turns three of the
// component's notifications into calls of one plain host callback, with the
// host's user data and a code: 0 for a forwarded notification (with the
// component as source), -1 and -2 for the two simple signals (no source).
// While disabled it still forwards the signals, not the notification.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "engine/context/component.h"
#include "engine/context/lockable_object.h"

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
  void SetUserData(uintptr_t value);
  uintptr_t GetUserData() const { return userData.load(); }
  void SetEnabled(bool value);
  bool IsEnabled() const { return enabled.load(); }
  void SetLinkValue(uint32_t value) { linkValue.store(value); }
  uint32_t GetLinkValue() const { return linkValue.load(); }

  void HandleFirstSignal(uint32_t value, EventStatus* status, Component* source, Event* event) override;
  void HandleSecondSignal(uint32_t value, EventStatus* status, Component* source, Event* event) override;
  // Runs with objectMutex held, the callback included; the mutex is
  // recursive, so a callback may call SetUserData or SetEnabled of this sink.
  void HandleNotification(uint32_t value, EventStatus* status, Component* source, Event* event) override;

 private:
  void Forward(Component* source);

  // Read without a lock on the component's threads.
  std::atomic<EventCallback> callback{nullptr};
  std::atomic<uint32_t> linkValue{0};
  std::atomic<uintptr_t> userData{0};
  std::atomic<bool> enabled{false};
};

}  // namespace engine
