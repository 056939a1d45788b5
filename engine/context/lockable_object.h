// The polymorphic base of the engine's lockable objects: one mutex,
// objectMutex. It is recursive because a host callback that runs while the
// object's lock is held may call back into the same object on the same
// thread.
#pragma once

#include <mutex>

namespace engine {

class LockableObject {
 public:
  LockableObject() = default;
  virtual ~LockableObject() = default;

  LockableObject(const LockableObject&) = delete;
  LockableObject& operator=(const LockableObject&) = delete;

 protected:
  mutable std::recursive_mutex objectMutex;
};

}  // namespace engine
