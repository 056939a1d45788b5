// Requests against SimulatedComponent while other threads abort, open gates
// and raise the component's notifications at random moments, and while the
// component itself is hostile in every way the engine allows: completion on
// the calling thread or inside Cancel, events from inside StartOperation and
// Cancel, an abort between the start and its recording, and a host whose
// event callback aborts and calls other entry points. Every round must end,
// idle, with every started operation released once and no completion
// reaching a notifier after its request closed it. A watchdog fails the run
// when no round ends for a minute, instead of letting it hang.
//
// The rounds are spread over independent lanes (a context, its component and
// sink, the thread that runs the requests and four that disturb it). Every
// other lane reaches its component and raises its events the way a host's
// component does, through the C component table and the C event entry; the
// others speak to SimulatedComponent directly. The
// scenarios take turns, so each of them runs in every lane; what is random is
// only when the other threads act. 10,000 rounds under ThreadSanitizer, 1,000
// otherwise; ENGINE_STRESS_ROUNDS sets another count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/component_table.h"
#include "engine/context/engine_context.h"
#include "engine/events/event_sink.h"
#include "engine/settings/context_settings.h"
#include "engine_test_support.h"
#include "host/component_table.h"
#include "host/linked_engine.h"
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

enum class Scenario {
  kAtStart,               // completes on the calling thread
  kGated,                 // completes when the opener opens the gate
  kCancelOnly,            // completes on a cancel
  kStubborn,              // only the gate, cancels ignored
  kUnresponsive,          // never; only an abort after expiry ends it
  kCompletesInCancel,     // on the cancelling thread, inside Cancel
  kEventInStart,          // a notification from inside StartOperation; the callback aborts
  kAbortBeforeRecording,  // the component aborts from another thread before it returns
  kEventInCancel,         // a notification from inside Cancel; the callback aborts
  kAbortBeforeEntry,      // the abort comes before the request
  kCount,
};

const char* ScenarioName(Scenario scenario) {
  static const char* const names[] = {"at start",          "gated",          "cancel only",
                                      "stubborn",          "unresponsive",   "completes in cancel",
                                      "event in start",    "abort before recording", "event in cancel",
                                      "abort before entry"};
  return names[static_cast<int>(scenario)];
}

struct LaneTotals {
  int rounds = 0;
  int refusedRequests = 0;
  int abortedRounds = 0;
  int lateDeliveries = 0;
  int notIdle = 0;
  int leakedOperations = 0;
  int callbacks = 0;
};

// Rounds ended, over all lanes; the watchdog's sign of life.
std::atomic<long> gRoundsEnded{0};


class Lane {
 public:
  Lane(unsigned seed, bool throughTable) : random(seed) {
    if (throughTable) {
      table = std::make_unique<host::ComponentTable>(component, host::LinkedEngine());
      forwarder = std::make_unique<host::SinkForwarder>(*table, host::LinkedSinkHandle(sink));
      context.SetComponent(TableComponent::FromHandle(table->Get()));
    } else {
      context.SetComponent(&component);
    }
    context.AddItem(9, true);
    component.SetRecording(false);
    sink.SetCallback(&HostCallback);
    sink.SetUserData(reinterpret_cast<uintptr_t>(this));
    sink.SetEnabled(true);
    component.SetEventHandler(forwarder ? static_cast<EventHandler*>(forwarder.get()) : &sink);
  }
  ~Lane() { component.SetEventHandler(nullptr); }

  LaneTotals Run(int rounds, int laneIndex) {
    std::vector<std::thread> disturbers;
    disturbers.emplace_back([this, seed = random()] { RunPlannedAborts(seed); });
    disturbers.emplace_back([this, seed = random()] { RunScatteredAborts(seed); });
    disturbers.emplace_back([this, seed = random()] { RunGateOpener(seed); });
    disturbers.emplace_back([this, seed = random()] { RunNotifications(seed); });
    for (int round = 0; round < rounds; ++round) {
      current.store(static_cast<Scenario>((round + laneIndex) % static_cast<int>(Scenario::kCount)));
      RunRound(round);
      ++gRoundsEnded;
    }
    {
      std::lock_guard lock(planMutex);
      finished = true;
    }
    roundStarted.notify_all();
    for (std::thread& thread : disturbers) thread.join();

    component.WaitReleasedFinished();
    if (component.GetStartCount() != component.GetReleaseCount() || component.GetRepeatedReleaseCount() != 0 ||
        component.GetOutstandingCount() != 0)
      ++totals.leakedOperations;
    totals.callbacks = callbacks.load();
    return totals;
  }

