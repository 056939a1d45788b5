#include "engine/events/event_sink.h"

#include <mutex>
#include <string>

#include "engine/context/engine_errors.h"
#include "engine/context/engine_texts.h"

namespace engine {

void EventSink::SetCallback(EventCallback value) {
  EventCallback none = nullptr;
  // Two hosts' threads racing here still leave exactly the first one.
  callback.compare_exchange_strong(none, value);
}

void EventSink::WaitForRunningCallback(ScopedLock<RecursiveMutex>& lock) {
  // The delivering thread itself never waits: it is inside the callback.
  if (deliveringThread == std::thread::id() || deliveringThread == std::this_thread::get_id()) return;
  const uint64_t running = callbacksStarted;
  while (lock.OwnsLock() && callbacksEnded < running) lock.Wait(callbackEnded);
}

void EventSink::SetUserData(uintptr_t value) {
  ScopedLock lock(objectMutex);
  userData.store(value);
  WaitForRunningCallback(lock);
}

void EventSink::SetEnabled(bool value) {
  ScopedLock lock(objectMutex);
  enabled.store(value);
  WaitForRunningCallback(lock);
}

void EventSink::HandleFirstSignal(uint32_t, EventStatus*, Component*, Event*) {
  if (EventCallback target = callback.load()) target(nullptr, kFirstSignalCode, userData.load());
}

void EventSink::HandleSecondSignal(uint32_t, EventStatus*, Component*, Event*) {
  if (EventCallback target = callback.load()) target(nullptr, kSecondSignalCode, userData.load());
}

void EventSink::HandleNotification(uint32_t, EventStatus* status, Component* source, Event* event) {
  // The component's objects are asked without any lock of ours; they may
  // throw, and nothing of it goes back into the component's thread.
  try {
    // A notification without an event has no text to match; one without a
    // status object has nobody asking to suppress it. Without a callback the
    // checks are still made; only the call and the acknowledgement are left
    // out.
    if (!enabled.load() || !event) return;
    if (status && status->IsSuppressed()) return;
    const std::string text = event->GetPlainText();
    if (text == kTriggerText) {
      std::string state;
      EntryLookupScope scope;
      if (source) {
        if (EntryContainer* entries = source->GetEntryContainer()) {
          if (Entry* entry = entries->FindEntry(std::string(kStateEntryName), false)) state = entry->GetPlainText();
        }
      }
      if (state != kStateEntryValue) return;
    } else if (text != kTargetName1) {
      return;
    }
  } catch (...) {
    TranslateCurrentException();
    return;
  }
  // Code 0 carries the component that raised the notification, and it is
  // acknowledged to that component: without one it is not forwarded.
  if (!source || !callback.load()) return;

  try {
    ScopedLock lock(objectMutex);
    if (!lock.OwnsLock()) return;
    queued.push_back(source);
    // Someone delivers already (another thread, or this one further up its
    // stack): it takes this notification next.
    if (deliveringThread != std::thread::id()) return;
    deliveringThread = std::this_thread::get_id();
    // This notification and every one queued meanwhile, on this thread, each
    // callback without the lock.
    while (!queued.empty()) {
      Component* next = queued.front();
      queued.pop_front();
      EventCallback target = callback.load();
      if (!enabled.load() || !target) continue;
      const uintptr_t data = userData.load();
      ++callbacksStarted;
      lock.Unlock();
      try {
        target(next, kNotificationCode, data);
        next->Acknowledge(0);
      } catch (...) {
        // Nothing of it goes back into the component's thread.
        TranslateCurrentException();
      }
      lock.Lock();
      ++callbacksEnded;
      callbackEnded.notify_all();
    }
    deliveringThread = std::thread::id();
  } catch (...) {
    // Queueing without memory: the notification is dropped.
    TranslateCurrentException();
  }
}

}  // namespace engine
