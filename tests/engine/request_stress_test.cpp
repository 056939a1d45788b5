// Requests against SimulatedComponent while other threads abort at random
// moments. Every round must end idle, with every started operation released
// once and no completion reaching a notifier after its request closed it.
//
// The rounds are spread over independent lanes (a context, a component, one
// thread that runs the requests and two that abort). 10,000 rounds under
// ThreadSanitizer, 1,000 otherwise; ENGINE_STRESS_ROUNDS sets another count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/context/engine_context.h"
#include "host/simulated_component.h"

#if defined(__SANITIZE_THREAD__)
#define ENGINE_STRESS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ENGINE_STRESS_TSAN 1
#endif
#endif

namespace engine {
namespace {

using Timing = SimulatedComponent::Timing;

int RoundCount() {
  if (const char* text = std::getenv("ENGINE_STRESS_ROUNDS")) {
    int rounds = std::atoi(text);
    if (rounds > 0) return rounds;
  }
#ifdef ENGINE_STRESS_TSAN
  return 10000;
#else
  return 1000;
#endif
}

constexpr int kLanes = 4;

// What one round does, chosen by the thread that runs the requests.
struct Plan {
  Timing timing;
  uint32_t budgetMs = 0;
  int requests = 1;
  // Microseconds after the round's start at which the planned abort comes,
  // or -1 for none.
  int abortAfterUs = -1;
};

struct LaneTotals {
  int rounds = 0;
  int refusedRequests = 0;
  int abortedRounds = 0;
  int lateDeliveries = 0;
  int notIdle = 0;
  int leakedOperations = 0;
};

class Lane {
 public:
  explicit Lane(unsigned seed) : random(seed) { context.SetComponent(&component); }

  LaneTotals Run(int rounds) {
    std::thread planned([this] { RunPlannedAborts(); });
    std::thread scattered([this, seed = random()] { RunScatteredAborts(seed); });
    for (int round = 0; round < rounds; ++round) RunRound(round);
    {
      std::lock_guard lock(planMutex);
      finished = true;
    }
    roundStarted.notify_all();
    planned.join();
    scattered.join();

    component.WaitReleasedFinished();
    if (component.GetStartCount() != component.GetReleaseCount() || component.GetRepeatedReleaseCount() != 0 ||
        component.GetOutstandingCount() != 0)
      ++totals.leakedOperations;
    return totals;
  }

  size_t Starts() const { return component.GetStartCount(); }
  size_t Cancels() const { return component.GetCancelCount(); }
  size_t Refused() const { return component.GetRefusedCount(); }

 private:
  Plan ChoosePlan() {
    Plan plan;
    int pick = std::uniform_int_distribution<int>(0, 99)(random);
    auto upTo = [this](int most) { return std::uniform_int_distribution<int>(0, most)(random); };
    plan.requests = upTo(3) == 0 ? 2 : 1;
    plan.abortAfterUs = upTo(2) == 0 ? upTo(15000) : -1;
    if (pick < 15) {
      plan.timing = Timing::AtStart();
      plan.budgetMs = 20000;
    } else if (pick < 50) {
      plan.timing = Timing::After(static_cast<uint32_t>(upTo(4)));
      plan.budgetMs = static_cast<uint32_t>(upTo(1) ? 20000 : upTo(6));
    } else if (pick < 65) {
      plan.timing = Timing::Never();
      plan.budgetMs = static_cast<uint32_t>(upTo(15));
    } else if (pick < 80) {
      plan.timing = Timing::Stubborn(static_cast<uint32_t>(upTo(12)));
      plan.budgetMs = static_cast<uint32_t>(upTo(15));
    } else {
      // Ends only by an abort noticed after expiry: the abort is planned.
      plan.timing = Timing::Unresponsive();
      plan.budgetMs = static_cast<uint32_t>(upTo(10));
      plan.abortAfterUs = upTo(15000);
    }
    return plan;
  }