  size_t Starts() const { return component.GetStartCount(); }
  size_t Cancels() const { return component.GetCancelCount(); }
  size_t Refused() const { return component.GetRefusedCount(); }
  Scenario Current() const { return current.load(); }

 private:
  // The host's event callback: aborts when the round wants it, and calls
  // other entry points of the engine in any case.
  static void HostCallback(Component*, int32_t code, uintptr_t userData) {
    auto* lane = reinterpret_cast<Lane*>(userData);
    if (code != kNotificationCode) return;
    ++lane->callbacks;
    if (lane->abortFromCallback.load()) lane->context.Abort();
    (void)lane->context.IsBusy();
    (void)lane->context.GetLastError();
    (void)lane->context.GetPendingOperation();
    char* report = nullptr;
    if (lane->context.BuildReportDocument(9, &report)) lane->context.ReleaseItemBuffer(9, &report);
  }

  void Configure(Scenario scenario, uint32_t* budget) {
    auto upTo = [this](int most) { return std::uniform_int_distribution<int>(0, most)(random); };
    *budget = upTo(1) ? 20000 : static_cast<uint32_t>(upTo(15));
    component.SetStartHook(nullptr);
    component.SetStartedHook(nullptr);
    component.SetCancelHook(nullptr);
    abortFromCallback = false;
    cancelEventRaised = false;
    switch (scenario) {
      case Scenario::kAtStart:
        component.SetDefaultTiming(Timing::AtStart());
        break;
      case Scenario::kGated:
        component.SetDefaultTiming(Timing::Gated());
        break;
      case Scenario::kCancelOnly:
        component.SetDefaultTiming(Timing::Never());
        *budget = static_cast<uint32_t>(upTo(15));
        break;
      case Scenario::kStubborn:
        component.SetDefaultTiming(Timing::StubbornGated());
        break;
      case Scenario::kUnresponsive:
        component.SetDefaultTiming(Timing::Unresponsive());
        *budget = static_cast<uint32_t>(upTo(10));
        break;
      case Scenario::kCompletesInCancel:
        component.SetDefaultTiming(Timing::Never().CompletingInCancel());
        *budget = static_cast<uint32_t>(upTo(15));
        break;
      case Scenario::kEventInStart:
        component.SetDefaultTiming(Timing::Gated());
        abortFromCallback = true;
        component.SetStartHook([this] { component.RaiseNotification(std::string(kTargetName1), false); });
        break;
      case Scenario::kAbortBeforeRecording:
        component.SetDefaultTiming(upTo(1) ? Timing::Never() : Timing::Never().CompletingInCancel());
        component.SetStartedHook([this] { std::thread([this] { context.Abort(); }).join(); });
        break;
      case Scenario::kEventInCancel:
        component.SetDefaultTiming(Timing::Never().CompletingInCancel());
        abortFromCallback = true;
        // Once a round: a component that reports on every cancel to a host
        // that aborts on every report would never stop.
        component.SetCancelHook([this] {
          if (!cancelEventRaised.exchange(true)) component.RaiseNotification(std::string(kTargetName1), false);
        });
        *budget = static_cast<uint32_t>(upTo(15));
        break;
      case Scenario::kAbortBeforeEntry:
      case Scenario::kCount:
        component.SetDefaultTiming(Timing::AtStart());
        break;
    }
  }

