#include "engine/context/component.h"

namespace engine {

namespace {

// A plain pointer: nothing to destroy when a thread ends or the library goes.
thread_local EntryLookupScope* innermostScope = nullptr;

}  // namespace

EntryLookupScope::EntryLookupScope() : outer(innermostScope) { innermostScope = this; }

EntryLookupScope::~EntryLookupScope() { innermostScope = outer; }

EntryLookupScope* EntryLookupScope::Current() { return innermostScope; }

void CompletionNotifier::SetCallback(Callback newCallback, void* newUserData) {
  ScopedLock lock(mutex);
  callback = newCallback;
  userData = newUserData;
}

void CompletionNotifier::Reset(uint32_t) {
  ScopedLock lock(mutex);
  closed = false;
}

void CompletionNotifier::Close(uint32_t) {
  // Taking the mutex waits for a callback that is running on a completing
  // thread: once Close returns, the user data is no longer reached.
  ScopedLock lock(mutex);
  closed = true;
}

bool CompletionNotifier::Complete(uint32_t value1, uint32_t value2) {
  ScopedLock lock(mutex);
  if (closed || !callback) return false;
  callback(value1, value2, userData);
  return true;
}

bool CompletionNotifier::IsClosed() const {
  ScopedLock lock(mutex);
  return closed;
}

void OptionProperty::SetNumberA(uint32_t value) {
  numberA = value;
  hasNumberA = true;
}

void OptionProperty::SetNumberB(uint32_t value) {
  numberB = value;
  hasNumberB = true;
}

OptionProperty* RequestOptions::FindProperty(const std::string& name) {
  for (const auto& property : properties) {
    if (property->GetName() == name) return property.get();
  }
  // A request's options are four properties: one allocation for all.
  if (properties.empty()) properties.reserve(4);
  properties.push_back(std::make_unique<OptionProperty>(name));
  return properties.back().get();
}

}  // namespace engine
