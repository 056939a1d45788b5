// Component requests: a request whose completion is already there, beside
// its floor (the options, the notifier and the component calls alone) in
// the same iterations (beside_floor.h), and the lag between a completion
// and the end of the wait, which the 10 ms poll bounds. The requests reach
// SimulatedComponent as a host's component is reached, through the C
// component table (the engine's adapter and the host's);
// BM_RunRequestCompletedDirect is the same request without it. The floor
// calls the component directly either way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "beside_floor.h"
#include "engine/api/component_table.h"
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
class RequestFloor {
 public:
  RequestFloor() {
    component.SetRecording(false);
    component.SetDefaultTiming(Timing::AtStart());
  }
  void Once() {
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

 private:
  SimulatedComponent component;
  const std::string separator{kOptionSeparator};
  const std::string names[4] = {std::string(kTargetName1) + separator + std::string(kOptionKeyA),
                                std::string(kTargetName1) + separator + std::string(kOptionKeyB),
                                std::string(kTargetName2) + separator + std::string(kOptionKeyA),
                                std::string(kTargetName2) + separator + std::string(kOptionKeyB)};
  const std::string name{"Probe"}, argument{"argument"};
};

void BM_RequestFloor(benchmark::State& state) {
  RequestFloor floor;
  for (auto _ : state) floor.Once();
}
BENCHMARK(BM_RequestFloor);

// RunRequest on a context with that component, whose completion is there
// at once, beside the floor.
template <typename Floor>
void MeasureRequest(benchmark::State& state, Component* component, Floor&& floor) {
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  context.SetComponent(component);
  // Outside the bracket every request would be refused, and the figure
  // would be of the refusal.
  if (!context.BeginBusyBracket()) {
    state.SkipWithError("the context refused the busy bracket");
    return;
  }
  const std::string name("Probe"), argument("argument");
  bench::MeasureBesideFloor(
      state,
      [&] {
        uint32_t budget = 20000;
        context.RunRequest(name, argument, &budget);
        benchmark::DoNotOptimize(budget);
      },
      floor);
  context.EndBusyBracket();
  if (context.GetLastError() != 0) state.SkipWithError("the request failed");
}

void RunRequestCompleted(benchmark::State& state, bool throughTable) {
  SimulatedComponent component;
  component.SetRecording(false);
  component.SetDefaultTiming(Timing::AtStart());
  host::ComponentTable table(component, host::LinkedEngine());
  RequestFloor floor;
  MeasureRequest(state,
                 throughTable ? static_cast<Component*>(TableComponent::FromHandle(table.Get())) : &component,
                 [&] { floor.Once(); });
}
void BM_RunRequestCompleted(benchmark::State& state) { RunRequestCompleted(state, true); }
BENCHMARK(BM_RunRequestCompleted)->UseManualTime();
void BM_RunRequestCompletedDirect(benchmark::State& state) { RunRequestCompleted(state, false); }
BENCHMARK(BM_RunRequestCompletedDirect)->UseManualTime();

// A component as small as a C host writes one: every operation completes
// inside its start; nothing else is asked of it here.
struct PlainComponent {
  int operation = 0;

  static int32_t Start(void* self, const char*, const char*, EngineApiNotifier* notifier, const EngineApiOption*,
                       uint32_t, void** operation) {
    *operation = &static_cast<PlainComponent*>(self)->operation;
    // The floor below completes its notifier itself.
    if (notifier) CompleteThroughNotifier(notifier, 0, 0);
    return ENGINE_COMPONENT_OK;
  }
  static int32_t Done(void*, void*) { return ENGINE_COMPONENT_OK; }
  static int32_t NoContainer(void*, void** container) {
    *container = nullptr;
    return ENGINE_COMPONENT_OK;
  }
  static int32_t Unused(void*) { return ENGINE_COMPONENT_UNSUPPORTED_REQUEST; }

  static constexpr EngineApiComponentTable kTable = {
      sizeof(EngineApiComponentTable),
      &Start,
      &Done,
      &Done,
      &NoContainer,
      [](void*, void*, const char*, int32_t, void**) { return Unused(nullptr); },
      [](void*, void*, int32_t*) { return Unused(nullptr); },
      [](void*, void*, EngineApiText*) { return Unused(nullptr); },
      [](void*, void*, EngineApiText*) { return Unused(nullptr); },
      [](void*, void*, EngineApiText*) { return Unused(nullptr); },
      [](void*, void*, int32_t) { return Unused(nullptr); },
      [](void*, int32_t*, EngineApiText*) { return Unused(nullptr); },
      [](void*, const char*, int32_t) { return Unused(nullptr); },
      [](void*, EngineApiText*) { return Unused(nullptr); },
      [](void*, EngineApiText*) { return Unused(nullptr); },
      [](void*, uint32_t) { return Unused(nullptr); },
      nullptr,
  };
};

// The request through the engine's adapter to a C component, beside the
// floor of every request: the same four properties, a notifier with its
// callback, and the component's calls alone (the start, with the options as
// C, the close and the release). What the adapter and the wait cost.
void BM_RunRequestCompletedPlainTable(benchmark::State& state) {
  PlainComponent plain;
  std::unique_ptr<TableComponent> component = TableComponent::Create(&PlainComponent::kTable, &plain);
  const std::string name("Probe"), argument("argument");
  MeasureRequest(state, component.get(), [&] {
    auto properties = std::make_unique<RequestOptions>();
    properties->FindProperty(ENGINE_OPTION_RENDER_STAGE)->SetNumberA(10000);
    properties->FindProperty(ENGINE_OPTION_RENDER_COUNT)->SetNumberB(2);
    properties->FindProperty(ENGINE_OPTION_DELIVER_STAGE)->SetNumberA(10000);
    properties->FindProperty(ENGINE_OPTION_DELIVER_COUNT)->SetNumberB(2);
    const EngineApiOption options[4] = {{ENGINE_OPTION_RENDER_STAGE, 10000, 0, 1, 0},
                                        {ENGINE_OPTION_RENDER_COUNT, 0, 2, 0, 1},
                                        {ENGINE_OPTION_DELIVER_STAGE, 10000, 0, 1, 0},
                                        {ENGINE_OPTION_DELIVER_COUNT, 0, 2, 0, 1}};
    auto notifier = std::make_unique<CompletionNotifier>();
    std::atomic<bool> done{false};
    notifier->SetCallback(&NoteDone, &done);
    void* operation = nullptr;
    PlainComponent::kTable.startOperation(&plain, name.c_str(), argument.c_str(), nullptr, options, 4, &operation);
    notifier->Complete(0, 0);
    benchmark::DoNotOptimize(done.load());
    notifier->Close(0);
    PlainComponent::kTable.releaseOperation(&plain, operation);
    benchmark::DoNotOptimize(properties.get());
  });
}
BENCHMARK(BM_RunRequestCompletedPlainTable)->UseManualTime();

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
  if (!context.BeginBusyBracket()) {
    state.SkipWithError("the context refused the busy bracket");
    return;
  }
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
