#include "engine/context/idle_wait.h"

#include "engine/context/component.h"
#include "engine/context/engine_texts.h"
#include "engine/context/timeout_timer.h"
#include "platform/win32.h"

namespace engine {

void WaitIdleThenCancel(IdleCancelHolder& holder) {
  TimeoutTimer timer(holder.drainLimitMs);
  timer.Start();
  while (holder.activity && !holder.activity->IsIdle()) {
    timer.Update();
    if (timer.IsExpired()) break;
    Sleep(kPollIntervalMs);
  }
  std::lock_guard lock(holder.mutex);
  if (holder.pendingOperation) {
    holder.pendingOperation->Cancel();
    holder.pendingOperation->Release();
    holder.pendingOperation = nullptr;
  }
}

}  // namespace engine
