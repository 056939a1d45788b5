// The engine's object behind a sink handle of engine_api.h, and what it
// does with an event that a component raises on it. The handle itself is
// the library's (engine/api): looked up before it is used, so that an event
// raised on a sink that is gone (or on a value that never was one) is
// dropped without touching anything, and a sink is freed only once the
// events that other threads are raising on it have been handled.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/api/component_table.h"
#include "engine/api/engine_api.h"
#include "engine/context/component_watch.h"
#include "engine/context/scoped_lock.h"
#include "engine/context/thread_annotations.h"
#include "engine/events/event_sink.h"

namespace engine {

// The sink, whose user data is this object, and the host's callback and
// user data, which the forwarder hands on. The sink's own switch, queue and
// waits stay the sink's: setting the host's user data goes through the
// sink's setter too, so that it returns only once a callback that is
// running has returned.
struct SinkObject {
  EventSink sink;
  std::atomic<EngineApiEventCallback> callback{nullptr};
  std::atomic<uintptr_t> userData{0};
  // A check's own sink tells this watch of the notifications raised on it
  // without their component; a host's sink has none.
  std::shared_ptr<ComponentWatch> watch;
  // The components whose notifications came through the sink, held until
  // it goes: one that waits in the sink's queue still reaches a component
  // whose handle was destroyed meanwhile. Nothing else runs under
  // sourcesMutex.
  Mutex sourcesMutex;
  std::vector<TableComponent::Hold> sources GUARDED_BY(sourcesMutex);
  // The watch of a check that has taken this sink's place at its component:
  // told of every event raised on the sink meanwhile. `overseen` spares the
  // lock while there is none; nothing else runs under overseerMutex.
  std::atomic<bool> overseen{false};
  Mutex overseerMutex;
  std::shared_ptr<ComponentWatch> overseer GUARDED_BY(overseerMutex);
};

// A new sink; throws std::bad_alloc.
std::unique_ptr<SinkObject> MakeSink(std::shared_ptr<ComponentWatch> watch = nullptr);
// Stores the host's callback: only the first one.
void SetSinkCallback(SinkObject& sink, EngineApiEventCallback callback) noexcept;
// What a watch knows the sink by (ComponentWatch::Raised).
const void* SinkTag(const SinkObject& sink) noexcept;
// The watch told of the events on the sink from now on (none: no more).
void OverseeSink(SinkObject& sink, std::shared_ptr<ComponentWatch> watch) noexcept;
// An event that a component raises on the sink (EngineSinkHandleEvent).
void RaiseOnSink(SinkObject& sink, int32_t handler, uint32_t value, EngineApiComponent* source, int32_t suppressed,
                 const char* eventText) noexcept;

// How a sink of the engine's own (a check's) gets the handle that its
// component raises events on, and gives it up. The library's handles are
// its table's; a build with the engine linked in (LinkedSinkHandles) hands
// over the address of the sink's EventHandler, which host::LinkedEngine's
// EngineSinkHandleEvent takes.
class SinkHandles {
 public:
  // The handle, the sink owned by whoever made it from now on; null (the
  // sink gone) without memory.
  virtual EngineApiSink* Publish(std::unique_ptr<SinkObject> sink) noexcept = 0;
  // Refused from now on; freed once the events of other threads are done.
  virtual void End(EngineApiSink* handle) noexcept = 0;
  // Whether the handle names a sink that exists.
  virtual bool IsLive(const EngineApiSink* handle) noexcept = 0;
  // OverseeSink on the sink of the handle; its tag, or null when the
  // handle names none.
  virtual const void* Oversee(EngineApiSink* handle, std::shared_ptr<ComponentWatch> watch) noexcept = 0;

 protected:
  ~SinkHandles() = default;
};
SinkHandles& LinkedSinkHandles();

}  // namespace engine
