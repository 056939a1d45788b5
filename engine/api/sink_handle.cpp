#include "engine/api/sink_handle.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "engine/context/engine_errors.h"

namespace engine {

namespace {

void ForwardSinkEvent(Component* source, int32_t code, uintptr_t sinkData) {
  auto* sink = reinterpret_cast<SinkObject*>(sinkData);
  if (EngineApiEventCallback callback = sink->callback.load())
    callback(TableComponent::HandleOf(source), code, sink->userData.load());
}

// Keeps the source held for as long as the sink lives (the hold given, or
// the one kept already); false without the room to, and the notification
// is then dropped.
bool KeepSource(SinkObject& sink, TableComponent::Hold source) {
  ScopedLock lock(sink.sourcesMutex);
  if (!lock.OwnsLock()) return false;
  for (const TableComponent::Hold& kept : sink.sources) {
    if (kept.get() == source.get()) return true;
  }
  try {
    sink.sources.push_back(std::move(source));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::unique_ptr<SinkObject> MakeSink(std::shared_ptr<ComponentWatch> watch) {
  auto sink = std::make_unique<SinkObject>();
  sink->watch = std::move(watch);
  sink->sink.SetUserData(reinterpret_cast<uintptr_t>(sink.get()));
  return sink;
}

void SetSinkCallback(SinkObject& sink, EngineApiEventCallback callback) noexcept {
  if (!callback) return;
  EngineApiEventCallback none = nullptr;
  // Only the first callback is stored, as by the sink itself.
  if (sink.callback.compare_exchange_strong(none, callback)) sink.sink.SetCallback(&ForwardSinkEvent);
}

const void* SinkTag(const SinkObject& sink) noexcept { return static_cast<const EventHandler*>(&sink.sink); }

void OverseeSink(SinkObject& sink, std::shared_ptr<ComponentWatch> watch) noexcept {
  std::shared_ptr<ComponentWatch> going;
  ScopedLock lock(sink.overseerMutex);
  if (!lock.OwnsLock()) return;
  sink.overseen.store(watch != nullptr);
  going = std::exchange(sink.overseer, std::move(watch));
}

void RaiseOnSink(SinkObject& sink, int32_t handler, uint32_t value, EngineApiComponent* source, int32_t suppressed,
                 const char* eventText) noexcept {
  TableComponent::Hold held = TableComponent::Live(source);
  if (sink.overseen.load()) {
    std::shared_ptr<ComponentWatch> overseer;
    {
      ScopedLock lock(sink.overseerMutex);
      if (lock.OwnsLock()) overseer = sink.overseer;
    }
    if (overseer) overseer->Raised(SinkTag(sink), handler, held.get());
  }
  // Held by the sink from here on.
  TableComponent* component = held.get();
  if (held && !KeepSource(sink, std::move(held))) return;
  DeliverEvent(sink.sink, handler, value, component, suppressed, eventText, sink.watch.get());
}

SinkHandles& LinkedSinkHandles() {
  class Linked final : public SinkHandles {
   public:
    EngineApiSink* Publish(std::unique_ptr<SinkObject> sink) noexcept override {
      auto* handle = reinterpret_cast<EngineApiSink*>(static_cast<EventHandler*>(&sink->sink));
      try {
        ScopedLock lock(mutex);
        if (!lock.OwnsLock()) return nullptr;
        sinks.emplace(handle, std::move(sink));
        return handle;
      } catch (...) {
        return nullptr;
      }
    }
    void End(EngineApiSink* handle) noexcept override {
      std::unique_ptr<SinkObject> going;
      ScopedLock lock(mutex);
      if (!lock.OwnsLock()) return;
      auto found = sinks.find(handle);
      if (found == sinks.end()) return;
      going = std::move(found->second);
      sinks.erase(found);
    }

    bool IsLive(const EngineApiSink* handle) noexcept override {
      ScopedLock lock(mutex);
      return lock.OwnsLock() && sinks.count(const_cast<EngineApiSink*>(handle)) != 0;
    }
    const void* Oversee(EngineApiSink* handle, std::shared_ptr<ComponentWatch> watch) noexcept override {
      ScopedLock lock(mutex);
      if (!lock.OwnsLock()) return nullptr;
      auto found = sinks.find(handle);
      if (found == sinks.end()) return nullptr;
      OverseeSink(*found->second, std::move(watch));
      return SinkTag(*found->second);
    }

   private:
    Mutex mutex;
    std::unordered_map<EngineApiSink*, std::unique_ptr<SinkObject>> sinks GUARDED_BY(mutex);
  };
  static Linked* const linked = new Linked();
  return *linked;
}

}  // namespace engine
