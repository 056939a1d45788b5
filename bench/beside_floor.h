// An operation timed beside its floor in the same iterations, so that a
// noisy machine slows both alike. The reported (manual) time is the
// operation's; the counters give the floor, the operation and the ratio
// operation / floor.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

// `untimed` runs after both in each iteration, outside every measurement
// (upkeep such as keeping a file from growing without bound).
struct NoUpkeep {
  void operator()() const {}
};

template <typename Operation, typename Floor, typename Upkeep = NoUpkeep>
void MeasureBesideFloor(benchmark::State& state, Operation&& operation, Floor&& floor, Upkeep&& untimed = {}) {
  using Clock = std::chrono::steady_clock;
  double operationSeconds = 0;
  double floorSeconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    operation();
    Clock::time_point middle = Clock::now();
    floor();
    Clock::time_point end = Clock::now();
    double spent = std::chrono::duration<double>(middle - start).count();
    state.SetIterationTime(spent);
    operationSeconds += spent;
    floorSeconds += std::chrono::duration<double>(end - middle).count();
    untimed();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["floor_us"] = floorSeconds / iterations * 1e6;
  state.counters["operation_us"] = operationSeconds / iterations * 1e6;
  state.counters["ratio"] = floorSeconds > 0 ? operationSeconds / floorSeconds : 0;
}

}  // namespace bench
