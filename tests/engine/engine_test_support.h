// Small helpers shared by the engine suites: a pending operation that only
// counts, waits on a condition with a generous limit, a run that a hang ends,
// and the manual clock that gives a test control of every step of the
// engine's waits. A wait that does not end fails its test at once, saying
// what it waited for, rather than hanging the suite until ctest's own limit.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "engine/context/component.h"
#include "engine/context/wait_clock.h"

namespace engine::testing_support {

// A pending operation that only counts what is asked of it.
class CountingOperation : public PendingOperation {
 public:
  void Cancel() override { ++cancels; }
  void Release() override { ++releases; }

  std::atomic<int> cancels{0};
  std::atomic<int> releases{0};
};

// The limit of every wait of the tests in real time: long enough for a
// loaded two-core machine under a sanitizer, and well inside each test
// program's own time limit (tests/CMakeLists.txt), so that a wait that does
// not end is told by what it waited for before ctest stops the program
// without a word.
inline constexpr std::chrono::seconds kWaitLimit{20};

// How far a manual clock may move before a wait on it counts as one that
// does not end: past every budget and drain limit the tests use. A wait
// that polls without end would otherwise move the clock on as fast as the
// machine runs, and look like a hang.
inline constexpr uint64_t kClockLimitMs = 10 * 60 * 1000;

// A wait that did not end: the test fails, saying what it waited for, and
// the program ends at once, since the waiting thread still uses the test's
// objects.
[[noreturn]] inline void WaitDidNotEnd(const std::string& what) {
  ADD_FAILURE() << "a wait did not end: " << what;
  std::fprintf(stderr, "a wait did not end: %s\n", what.c_str());
  std::fflush(nullptr);
  std::abort();
}

// Yields until the condition holds; false when it did not within the limit.
// For conditions that nothing signals.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs fn on a thread; a run that does not end within the limit fails the
// test, naming what, and the test program ends rather than stall.
inline void WithinLimit(const std::string& what, std::function<void()> fn) {
  std::packaged_task<void()> task(std::move(fn));
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(kWaitLimit) != std::future_status::ready) {
    WaitDidNotEnd(what + " (still running after " + std::to_string(kWaitLimit.count()) + " s)");
  }
  runner.join();
  done.get();
}

// Joins a thread of the test that must end, within the limit.
inline void JoinWithinLimit(const std::string& what, std::thread& thread) {
  WithinLimit(what, [&thread] { thread.join(); });
}

// A clock on which time moves only when every thread taking part sleeps on
// it: then it moves to the earliest wake-up or planned action, and nothing
// else. With one thread taking part (the default) each sleep returns at
// once, the clock having moved by the time slept. Actions planned with At
// run on a thread of their own (another thread, as a host's would be), and
// the clock stands still until they have returned. Before every move the
// settle condition is waited for, so that what a cancel or an action set off
// in the component has landed: every run takes the same steps.
// A sleep that would wake past the clock's limit is a wait that does not
// end, told by what the clock was waiting for (SetLimit).
class ManualClock : public WaitClock {
 public:
  explicit ManualClock(int participants = 1) : participants(participants) {}

  // What a wait on this clock waits for, and how far the clock may move
  // before that wait counts as one that does not end.
  void SetLimit(uint64_t limitMs, std::string what) {
    std::lock_guard lock(mutex);
    limit = limitMs;
    awaited = std::move(what);
  }

  uint64_t NowMs() override {
    std::lock_guard lock(mutex);
    return now;
  }

  void SleepMs(uint32_t milliseconds) override {
    std::unique_lock lock(mutex);
    ++sleeps;
    const uint64_t wake = now + milliseconds;
    if (wake > limit) {
      WaitDidNotEnd(awaited + ": a sleep on the manual clock at " + std::to_string(now) + " ms wakes past its limit of " +
                    std::to_string(limit) + " ms");
    }
    wakes.insert(wake);
    ++asleep;
    while (now < wake) {
      if (asleep >= participants && !moving) {
        moving = true;
        Move(lock);
        moving = false;
        changed.notify_all();
        continue;
      }
      if (!changed.wait_for(lock, kWaitLimit, [&] { return now >= wake || (asleep >= participants && !moving); })) {
        WaitDidNotEnd(awaited + ": a sleeper on the manual clock waited " + std::to_string(kWaitLimit.count()) +
                      " s at " + std::to_string(now) + " ms for the others");
      }
    }
    wakes.erase(wakes.find(wake));
    --asleep;
  }

  // Runs the action on a thread of its own when the clock reaches the time.
  // The action must not sleep on this clock.
  void At(uint64_t timeMs, std::function<void()> action) {
    std::lock_guard lock(mutex);
    actions.emplace(timeMs, std::move(action));
  }

  // Waited for (it may block, and answers whether it got there) before the
  // clock moves and after every action.
  void SettleWith(std::function<bool()> condition) {
    std::lock_guard lock(mutex);
    settle = std::move(condition);
  }

  // A thread taking part no longer sleeps on the clock.
  void Leave() {
    std::lock_guard lock(mutex);
    --participants;
    changed.notify_all();
  }

  size_t SleepCount() const {
    std::lock_guard lock(mutex);
    return sleeps;
  }

 private:
  // Under the lock, which it gives up while it settles and while an action
  // runs.
  void Move(std::unique_lock<std::mutex>& lock) {
    Settle(lock);
    const uint64_t nextWake = *wakes.begin();
    if (!actions.empty() && actions.begin()->first <= nextWake) {
      auto action = actions.begin();
      if (action->first > now) now = action->first;
      std::function<void()> run = std::move(action->second);
      actions.erase(action);
      lock.unlock();
      std::thread(run).join();
      lock.lock();
      Settle(lock);
    } else {
      now = nextWake;
    }
  }

  void Settle(std::unique_lock<std::mutex>& lock) {
    std::function<bool()> condition = settle;
    if (!condition) return;
    lock.unlock();
    const bool settled = condition();
    lock.lock();
    if (!settled) WaitDidNotEnd(awaited + ": the component did not settle at " + std::to_string(now) + " ms");
  }

  mutable std::mutex mutex;
  std::condition_variable changed;
  uint64_t now = 0;
  int participants;
  int asleep = 0;
  bool moving = false;
  size_t sleeps = 0;
  std::multiset<uint64_t> wakes;
  std::multimap<uint64_t, std::function<void()>> actions;
  std::function<bool()> settle;
  uint64_t limit = kClockLimitMs;
  std::string awaited = "a wait on the manual clock";
};

// The context's waits on the clock. Before every move the component has
// settled, or the clock could move before a cancel has landed and runs
// would no longer take the same steps.
template <typename Context, typename Component>
void WaitOn(ManualClock& clock, Context& context, Component& component) {
  clock.SettleWith([&component] { return component.WaitSettled(kWaitLimit); });
  context.SetWaitClock(&clock);
}

// Runs fn on a thread that takes part in the clock, and leaves it when done.
inline std::thread ClockThread(ManualClock& clock, std::function<void()> fn) {
  return std::thread([&clock, fn = std::move(fn)] {
    fn();
    clock.Leave();
  });
}

}  // namespace engine::testing_support
