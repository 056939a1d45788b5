#include "engine/context/idle_wait.h"

#include <utility>

#include "engine/context/component.h"
#include "engine/context/engine_texts.h"
#include "engine/context/timeout_timer.h"

namespace engine {

void WaitIdleThenCancel(IdleCancelHolder& holder) {
  WaitClock& clock = holder.clock ? *holder.clock : PlatformWaitClock();
  TimeoutTimer timer(holder.drainLimitMs, clock);
  timer.Start();
  while (holder.activity && !holder.activity->IsIdle()) {
    timer.Update();
    if (timer.IsExpired()) break;
    clock.SleepMs(kPollIntervalMs);
  }
  // Taken out under the holder's mutex, cancelled and released outside it:
  // no lock of ours is held while the component runs.
  PendingOperation* operation = nullptr;
  {
    ScopedLock lock(holder.mutex);
    operation = std::exchange(holder.pendingOperation, nullptr);
  }
  if (operation) {
    operation->Cancel();
    operation->Release();
  }
}

}  // namespace engine
