// The parameters of one item, travelling by value: copying a record copies
// every field, the mode text included. A record made from a context starts
// from the context's own copy of these fields.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

class EngineContext;

struct ParameterRecord {
  // The defaults of a context constructed without arguments.
  ParameterRecord() = default;
  explicit ParameterRecord(const EngineContext& context);

  std::string mode;
  uint16_t selectionBits = 0;
  uint32_t timeoutMs = 20000;
  uint16_t level = 0;
  uint16_t featureMask = 0;
  uint32_t furtherNumber1 = 1;
  uint32_t furtherNumber2 = 10000;

  bool operator==(const ParameterRecord&) const = default;
};

}  // namespace engine
