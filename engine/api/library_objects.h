// The library's objects behind the handles of engine_api.h, each owned by
// the handle table (handle_table.h), and the uses through which the
// exported functions reach them: a function looks its handle up first and
// touches nothing when it names no live object of its kind.
//
// What an object relies on is held for as long as it lives: a context
// holds its settings and its host object (whose handles the host may
// destroy first: the objects then end with the last context that uses
// them), and every component set on it, until it has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/component_table.h"
#include "engine/api/engine_api.h"
#include "engine/api/handle_table.h"
#include "engine/api/sink_handle.h"
#include "engine/context/engine_context.h"
#include "engine/context/scoped_lock.h"
#include "engine/context/thread_annotations.h"
#include "engine/settings/context_settings.h"

namespace engine::api {

struct SettingsObject {
  ContextSettings settings;
  // The contexts created on these settings that have not ended, oldest
  // first, by handle: the settings' own component queries go to the last
  // of them that is still live (and hold it while they ask). Nothing else
  // runs under contextsMutex.
  Mutex contextsMutex;
  std::vector<uintptr_t> contexts GUARDED_BY(contextsMutex);
};

// The host object as one context sees it: its lookup receives the settings
// handle that the context was created with.
class BoundHost final : public HostObject {
 public:
  BoundHost(TableHostObject& host, EngineApiSettings* settings) : host(host), settings(settings) {}
  HostQueryTarget* Lookup(ContextSettings*) override { return host.LookupFor(settings); }

 private:
  TableHostObject& host;
  EngineApiSettings* const settings;
};

struct ContextObject {
  ContextObject(uint32_t creatorValue, HeldUse settingsUse, uintptr_t settingsHandle, HeldUse hostUse,
                std::string modeText);
  // Leaves its settings' list of contexts; the context ends first, then
  // what it held.
  ~ContextObject();
  ContextObject(const ContextObject&) = delete;
  ContextObject& operator=(const ContextObject&) = delete;

  // Sets the component (none for a handle that is not live), held until
  // the context has ended: a call that runs meanwhile, or the channel's
  // thread, may still be using the one it replaced. Throws std::bad_alloc
  // with nothing changed.
  void SetComponent(EngineApiComponent* handle);

  const HeldUse settingsUse;
  const uintptr_t settingsHandle;
  const HeldUse hostUse;
  std::optional<BoundHost> boundHost;
  // Nothing else runs under componentsMutex.
  Mutex componentsMutex;
  std::vector<TableComponent::Hold> components GUARDED_BY(componentsMutex);
  // Its own handle, once it has one.
  uintptr_t handle = 0;
  EngineContext context;
};

// A use of one kind of object for the length of a call: empty (false) for
// a value that is no live handle of that kind.
template <typename Record, HandleKind kind>
class Using {
 public:
  explicit Using(const void* handle) : use(HandleTable::Of().Enter(reinterpret_cast<uintptr_t>(handle), kind)) {}
  explicit operator bool() const { return static_cast<bool>(use); }
  Record& Object() const { return *use.As<Record>(); }

 private:
  CallUse use;
};

class ContextUse : public Using<ContextObject, HandleKind::kContext> {
 public:
  using Using::Using;
  EngineContext* operator->() const { return &Object().context; }
};

class SettingsUse : public Using<SettingsObject, HandleKind::kSettings> {
 public:
  using Using::Using;
  ContextSettings* operator->() const { return &Object().settings; }
};

class SinkUse : public Using<SinkObject, HandleKind::kSink> {
 public:
  using Using::Using;
  SinkObject* operator->() const { return &Object(); }
};

// Handles of each kind, made and ended.
EngineApiSettings* AddSettings();
EngineApiContext* AddContext(uint32_t creatorValue, EngineApiSettings* settings, EngineApiHostObject* host,
                             const char* modeText);
EngineApiSink* AddSink(std::unique_ptr<SinkObject> sink);
EngineApiHostObject* AddHostObject(std::unique_ptr<TableHostObject> host);
void EndContext(EngineApiContext* context) noexcept;
void EndSink(EngineApiSink* sink) noexcept;
void RetireSettings(EngineApiSettings* settings) noexcept;
void RetireHostObject(EngineApiHostObject* host) noexcept;

// The component of the last context created on the settings that is still
// live, while that context is held; none without one.
template <typename Fn>
auto WithOwnerComponent(SettingsObject& settings, Fn&& fn) {
  std::vector<uintptr_t> contexts;
  {
    ScopedLock lock(settings.contextsMutex);
    if (lock.OwnsLock()) contexts = settings.contexts;
  }
  for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) {
    ContextUse owner(reinterpret_cast<const void*>(*it));
    if (owner) return fn(owner->GetComponent());
  }
  return fn(static_cast<Component*>(nullptr));
}

// The sinks of the library's component check, in the table like a host's.
SinkHandles& LibrarySinkHandles();

}  // namespace engine::api
