#include "engine/api/library_objects.h"

#include <algorithm>
#include <new>
#include <utility>

namespace engine::api {

namespace {

HandleTable& Table() { return HandleTable::Of(); }

uintptr_t Bits(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

void EndSettingsObject(void* object) { delete static_cast<SettingsObject*>(object); }
void EndContextObject(void* object) { delete static_cast<ContextObject*>(object); }
void CloseContextObject(void* object) { static_cast<ContextObject*>(object)->context.Shut(); }
void EndSinkObject(void* object) { delete static_cast<SinkObject*>(object); }
void EndHostObject(void* object) { delete static_cast<TableHostObject*>(object); }

}  // namespace

ContextObject::ContextObject(uint32_t creatorValue, HeldUse settingsUse, uintptr_t settingsHandle, HeldUse hostUse,
                             std::string modeText)
    : settingsUse(std::move(settingsUse)),
      settingsHandle(settingsHandle),
      hostUse(std::move(hostUse)),
      boundHost(this->hostUse ? std::optional<BoundHost>(std::in_place, *this->hostUse.As<TableHostObject>(),
                                                         reinterpret_cast<EngineApiSettings*>(settingsHandle))
                              : std::nullopt),
      context(creatorValue, this->settingsUse ? &this->settingsUse.As<SettingsObject>()->settings : nullptr,
              boundHost ? &*boundHost : nullptr, std::move(modeText)) {}

ContextObject::~ContextObject() {
  if (!settingsUse || handle == 0) return;
  SettingsObject& settings = *settingsUse.As<SettingsObject>();
  ScopedLock lock(settings.contextsMutex);
  if (!lock.OwnsLock()) return;
  auto found = std::find(settings.contexts.begin(), settings.contexts.end(), handle);
  if (found != settings.contexts.end()) settings.contexts.erase(found);
}

void ContextObject::SetComponent(EngineApiComponent* componentHandle) {
  TableComponent::Hold held = TableComponent::Live(componentHandle);
  TableComponent* component = held.get();
  if (held) {
    ScopedLock lock(componentsMutex);
    // Without the lock it is not kept, and so not set.
    if (!lock.OwnsLock()) throw std::bad_alloc();
    if (std::none_of(components.begin(), components.end(),
                     [&](const TableComponent::Hold& kept) { return kept.get() == component; }))
      components.push_back(std::move(held));
  }
  context.SetComponent(component);
}

EngineApiSettings* AddSettings() {
  auto settings = std::make_unique<SettingsObject>();
  const uintptr_t handle = Table().Add(HandleKind::kSettings, settings.get(), &EndSettingsObject);
  settings.release();
  return reinterpret_cast<EngineApiSettings*>(handle);
}

EngineApiContext* AddContext(uint32_t creatorValue, EngineApiSettings* settings, EngineApiHostObject* host,
                             const char* modeText) {
  // A handle that is given must be live; none means none.
  HeldUse settingsUse = Table().Hold(Bits(settings), HandleKind::kSettings);
  if (settings && !settingsUse) return nullptr;
  HeldUse hostUse = Table().Hold(Bits(host), HandleKind::kHostObject);
  if (host && !hostUse) return nullptr;
  SettingsObject* on = settingsUse.As<SettingsObject>();
  auto context = std::make_unique<ContextObject>(creatorValue, std::move(settingsUse), Bits(settings),
                                                 std::move(hostUse), modeText ? modeText : "");
  // The handle names the context only once the context holds it and is on
  // its settings' list: a destroy with that value, guessed by another
  // thread before this returns, is refused until then, and afterwards
  // ends a context that is whole.
  const uintptr_t handle = Table().Reserve(HandleKind::kContext);
  context->handle = handle;
  if (on) {
    try {
      ScopedLock lock(on->contextsMutex);
      if (!lock.OwnsLock()) throw std::bad_alloc();
      on->contexts.push_back(handle);
    } catch (...) {
      context->handle = 0;
      Table().Unreserve(handle, HandleKind::kContext);
      throw;
    }
  }
  Table().Open(handle, HandleKind::kContext, context.release(), &EndContextObject);
  return reinterpret_cast<EngineApiContext*>(handle);
}

EngineApiSink* AddSink(std::unique_ptr<SinkObject> sink) {
  const uintptr_t handle = Table().Add(HandleKind::kSink, sink.get(), &EndSinkObject);
  sink.release();
  return reinterpret_cast<EngineApiSink*>(handle);
}

EngineApiHostObject* AddHostObject(std::unique_ptr<TableHostObject> host) {
  const uintptr_t handle = Table().Add(HandleKind::kHostObject, host.get(), &EndHostObject);
  host.release();
  return reinterpret_cast<EngineApiHostObject*>(handle);
}

void EndContext(EngineApiContext* context) noexcept {
  Table().End(Bits(context), HandleKind::kContext, &CloseContextObject);
}

void EndSink(EngineApiSink* sink) noexcept { Table().End(Bits(sink), HandleKind::kSink); }

void RetireSettings(EngineApiSettings* settings) noexcept { Table().Retire(Bits(settings), HandleKind::kSettings); }

void RetireHostObject(EngineApiHostObject* host) noexcept { Table().Retire(Bits(host), HandleKind::kHostObject); }

SinkHandles& LibrarySinkHandles() {
  class Library final : public SinkHandles {
   public:
    EngineApiSink* Publish(std::unique_ptr<SinkObject> sink) noexcept override {
      try {
        return AddSink(std::move(sink));
      } catch (...) {
        return nullptr;
      }
    }
    void End(EngineApiSink* handle) noexcept override { EndSink(handle); }
    bool IsLive(const EngineApiSink* handle) noexcept override {
      const SinkUse use(handle);
      return static_cast<bool>(use);
    }
    const void* Oversee(EngineApiSink* handle, std::shared_ptr<ComponentWatch> watch) noexcept override {
      const SinkUse use(handle);
      if (!use) return nullptr;
      OverseeSink(use.Object(), std::move(watch));
      return SinkTag(use.Object());
    }
  };
  static Library library;
  return library;
}

}  // namespace engine::api