  void RunRound(int round) {
    Plan plan = ChoosePlan();
    component.SetDefaultTiming(plan.timing);
    if (!context.BeginBusyBracket()) {
      // Between rounds the context is idle, and an abort in idle changes
      // nothing: a refusal here is a fault.
      ++totals.notIdle;
      return;
    }
    {
      std::lock_guard lock(planMutex);
      currentRound = round;
      currentAbortAfterUs = plan.abortAfterUs;
      roundStart = std::chrono::steady_clock::now();
    }
    roundStarted.notify_all();

    uint32_t budget = plan.budgetMs;
    for (int request = 0; request < plan.requests; ++request) {
      size_t attempts = component.GetRequests().size();
      context.RunRequest("Stress", std::to_string(round), &budget);
      if (component.GetRequests().size() == attempts) ++totals.refusedRequests;
    }
    // Release has returned for every operation of the round, and a
    // completion is counted before Release can return: the count is final
    // unless a closed notifier still delivers.
    size_t delivered = component.GetDeliveredCount();
    if (context.IsAbortRequested()) ++totals.abortedRounds;
    context.EndBusyBracket();
    if (context.IsBusy() || context.IsAbortRequested() || context.GetPendingOperation() != nullptr) ++totals.notIdle;

    component.WaitReleasedFinished();
    if (component.GetDeliveredCount() != delivered) ++totals.lateDeliveries;
    if (component.GetOutstandingCount() != 0) ++totals.leakedOperations;
    ++totals.rounds;
  }

  void RunPlannedAborts() {
    int handled = -1;
    for (;;) {
      int round;
      int abortAfterUs;
      std::chrono::steady_clock::time_point start;
      {
        std::unique_lock lock(planMutex);
        roundStarted.wait(lock, [&] { return finished.load() || currentRound != handled; });
        if (finished) return;
        round = currentRound;
        abortAfterUs = currentAbortAfterUs;
        start = roundStart;
      }
      handled = round;
      if (abortAfterUs < 0) continue;
      std::this_thread::sleep_until(start + std::chrono::microseconds(abortAfterUs));
      context.Abort();
    }
  }

  void RunScatteredAborts(unsigned seed) {
    std::mt19937 own(seed);
    std::uniform_int_distribution<int> pause(0, 100000);
    while (!finished) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause(own)));
      context.Abort();
    }
  }

  std::mt19937 random;
  SimulatedComponent component;
  EngineContext context{0, nullptr, nullptr, std::string(kModeFirst)};
  LaneTotals totals;

  std::mutex planMutex;
  std::condition_variable roundStarted;
  int currentRound = -1;
  int currentAbortAfterUs = -1;
  std::chrono::steady_clock::time_point roundStart;
  std::atomic<bool> finished{false};
};

TEST(RequestStress, AbortsAtRandomMomentsLeaveEveryRoundIdleAndClean) {
  const int rounds = RoundCount();
  std::vector<std::unique_ptr<Lane>> lanes;
  std::random_device seeds;
  for (int i = 0; i < kLanes; ++i) lanes.push_back(std::make_unique<Lane>(seeds()));

  std::vector<LaneTotals> results(kLanes);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLanes; ++i) {
    int share = rounds / kLanes + (i < rounds % kLanes ? 1 : 0);
    threads.emplace_back([&, i, share] { results[i] = lanes[i]->Run(share); });
  }
  for (std::thread& thread : threads) thread.join();

  LaneTotals sum;
  size_t starts = 0, cancels = 0, refusedCompletions = 0;
  for (int i = 0; i < kLanes; ++i) {
    sum.rounds += results[i].rounds;
    sum.refusedRequests += results[i].refusedRequests;
    sum.abortedRounds += results[i].abortedRounds;
    sum.lateDeliveries += results[i].lateDeliveries;
    sum.notIdle += results[i].notIdle;
    sum.leakedOperations += results[i].leakedOperations;
    starts += lanes[i]->Starts();
    cancels += lanes[i]->Cancels();
    refusedCompletions += lanes[i]->Refused();
  }
  RecordProperty("rounds", sum.rounds);
  std::printf("rounds %d, operations %zu, cancels %zu, aborted rounds %d, refused requests %d, completions refused "
              "by a closed notifier %zu\n",
              sum.rounds, starts, cancels, sum.abortedRounds, sum.refusedRequests, refusedCompletions);

  EXPECT_EQ(sum.rounds, rounds);
  EXPECT_EQ(sum.notIdle, 0);
  EXPECT_EQ(sum.lateDeliveries, 0);
  EXPECT_EQ(sum.leakedOperations, 0);
  // The random moments did reach both the waits and the starts.
  if (rounds >= 400) {
    EXPECT_GT(sum.abortedRounds, 0);
    EXPECT_GT(sum.refusedRequests, 0);
    EXPECT_GT(cancels, 0u);
  }
}

}  // namespace
}  // namespace engine
