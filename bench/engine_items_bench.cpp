// Per-item calls against the number of items: every item of a context
// asked once (its time-out, then a value set), with n items and with 4n in
// the same iterations (beside_floor.h, n as the floor), so that ratio_4x_1x
// is how the cost of one call grows times four: 4 for calls that cost the
// same whatever the number of items, 16 for calls that walk the list. At
// most 5 is the bound (within_bound).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "beside_floor.h"
#include "engine/context/engine_context.h"

namespace engine {
namespace {

constexpr double kBound = 5;

std::unique_ptr<EngineContext> ContextWithItems(int32_t count) {
  auto context = std::make_unique<EngineContext>(0, nullptr, nullptr, std::string(kModeFirst));
  for (int32_t id = 1; id <= count; ++id) context->AddItem(id, false);
  // One identifier added twice: the first stays the one reached.
  context->AddItem(1, true);
  return context;
}

// One call of each kind for every item of the context.
void CallEveryItem(EngineContext& context, int32_t count) {
  uint64_t sum = 0;
  for (int32_t id = 1; id <= count; ++id) {
    sum += context.GetItemTimeout(id);
    context.SetTransferValue1(id, static_cast<uint32_t>(id));
  }
  benchmark::DoNotOptimize(sum);
}

void BM_PerItemCalls(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  std::unique_ptr<EngineContext> one = ContextWithItems(count);
  std::unique_ptr<EngineContext> four = ContextWithItems(4 * count);
  const double ratio = bench::MeasureFourBesideOne(
      state, [&] { CallEveryItem(*four, 4 * count); }, [&] { CallEveryItem(*one, count); });
  state.counters["items_1x"] = static_cast<double>(count);
  state.counters["within_bound"] = ratio <= kBound ? 1 : 0;
}
BENCHMARK(BM_PerItemCalls)->Arg(25000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace engine
