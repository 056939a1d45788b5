// Component requests: a request whose completion is already there, beside
// its floor (the options, the notifier and the component calls alone), and
// the lag between a completion and the end of the wait, which the 10 ms poll
// bounds. The requests reach SimulatedComponent as a host's component is
// reached, through the C component table (the engine's adapter and the
// host's); BM_RunRequestCompletedDirect is the same request without it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/context/component_table.h"
#include "engine/context/engine_context.h"
#include "host/component_table.h"
#include "host/linked_engine.h"
#include "host/simulated_component.h"
#include "platform/win32.h"

namespace engine {
namespace {

using Timing = SimulatedComponent::Timing;

void NoteDone(uint32_t, uint32_t, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

// What a request does besides waiting: the same four properties, a notifier
// with its callback, the start, the close and the release.
void BM_RequestFloor(benchmark::State& state) {
  SimulatedComponent component;
  component.SetRecording(false);
  component.SetDefaultTiming(Timing::AtStart());
  const std::string separator(kOptionSeparator);
  const std::string names[4] = {std::string(kTargetName1) + separator + std::string(kOptionKeyA),
                                std::string(kTargetName1) + separator + std::string(kOptionKeyB),
                                std::string(kTargetName2) + separator + std::string(kOptionKeyA),
                                std::string(kTargetName2) + separator + std::string(kOptionKeyB)};
  const std::string name("Probe"), argument("argument");
  for (auto _ : state) {
    auto options = std::make_unique<RequestOptions>();
    options->FindProperty(names[0])->SetNumberA(10000);
    options->FindProperty(names[1])->SetNumberB(2);
    options->FindProperty(names[2])->SetNumberA(10000);
    options->FindProperty(names[3])->SetNumberB(2);
    auto notifier = std::make_unique<CompletionNotifier>();
    std::atomic<bool> done{false};
    notifier->SetCallback(&NoteDone, &done);
    PendingOperation* handle = component.StartOperation(name, argument, notifier.get(), 0, 0, options.get(), 0, 0);
    benchmark::DoNotOptimize(done.load());
    notifier->Close(0);
    handle->Release();
  }
}
BENCHMARK(BM_RequestFloor);

void RunRequestCompleted(benchmark::State& state, bool throughTable) {
  SimulatedComponent component;
  component.SetRecording(false);
  component.SetDefaultTiming(Timing::AtStart());
  host::ComponentTable table(component, host::LinkedEngine());
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  context.SetComponent(throughTable ? static_cast<Component*>(TableComponent::FromHandle(table.Get())) : &component);
  context.BeginBusyBracket();
  const std::string name("Probe"), argument("argument");
  for (auto _ : state) {
    uint32_t budget = 20000;
    context.RunRequest(name, argument, &budget);
    benchmark::DoNotOptimize(budget);
  }
  context.EndBusyBracket();
  if (context.GetLastError() != 0) state.SkipWithError("the request failed");
}
void BM_RunRequestCompleted(benchmark::State& state) { RunRequestCompleted(state, true); }
BENCHMARK(BM_RunRequestCompleted);
void BM_RunRequestCompletedDirect(benchmark::State& state) { RunRequestCompleted(state, false); }
BENCHMARK(BM_RunRequestCompletedDirect);

// Manual time: each iteration's time is the lag from the completion to the
// return of RunRequest. The counters give the percentiles in milliseconds
// and the bound, one poll period plus 1 ms.
void BM_CompletionLag(benchmark::State& state) {
  const auto delayMs = static_cast<uint32_t>(state.range(0));
  SimulatedComponent component;
  component.SetRecording(false);
  component.SetDefaultTiming(Timing::After(delayMs));
  host::ComponentTable table(component, host::LinkedEngine());
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  context.SetComponent(TableComponent::FromHandle(table.Get()));
  context.BeginBusyBracket();
  std::vector<double> lags;
  const std::string name("Probe"), argument("argument");
  for (auto _ : state) {
    uint32_t budget = 20000;
    context.RunRequest(name, argument, &budget);
    auto ended = std::chrono::steady_clock::now();
    std::chrono::duration<double> lag = ended - component.GetLastDeliveryTime();
    state.SetIterationTime(lag.count());
    lags.push_back(lag.count() * 1000.0);
  }
  context.EndBusyBracket();
  std::sort(lags.begin(), lags.end());
  auto percentile = [&](double p) {
    size_t index = static_cast<size_t>(p * static_cast<double>(lags.size() - 1) + 0.5);
    return lags[std::min(index, lags.size() - 1)];
  };
  double bound = kPollIntervalMs + 1.0;
  state.counters["lag_p50_ms"] = percentile(0.50);
  state.counters["lag_p99_ms"] = percentile(0.99);
  state.counters["lag_max_ms"] = lags.back();
  state.counters["bound_ms"] = bound;
  state.counters["p99_within_bound"] = percentile(0.99) <= bound ? 1 : 0;
}
// The floor of the lag: how long the platform's Sleep of one poll period
// really takes on this machine, in the same run.
void BM_PollSleep(benchmark::State& state) {
  std::vector<double> lengths;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    Sleep(kPollIntervalMs);
    std::chrono::duration<double> length = std::chrono::steady_clock::now() - started;
    state.SetIterationTime(length.count());
    lengths.push_back(length.count() * 1000.0);
  }
  std::sort(lengths.begin(), lengths.end());
  state.counters["sleep_p50_ms"] = lengths[lengths.size() / 2];
  state.counters["sleep_p99_ms"] = lengths[static_cast<size_t>(0.99 * static_cast<double>(lengths.size() - 1) + 0.5)];
  state.counters["sleep_max_ms"] = lengths.back();
}
BENCHMARK(BM_PollSleep)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CompletionLag)->Arg(1)->Arg(5)->Arg(20)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace engine
