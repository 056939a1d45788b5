// Waiting for an activity to drain, then cancelling and releasing what is
// still pending: the same sleep-and-poll pattern as a component request.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/context/scoped_lock.h"
#include "engine/context/thread_annotations.h"
#include "engine/context/wait_clock.h"

namespace engine {

class PendingOperation;

class IdleActivity {
 public:
  virtual ~IdleActivity() = default;
  virtual bool IsIdle() const = 0;
};

struct IdleCancelHolder {
  // The operation to cancel and release after the wait, or none.
  void SetPendingOperation(PendingOperation* operation) EXCLUDES(mutex) {
    ScopedLock lock(mutex);
    pendingOperation = operation;
  }
  PendingOperation* GetPendingOperation() EXCLUDES(mutex) {
    ScopedLock lock(mutex);
    return pendingOperation;
  }
  PendingOperation* pendingOperation GUARDED_BY(mutex) = nullptr;
  // None counts as idle.
  const IdleActivity* activity = nullptr;
  uint32_t drainLimitMs = 0;
  // What the wait measures and sleeps with; none means the platform's.
  WaitClock* clock = nullptr;
  Mutex mutex;
};

// Waits, polling every kPollIntervalMs, until the activity is idle or the
// drain limit is spent; then cancels and releases the holder's pending
// operation, if it still has one, whichever way the wait ended.
void WaitIdleThenCancel(IdleCancelHolder& holder);

}  // namespace engine
