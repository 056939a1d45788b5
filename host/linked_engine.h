// The entry points of the engine when it is linked into this build (tests
// and benchmarks that drive engine_core directly): the engine's own
// functions behind the exported ones. A sink handle here is the address of
// an engine::EventHandler (an EventSink) of the same build.
#pragma once

#include "engine/api/component_table.h"
#include "engine/context/component.h"
#include "host/engine_entry_points.h"

namespace host {

inline EngineApiSink* LinkedSinkHandle(engine::EventHandler& handler) {
  return reinterpret_cast<EngineApiSink*>(&handler);
}

inline EngineEntryPoints LinkedEngine() {
  EngineEntryPoints points;
  points.componentCreate = &engine::CreateTableComponent;
  points.componentDestroy = &engine::DestroyTableComponent;
  points.notifierComplete = &engine::CompleteThroughNotifier;
  points.textAssign = &engine::AssignText;
  points.sinkHandleEvent = [](EngineApiSink* sink, int32_t handler, uint32_t value, EngineApiComponent* source,
                              int32_t suppressed, const char* eventText) {
    if (!sink) return;
    const engine::TableComponent::Hold held = engine::TableComponent::Live(source);
    engine::DeliverEvent(*reinterpret_cast<engine::EventHandler*>(sink), handler, value, held.get(), suppressed,
                         eventText);
  };
  return points;
}

}  // namespace host
