// A time limit in milliseconds measured on a wait clock (the platform's tick
// count unless another clock is given). Update takes the current time;
// IsExpired and Reading answer for the time of the last Update. The reading
// is the unspent part of the limit, never below 0, so a caller can hand it to
// the next request as that request's limit.
#pragma once

#include <cstdint>

#include "engine/context/wait_clock.h"

namespace engine {

class TimeoutTimer {
 public:
  explicit TimeoutTimer(uint32_t limitMs, WaitClock& clock = PlatformWaitClock());

  void Start();
  void Update();
  bool IsExpired() const;
  uint32_t Reading() const;

 private:
  WaitClock& clock;
  uint64_t limit;
  uint64_t started;
  uint64_t now;
};

}  // namespace engine
