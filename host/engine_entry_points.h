// The engine library's functions that a component calls (to complete an
// operation, hand back a text, raise an event) and that make the engine's
// side of it: found by name in a library loaded at run time, or taken from
// a build that has the engine linked in.
#pragma once

#include "engine_api.h"

namespace host {

struct EngineEntryPoints {
  decltype(&EngineComponentCreate) componentCreate = nullptr;
  decltype(&EngineComponentDestroy) componentDestroy = nullptr;
  decltype(&EngineNotifierComplete) notifierComplete = nullptr;
  decltype(&EngineTextAssign) textAssign = nullptr;
  decltype(&EngineSinkHandleEvent) sinkHandleEvent = nullptr;

  bool IsComplete() const {
    return componentCreate && componentDestroy && notifierComplete && textAssign && sinkHandleEvent;
  }
};

// From the functions a host found in the loaded library, each under its
// exported name.
template <typename Api>
EngineEntryPoints EntryPointsOf(const Api& api) {
  EngineEntryPoints points;
  points.componentCreate = api.EngineComponentCreate;
  points.componentDestroy = api.EngineComponentDestroy;
  points.notifierComplete = api.EngineNotifierComplete;
  points.textAssign = api.EngineTextAssign;
  points.sinkHandleEvent = api.EngineSinkHandleEvent;
  return points;
}

}  // namespace host
