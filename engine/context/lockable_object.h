// The polymorphic base of the engine's lockable objects: one mutex,
// objectMutex. No code of the component or of the host runs while it is held
// (the lock list is in engine/context/engine_context.h), so nothing can come
// back into the object on the thread that holds it; it is recursive only so
// that such a slip would not make a thread wait on itself.
#pragma once

#include "engine/context/scoped_lock.h"

namespace engine {

class LockableObject {
 public:
  LockableObject() = default;
  virtual ~LockableObject() = default;

  LockableObject(const LockableObject&) = delete;
  LockableObject& operator=(const LockableObject&) = delete;

 protected:
  mutable RecursiveMutex objectMutex;
};

}  // namespace engine
