// The time source of the engine's waits: the current time in milliseconds on
// a monotonic clock, and a sleep. Production waits use the platform's tick
// count and Sleep (PlatformWaitClock); a context or a drain holder can be
// handed another clock, so that a test decides when time moves and every wait
// then takes the same steps in every run.
#pragma once

#include <cstdint>

namespace engine {

class WaitClock {
 public:
  virtual uint64_t NowMs() = 0;
  virtual void SleepMs(uint32_t milliseconds) = 0;
  // Told when a request is about to wait for something other than time: an
  // Abort's Cancel of its operation, running on another thread, to return.
  // Called under the context's state lock; it must not call the context.
  virtual void WaitingForCancel() {}

 protected:
  ~WaitClock() = default;
};

// GetTickCount64 and Sleep. One object for the process; it has no state.
WaitClock& PlatformWaitClock();

}  // namespace engine
