// An operation timed beside its floor in the same iterations, so that a
// noisy machine slows both alike. The reported (manual) time is the
// operation's; the counters give the floor, the operation and the ratio
// operation / floor.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace bench {

// `untimed` runs after both in each iteration, outside every measurement
// (upkeep such as keeping a file from growing without bound).
struct NoUpkeep {
  void operator()() const {}
};

// No second floor.
struct NoFloor {
  void operator()() const {}
};

// With a second floor (`second`, named `secondName`), timed in the same
// iterations too: ratio stays the operation against the first floor, and
// ratio_with_<secondName> is the operation against both floors together.
template <typename Operation, typename Floor, typename Second, typename Upkeep = NoUpkeep>
void MeasureBesideFloors(benchmark::State& state, Operation&& operation, Floor&& floor, Second&& second,
                         const std::string& secondName, Upkeep&& untimed = {}) {
  using Clock = std::chrono::steady_clock;
  double operationSeconds = 0;
  double floorSeconds = 0;
  double secondSeconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    operation();
    Clock::time_point middle = Clock::now();
    floor();
    Clock::time_point end = Clock::now();
    second();
    Clock::time_point after = Clock::now();
    double spent = std::chrono::duration<double>(middle - start).count();
    state.SetIterationTime(spent);
    operationSeconds += spent;
    floorSeconds += std::chrono::duration<double>(end - middle).count();
    secondSeconds += std::chrono::duration<double>(after - end).count();
    untimed();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["floor_us"] = floorSeconds / iterations * 1e6;
  state.counters["operation_us"] = operationSeconds / iterations * 1e6;
  state.counters["ratio"] = floorSeconds > 0 ? operationSeconds / floorSeconds : 0;
  if (!secondName.empty()) {
    state.counters[secondName + "_us"] = secondSeconds / iterations * 1e6;
    state.counters["ratio_with_" + secondName] =
        floorSeconds + secondSeconds > 0 ? operationSeconds / (floorSeconds + secondSeconds) : 0;
  }
}

template <typename Operation, typename Floor, typename Upkeep = NoUpkeep>
void MeasureBesideFloor(benchmark::State& state, Operation&& operation, Floor&& floor, Upkeep&& untimed = {}) {
  MeasureBesideFloors(state, operation, floor, NoFloor{}, std::string(), untimed);
}

// One operation on an input (`one`) and on one four times as large
// (`four`), in the same iterations, the 1x input as the floor: the counters
// us_1x, us_4x and ratio_4x_1x, the growth of the time (4 for linear cost,
// 16 for quadratic), which is returned.
template <typename Four, typename One, typename Upkeep = NoUpkeep>
double MeasureFourBesideOne(benchmark::State& state, Four&& four, One&& one, Upkeep&& untimed = {}) {
  MeasureBesideFloor(state, four, one, untimed);
  const double ratio = state.counters["ratio"];
  state.counters["us_1x"] = state.counters["floor_us"];
  state.counters["us_4x"] = state.counters["operation_us"];
  for (const char* name : {"ratio", "floor_us", "operation_us"}) state.counters.erase(name);
  state.counters["ratio_4x_1x"] = ratio;
  return ratio;
}

}  // namespace bench
