// Small helpers shared by the engine suites.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/context/component.h"

namespace engine::testing_support {

// A pending operation that only counts what is asked of it.
class CountingOperation : public PendingOperation {
 public:
  void Cancel() override { ++cancels; }
  void Release() override { ++releases; }

  std::atomic<int> cancels{0};
  std::atomic<int> releases{0};
};

// Polls until the condition holds; false when it did not within the time.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace engine::testing_support
