#include "engine/context/timeout_timer.h"

namespace engine {

TimeoutTimer::TimeoutTimer(uint32_t limitMs, WaitClock& clock)
    : clock(clock), limit(limitMs), started(clock.NowMs()), now(started) {}

void TimeoutTimer::Start() {
  started = clock.NowMs();
  now = started;
}

void TimeoutTimer::Update() { now = clock.NowMs(); }

bool TimeoutTimer::IsExpired() const { return now - started >= limit; }

uint32_t TimeoutTimer::Reading() const {
  uint64_t elapsed = now - started;
  // Whole milliseconds, so that requests sharing a budget never hand on more
  // than is left.
  return elapsed >= limit ? 0 : static_cast<uint32_t>(limit - elapsed);
}

}  // namespace engine
