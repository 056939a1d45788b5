// What a handle costs: a context's accessors called through the library's
// C functions - each looks its handle up in the handle table, holds it for
// the call and lets it go - beside the same accessors called on an engine
// context directly (the floor), in the same iterations; a batch of calls
// per iteration, so that the clock's own cost stays out of the figure.
#include <benchmark/benchmark.h>

#include <string>

#include "beside_floor.h"
#include "engine/api/engine_api.h"
#include "engine/context/engine_context.h"

namespace {

constexpr int kBatch = 256;

void BM_ContextCallThroughHandle(benchmark::State& state) {
  EngineApiContext* handle = EngineContextCreate(1, nullptr, nullptr, ENGINE_MODE_PRIMARY);
  engine::EngineContext direct(1, nullptr, nullptr, std::string(engine::kModeFirst));
  bench::MeasureBesideFloor(
      state,
      [&] {
        for (int i = 0; i < kBatch; ++i) {
          EngineContextSetLevel(handle, static_cast<uint16_t>(i));
          benchmark::DoNotOptimize(EngineContextGetLevel(handle));
        }
      },
      [&] {
        for (int i = 0; i < kBatch; ++i) {
          direct.SetLevel(static_cast<uint16_t>(i));
          benchmark::DoNotOptimize(direct.GetLevel());
        }
      });
  state.counters["calls_per_iteration"] = 2 * kBatch;
  EngineContextDestroy(handle);
}
BENCHMARK(BM_ContextCallThroughHandle)->UseManualTime();

}  // namespace
