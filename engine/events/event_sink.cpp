#include "engine/events/event_sink.h"

#include <string>

#include "engine/context/engine_errors.h"
#include "engine/context/engine_texts.h"
#include "engine/context/scoped_lock.h"

namespace engine {

void EventSink::SetCallback(EventCallback value) {
  EventCallback none = nullptr;
  // Two hosts' threads racing here still leave exactly the first one.
  callback.compare_exchange_strong(none, value);
}

void EventSink::SetUserData(uintptr_t value) {
  ScopedLock lock(objectMutex);
  if (lock.OwnsLock()) userData.store(value);
}

void EventSink::SetEnabled(bool value) {
  ScopedLock lock(objectMutex);
  if (lock.OwnsLock()) enabled.store(value);
}

void EventSink::HandleFirstSignal(uint32_t, EventStatus*, Component*, Event*) {
  if (EventCallback target = callback.load()) target(nullptr, kFirstSignalCode, userData.load());
}

void EventSink::HandleSecondSignal(uint32_t, EventStatus*, Component*, Event*) {
  if (EventCallback target = callback.load()) target(nullptr, kSecondSignalCode, userData.load());
}

void EventSink::Forward(Component* source) {
  EventCallback target = callback.load();
  if (!target) return;
  target(source, kNotificationCode, userData.load());
  // Without a source there is no component to acknowledge to.
  if (source) source->Acknowledge(0);
}

void EventSink::HandleNotification(uint32_t, EventStatus* status, Component* source, Event* event) {
  ScopedLock lock(objectMutex);
  if (!lock.OwnsLock()) return;
  // The component's objects may throw; nothing of it goes back into the
  // component's thread.
  try {
    // A notification without an event has no text to match; one without a
    // status object has nobody asking to suppress it.
    if (!enabled.load() || !event) return;
    if (status && status->IsSuppressed()) return;
    const std::string text = event->GetPlainText();
    if (text == kTriggerText) {
      std::string state;
      if (source) {
        if (EntryContainer* entries = source->GetEntryContainer()) {
          if (Entry* entry = entries->FindEntry(std::string(kStateEntryName), false)) state = entry->GetPlainText();
        }
      }
      if (state == kStateEntryValue) Forward(source);
    } else if (text == kTargetName1) {
      Forward(source);
    }
  } catch (...) {
    TranslateCurrentException();
  }
}

}  // namespace engine
