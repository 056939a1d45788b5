// A time limit in milliseconds measured on the monotonic clock. Update takes
// the current time; IsExpired and Reading answer for the time of the last
// Update. The reading is the unspent part of the limit, never below 0, so a
// caller can hand it to the next request as that request's limit.
#pragma once

#include <chrono>
#include <cstdint>

namespace engine {

class TimeoutTimer {
 public:
  explicit TimeoutTimer(uint32_t limitMs);

  void Start();
  void Update();
  bool IsExpired() const;
  uint32_t Reading() const;

 private:
  using Clock = std::chrono::steady_clock;

  std::chrono::milliseconds limit;
  Clock::time_point started;
  Clock::time_point now;
};

}  // namespace engine
