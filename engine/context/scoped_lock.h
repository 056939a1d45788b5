// Takes a mutex for the rest of a scope and tells whether it holds it; a
// guarded block runs only when OwnsLock is true. Acquisition blocks; it fails
// only when the mutex itself reports an error, which leaves the lock not
// owned instead of throwing into the caller.
#pragma once

#include <mutex>
#include <system_error>

namespace engine {

template <typename Mutex>
class ScopedLock {
 public:
  explicit ScopedLock(Mutex& mutex) : guard(mutex, std::defer_lock) {
    try {
      guard.lock();
    } catch (const std::system_error&) {
    }
  }

  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  bool OwnsLock() const { return guard.owns_lock(); }

  // Waits on the condition with the lock given up meanwhile; only while the
  // lock is owned.
  template <typename Condition, typename Predicate>
  void Wait(Condition& condition, Predicate predicate) {
    if (guard.owns_lock()) condition.wait(guard, predicate);
  }

 private:
  std::unique_lock<Mutex> guard;
};

}  // namespace engine
