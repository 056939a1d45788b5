#include "engine/context/wait_clock.h"

#include "platform/win32.h"

namespace engine {
namespace {

class PlatformClock final : public WaitClock {
 public:
  uint64_t NowMs() override { return static_cast<uint64_t>(GetTickCount64()); }
  void SleepMs(uint32_t milliseconds) override { Sleep(milliseconds); }
};

}  // namespace

WaitClock& PlatformWaitClock() {
  static PlatformClock clock;
  return clock;
}

}  // namespace engine
