// The log's cost per entry beside its floor: a bare open-append-close of
// the same file through the same platform calls, in the same run. An entry
// costs more than the floor by its checks that the file is the plain log
// file (its attributes, link count and final path). A hex dump of 4 KiB is
// measured too.
#include "agent/log/hex_dump.h"

#include "beside_floor.h"
#include "temp_machine.h"

#include <benchmark/benchmark.h>

#include <vector>

using testing_support::TempMachine;

namespace {

TempMachine& Machine() {
  static TempMachine machine;
  static bool ready = [] {
    machine.EnableLog();
    return true;
  }();
  (void)ready;
  return machine;
}

// Every 4096 writes: the state's own count is not kept up while the loop
// runs, so it cannot tell.
void TruncateWhenLarge() {
  static unsigned writes = 0;
  if (++writes % 4096 == 0) Machine().ClearLog();
}

// The floor: the same file opened for append with the same sharing, one
// text written, closed.
void BareOpenAppendClose(const WideString& path) {
  FILE* stream = _wfsopen(path.CStr(), kLogOpenMode, _SH_DENYWR);
  std::fputs("[12345] bare entry of a typical length 42\n", stream);
  fclose(stream);
}

void BM_BareOpenAppendClose(benchmark::State& state) {
  Machine();
  WideString path = gDiagnosticLog.LogFilePath();
  for (auto _ : state) {
    BareOpenAppendClose(path);
    TruncateWhenLarge();
  }
}
BENCHMARK(BM_BareOpenAppendClose);

// A log entry, with every check of the file that it makes, beside the
// floor.
void BM_LogEntry(benchmark::State& state) {
  Machine();
  WideString path = gDiagnosticLog.LogFilePath();
  bench::MeasureBesideFloor(
      state, [] { gDiagnosticLog.WriteFormatted(TEXT("entry of a typical length %d\n"), 42); },
      [&] { BareOpenAppendClose(path); }, TruncateWhenLarge);
}
BENCHMARK(BM_LogEntry)->UseManualTime();

void BM_LogOff(benchmark::State& state) {
  std::filesystem::path file = Machine().Host(TempMachine::kLogPath);
  std::filesystem::remove(file);
  Machine().RebuildLog();  // no log file: logging is off
  for (auto _ : state) gDiagnosticLog.WriteFormatted(TEXT("dropped %d\n"), 42);
  Machine().EnableLog();
}
BENCHMARK(BM_LogOff);

void BM_HexDump4KiB(benchmark::State& state) {
  Machine();
  std::vector<unsigned char> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  for (auto _ : state) {
    HexDump(gDiagnosticLog, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    Machine().ClearLog();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_HexDump4KiB)->Unit(benchmark::kMillisecond);

}  // namespace
