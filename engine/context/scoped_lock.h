// The engine's lock types. Mutex and RecursiveMutex are the platform's
// mutexes made known to clang's thread-safety analysis; ScopedLock takes
// one for the rest of a scope and tells whether it holds it: a guarded
// block runs only when OwnsLock is true. Acquisition blocks; it fails only
// when the mutex itself reports an error, which leaves the lock not owned
// instead of throwing into the caller. Every lock of the engine is taken
// through ScopedLock (the lock table is in engine_context.h).
#pragma once

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "engine/context/thread_annotations.h"

namespace engine {

class CAPABILITY("mutex") Mutex {
 public:
  using Native = std::mutex;
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  // For ScopedLock, which takes it; nothing else locks it.
  Native& GetNative() { return native; }

 private:
  Native native;
};

// For the objects whose lock a thread that holds it could in principle take
// again (see LockableObject).
class CAPABILITY("mutex") RecursiveMutex {
 public:
  using Native = std::recursive_mutex;
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;
  Native& GetNative() { return native; }

 private:
  Native native;
};

template <typename MutexType>
class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(MutexType& mutex) ACQUIRE(mutex) : guard(mutex.GetNative(), std::defer_lock) { Take(); }
  ~ScopedLock() RELEASE() {}

  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  bool OwnsLock() const { return guard.owns_lock(); }

  // Gives the lock up before the scope ends (to call what must run without
  // it), and takes it again.
  void Unlock() RELEASE() {
    if (guard.owns_lock()) guard.unlock();
  }
  void Lock() ACQUIRE() { Take(); }

  // Waits on the condition once, the lock given up meanwhile and held again
  // when it returns; only while the lock is owned. Callers test their
  // predicate around it, under the lock.
  template <typename Condition>
  void Wait(Condition& condition) {
    if (guard.owns_lock()) condition.wait(guard);
  }
  // The same, for at most that long: false once the time has run out (or
  // without the lock).
  template <typename Condition, typename Duration>
  bool WaitFor(Condition& condition, const Duration& duration) {
    return guard.owns_lock() && condition.wait_for(guard, duration) == std::cv_status::no_timeout;
  }
  template <typename Condition, typename TimePoint>
  bool WaitUntil(Condition& condition, const TimePoint& until) {
    return guard.owns_lock() && condition.wait_until(guard, until) == std::cv_status::no_timeout;
  }

 private:
  void Take() {
    try {
      guard.lock();
    } catch (const std::system_error&) {
    }
  }

  std::unique_lock<typename MutexType::Native> guard;
};

}  // namespace engine