  void RunRound(int round) {
    const Scenario scenario = current.load();
    uint32_t budget = 0;
    Configure(scenario, &budget);
    const int requests = std::uniform_int_distribution<int>(0, 3)(random) == 0 ? 2 : 1;
    // Unresponsive operations end only by an abort: one is always planned.
    const bool plannedAbort = scenario == Scenario::kUnresponsive || std::uniform_int_distribution<int>(0, 2)(random) == 0;
    if (!context.BeginBusyBracket()) {
      // Between rounds the context is idle, and an abort in idle changes
      // nothing: a refusal here is a fault.
      ++totals.notIdle;
      return;
    }
    if (scenario == Scenario::kAbortBeforeEntry) context.Abort();
    {
      std::lock_guard lock(planMutex);
      currentRound = round;
      abortPlanned = plannedAbort;
    }
    roundStarted.notify_all();

    for (int request = 0; request < requests; ++request) {
      size_t attempts = component.GetStartCallCount();
      context.RunRequest("Stress", std::to_string(round), &budget);
      if (component.GetStartCallCount() == attempts) ++totals.refusedRequests;
    }
    {
      // The planned abort has had its turn before the round closes.
      std::unique_lock lock(planMutex);
      roundStarted.wait(lock, [&] { return handledRound == round; });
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

  void RunPlannedAborts(unsigned seed) {
    std::mt19937 own(seed);
    int handled = -1;
    for (;;) {
      bool planned;
      {
        std::unique_lock lock(planMutex);
        roundStarted.wait(lock, [&] { return finished.load() || currentRound != handled; });
        if (finished) return;
        handled = currentRound;
        planned = abortPlanned;
      }
      if (planned) {
        Pause(own, 3000);
        context.Abort();
      }
      {
        std::lock_guard lock(planMutex);
        handledRound = handled;
      }
      roundStarted.notify_all();
    }
  }

  // A random moment: up to that many microseconds, or until the lane ends.
  // Only when things happen is random; no verdict depends on it.
  void Pause(std::mt19937& random, int mostMicroseconds) {
    std::unique_lock lock(planMutex);
    roundStarted.wait_for(lock, std::chrono::microseconds(std::uniform_int_distribution<int>(0, mostMicroseconds)(random)),
                          [this] { return finished.load(); });
  }

  void RunScatteredAborts(unsigned seed) {
    std::mt19937 own(seed);
    while (!finished) {
      Pause(own, 100000);
      context.Abort();
    }
  }

  void RunGateOpener(unsigned seed) {
    std::mt19937 own(seed);
    while (!finished) {
      Pause(own, 2000);
      component.OpenGates();
    }
  }

  // The component's own thread, reporting notifications whose callback may
  // abort while the lane's thread starts and cancels operations.
  void RunNotifications(unsigned seed) {
    std::mt19937 own(seed);
    while (!finished) {
      Pause(own, 5000);
      component.RaiseNotification(std::string(kTargetName1), false);
    }
  }

  std::mt19937 random;
  SimulatedComponent component;
  std::unique_ptr<host::ComponentTable> table;
  ContextSettings settings;
  EngineContext context{0, &settings, nullptr, std::string(kModeFirst)};
  EventSink sink;
  std::unique_ptr<host::SinkForwarder> forwarder;
  LaneTotals totals;
  std::atomic<Scenario> current{Scenario::kAtStart};
  std::atomic<bool> abortFromCallback{false};
  std::atomic<bool> cancelEventRaised{false};
  std::atomic<int> callbacks{0};

  std::mutex planMutex;
  std::condition_variable roundStarted;
  int currentRound = -1;
  int handledRound = -1;
  bool abortPlanned = false;
  std::atomic<bool> finished{false};
};

// Fails the run when no round has ended for a minute.
class Watchdog {
 public:
  explicit Watchdog(const std::vector<std::unique_ptr<Lane>>& lanes)
      : thread([this, &lanes] {
          std::unique_lock lock(mutex);
          long seen = -1;
          while (!stopped) {
            long now = gRoundsEnded.load();
            if (now == seen) {
              std::fprintf(stderr, "watchdog: no round ended for %d s after %ld rounds; scenarios now:", kLimitSeconds,
                           now);
              for (const auto& lane : lanes) std::fprintf(stderr, " [%s]", ScenarioName(lane->Current()));
              std::fprintf(stderr, "\n");
              std::abort();
            }
            seen = now;
            stop.wait_for(lock, std::chrono::seconds(kLimitSeconds), [this] { return stopped; });
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    stop.notify_all();
    thread.join();
  }

 private:
  static constexpr int kLimitSeconds = 60;
  std::mutex mutex;
  std::condition_variable stop;
  bool stopped = false;
  std::thread thread;
};

TEST(RequestStress, HostileComponentsHostsAndAbortsLeaveEveryRoundIdleAndClean) {
  const int rounds = RoundCount();
  std::vector<std::unique_ptr<Lane>> lanes;
  std::random_device seeds;
  for (int i = 0; i < kLanes; ++i) lanes.push_back(std::make_unique<Lane>(seeds(), i % 2 == 1));

  std::vector<LaneTotals> results(kLanes);
  {
    Watchdog watchdog(lanes);
    std::vector<std::thread> threads;
    for (int i = 0; i < kLanes; ++i) {
      int share = rounds / kLanes + (i < rounds % kLanes ? 1 : 0);
      threads.emplace_back([&, i, share] { results[i] = lanes[i]->Run(share, i); });
    }
    for (std::thread& thread : threads) thread.join();
  }

  LaneTotals sum;
  size_t starts = 0, cancels = 0, refusedCompletions = 0;
  for (int i = 0; i < kLanes; ++i) {
    sum.rounds += results[i].rounds;
    sum.refusedRequests += results[i].refusedRequests;
    sum.abortedRounds += results[i].abortedRounds;
    sum.lateDeliveries += results[i].lateDeliveries;
    sum.notIdle += results[i].notIdle;
    sum.leakedOperations += results[i].leakedOperations;
    sum.callbacks += results[i].callbacks;
    starts += lanes[i]->Starts();
    cancels += lanes[i]->Cancels();
    refusedCompletions += lanes[i]->Refused();
  }
  RecordProperty("rounds", sum.rounds);
  std::printf("rounds %d, operations %zu, cancels %zu, aborted rounds %d, refused requests %d, host callbacks %d, "
              "completions refused by a closed notifier %zu\n",
              sum.rounds, starts, cancels, sum.abortedRounds, sum.refusedRequests, sum.callbacks, refusedCompletions);

  EXPECT_EQ(sum.rounds, rounds);
  EXPECT_EQ(sum.notIdle, 0);
  EXPECT_EQ(sum.lateDeliveries, 0);
  EXPECT_EQ(sum.leakedOperations, 0);
  // Every scenario ran: those that abort by themselves always refuse or
  // cancel, whatever the other threads did.
  if (rounds >= kLanes * static_cast<int>(Scenario::kCount)) {
    EXPECT_GT(sum.abortedRounds, 0);
    EXPECT_GT(sum.refusedRequests, 0);
    EXPECT_GT(cancels, 0u);
    EXPECT_GT(sum.callbacks, 0);
  }
}

// A context destroyed at a random moment of a probe that runs on another
// thread, or by the host's callback on the probing thread itself while the
// component starts an operation: every round the probe returns, every
// started operation is released once, and no completion reaches a notifier
// after its request has gone (AddressSanitizer and ThreadSanitizer watch
// the rest). What is random is only the moment and the component's timing.
TEST(RequestStress, ADestroyAtAnyMomentOfAProbeLeavesNothingBehind) {
  const int rounds = std::max(RoundCount() / 10, 50);
  std::mt19937 random(std::random_device{}());
  const Timing timings[] = {Timing::AtStart(), Timing::Gated(), Timing::Never(), Timing::Unresponsive(),
                            Timing::Gated().CompletingInCancel()};
  int fromInside = 0;
  for (int round = 0; round < rounds; ++round) {
    SimulatedComponent component;
    component.SetDefaultTiming(timings[random() % std::size(timings)]);
    host::ComponentTable table(component, host::LinkedEngine());
    ContextSettings settings;
    // Its time runs free until the context goes, however far: the wait
    // that must end is the probe's, in real time.
    testing_support::ManualClock clock;
    clock.SetLimit(std::numeric_limits<uint64_t>::max(), "the probe of a context being destroyed");
    auto* context = new EngineContext(0, &settings, nullptr, std::string(kModeFirst));
    context->SetComponent(TableComponent::FromHandle(table.Get()));
    context->SetRequestTimeout(random() % 2 ? 0 : 20000);
    testing_support::WaitOn(clock, *context, component);

    const bool inside = random() % 3 == 0;
    EventSink sink;
    sink.SetCallback([](Component*, int32_t code, uintptr_t data) {
      if (code == kNotificationCode) EngineContext::Destroy(reinterpret_cast<EngineContext*>(data));
    });
    sink.SetUserData(reinterpret_cast<uintptr_t>(context));
    sink.SetEnabled(true);
    host::SinkForwarder forwarder(table, host::LinkedSinkHandle(sink));
    component.SetEventHandler(&forwarder);
    std::atomic<bool> started{false};
    component.SetStartHook(
        [&] {
          started = true;
          if (inside) component.RaiseNotification(std::string(kTargetName1), false);
        },
        true);

    std::thread prober([context] { context->ProbeFeatures(1); });
    if (inside) {
      ++fromInside;
    } else {
      ASSERT_TRUE(testing_support::WaitUntil([&] { return started.load(); }));
      for (int spin = static_cast<int>(random() % 2000); spin > 0; --spin) std::this_thread::yield();
      EngineContext::Destroy(context);
    }
    testing_support::JoinWithinLimit("the probe of a destroyed context", prober);
    component.SetEventHandler(nullptr);
    ASSERT_TRUE(component.WaitSettled(testing_support::kWaitLimit));
    ASSERT_EQ(component.GetStartCount(), component.GetReleaseCount()) << "round " << round;
    ASSERT_EQ(component.GetOutstandingCount(), 0u);
    ASSERT_EQ(component.GetRepeatedReleaseCount(), 0u);
    if (inside) {
      ASSERT_EQ(component.GetAcknowledgements().size(), 1u);
    }
  }
  EXPECT_GT(fromInside, 0);
}

}  // namespace
}  // namespace engine
