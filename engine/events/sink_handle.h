// The engine's object behind a sink handle of engine_api.h, and the sinks
// that exist. A handle that a host or a component hands in is looked up
// before it is used, so that an event raised on a sink that is gone (or on
// a value that never was one) is dropped without touching anything; and a
// sink is freed only once the events that other threads are raising on it
// have been handled.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/api/engine_api.h"
#include "engine/context/component_watch.h"
#include "engine/events/event_sink.h"

// The sink, whose user data is this object, and the host's callback and
// user data, which the forwarder hands on. The sink's own switch, queue and
// waits stay the sink's: setting the host's user data goes through the
// sink's setter too, so that it returns only once a callback that is
// running has returned.
struct EngineApiSink {
  engine::EventSink sink;
  std::atomic<EngineApiEventCallback> callback{nullptr};
  std::atomic<uintptr_t> userData{0};
  // A check's own sink tells this watch of the notifications raised on it
  // without their component; a host's sink has none.
  std::shared_ptr<engine::ComponentWatch> watch;
};

namespace engine {

// A new sink, known from now on; none without memory.
EngineApiSink* CreateSinkHandle(std::shared_ptr<ComponentWatch> watch = nullptr) noexcept;
// Unknown from now on (an event raised on it afterwards is dropped); freed
// once the events that other threads raise on it have been handled. Not
// from inside the sink's own callback.
void DestroySinkHandle(EngineApiSink* sink) noexcept;
// Whether the handle names a sink that exists.
bool IsLiveSinkHandle(const EngineApiSink* sink) noexcept;
// Stores the host's callback: only the first one.
void SetSinkHandleCallback(EngineApiSink* sink, EngineApiEventCallback callback) noexcept;
// An event that a component raises on the sink (EngineSinkHandleEvent).
void RaiseOnSinkHandle(EngineApiSink* sink, int32_t handler, uint32_t value, EngineApiComponent* source,
                       int32_t suppressed, const char* eventText) noexcept;

}  // namespace engine
