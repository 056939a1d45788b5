// What the engine requires of the host object that a creator hands to a
// context: a lookup by settings object, and a query on what it finds.
#pragma once

#include <cstdint>

namespace engine {

class ContextSettings;

class HostQueryTarget {
 public:
  virtual uint32_t Query() = 0;

 protected:
  virtual ~HostQueryTarget() = default;
};

class HostObject {
 public:
  // The object that answers for those settings, or none.
  virtual HostQueryTarget* Lookup(ContextSettings* settings) = 0;

 protected:
  virtual ~HostObject() = default;
};

}  // namespace engine
