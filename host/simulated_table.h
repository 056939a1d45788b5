// SimulatedComponent as a host of the engine library meets it: set up from
// a plain description and offered through the engine's C component table.
// Nothing of the engine's C++ interfaces shows here, so a host that uses it
// includes engine_api.h and this header only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_api.h"
#include "host/engine_entry_points.h"

namespace host {

struct SimulatedSetup {
  // The state code and name that the component answers.
  int32_t stateCode = 0;
  std::string stateName = "Idle";
  // Whether the requests achieve their outcome (the Outcome entry).
  bool succeeded = true;
  // Every operation completes after this many milliseconds.
  uint32_t delayMs = 0;
  // When a request of that name completes without a cancel, the entry gets
  // the text.
  struct CompletionEntry {
    std::string request;
    std::string entry;
    std::string text;
  };
  std::vector<CompletionEntry> completionEntries;
  // Entries with a text from the start, and the report fragment.
  struct Entry {
    std::string name;
    std::string text;
  };
  std::vector<Entry> entries;
  std::optional<std::string> fragment;
};

class SimulatedTableComponent {
 public:
  SimulatedTableComponent(const SimulatedSetup& setup, const EngineEntryPoints& engine);
  // The engine's side goes first, then the component: destroy after every
  // context that used it.
  ~SimulatedTableComponent();

  SimulatedTableComponent(const SimulatedTableComponent&) = delete;
  SimulatedTableComponent& operator=(const SimulatedTableComponent&) = delete;

  // The component for EngineContextSetComponent; null when the library
  // refused its table.
  EngineApiComponent* Get() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts;
};

}  // namespace host
