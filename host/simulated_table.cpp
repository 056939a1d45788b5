/*
 * Turns a plain setup description into a configured simulated component behind the engine's C
 * table. Construction does all the configuring, and one heap block owns both objects.
 */
#include "host/simulated_table.h"

#include "host/component_table.h"
#include "host/simulated_component.h"

namespace host {

struct SimulatedTableComponent::Parts {
  // The table binds to the component before the setup is applied; the body finishes that before a
  // caller can reach Get.
  Parts(const SimulatedSetup& setup, const EngineEntryPoints& engine) : table(component, engine) {
    component.SetState(setup.stateCode, setup.stateName);
    component.SetOutcome(setup.succeeded);
    // A delay of 0 still completes on the operation's own thread, not inside StartOperation.
    component.SetDefaultTiming(engine::SimulatedComponent::Timing::After(setup.delayMs));
    for (const auto& completion : setup.completionEntries)
      component.SetCompletionEntry(completion.request, completion.entry, completion.text);
    for (const auto& entry : setup.entries) component.SetEntry(entry.name, 0, entry.text);
    if (setup.fragment) component.SetFragmentEntry(ENGINE_ENTRY_REPORT_FRAGMENT, *setup.fragment);
  }

  // Declared in this order so that the engine's side goes before the
  // component it calls.
  engine::SimulatedComponent component;
  ComponentTable table;
};

SimulatedTableComponent::SimulatedTableComponent(const SimulatedSetup& setup, const EngineEntryPoints& engine)
    : parts(std::make_unique<Parts>(setup, engine)) {}

// Defaulted here because unique_ptr needs the complete Parts to delete it.
SimulatedTableComponent::~SimulatedTableComponent() = default;

EngineApiComponent* SimulatedTableComponent::Get() const { return parts->table.Get(); }

}  // namespace host
