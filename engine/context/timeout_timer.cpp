#include "engine/context/timeout_timer.h"

namespace engine {

TimeoutTimer::TimeoutTimer(uint32_t limitMs) : limit(limitMs), started(Clock::now()), now(started) {}

void TimeoutTimer::Start() {
  started = Clock::now();
  now = started;
}

void TimeoutTimer::Update() { now = Clock::now(); }

bool TimeoutTimer::IsExpired() const { return now - started >= limit; }

uint32_t TimeoutTimer::Reading() const {
  auto elapsed = now - started;
  if (elapsed >= limit) return 0;
  // Rounded down, so that requests sharing a budget never hand on more than
  // is left.
  auto unspent = std::chrono::floor<std::chrono::milliseconds>(limit - elapsed);
  return static_cast<uint32_t>(unspent.count());
}

}  // namespace engine
