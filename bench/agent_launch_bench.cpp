// The whole /launch road on a copy of the sample machine (version step,
// printer search, driver data file, tool configuration, session user's
// token, profile and environment, the creation, the log) beside the bare
// process creation it ends in: the same program and command line started
// with a token and environment block obtained once. The sample's tool is
// replaced by one that ends at once, so that both measure starting it, not
// what it does.
#include "agent/launch/printer_tool_launcher.h"
#include "agent/launch/section_commands.h"
#include "agent/launch/session_launcher.h"
#include "agent/log/diagnostic_log.h"

#include <simwin/control.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

const std::filesystem::path kSampleMachine =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "examples" / "machine";
constexpr const char* kTool = "drives/c/Windows/System32/spool/drivers/x64/3/Status Monitor/statusmon.exe";
const std::u16string kCommandLine =
    u"\"c:\\windows\\system32\\spool\\drivers\\x64\\3\\Status Monitor\\statusmon.exe\" /printer \"Office Laser\" "
    u"/page status";

class BenchMachine {
 public:
  BenchMachine() {
    std::random_device seed;
    folder = std::filesystem::temp_directory_path() / ("pa-launch-bench-" + std::to_string(seed()));
    std::filesystem::copy(kSampleMachine, folder, std::filesystem::copy_options::recursive);
    std::ofstream(folder / kTool, std::ios::trunc) << "#!/bin/sh\nexit 0\n";
    simwin::UseMachine(folder);
    gDiagnosticLog.BuildLogFilePath();
  }
  ~BenchMachine() {
    simwin::UseMachine({});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // The journal and the log grow with every creation; both roads pay for
  // their own lines, neither for an ever longer file.
  void TrimWhenLarge(benchmark::State& state) {
    if (state.iterations() % 256 != 0) return;
    state.PauseTiming();
    std::ofstream(folder / "journal.jsonl", std::ios::trunc);
    std::ofstream(folder / "drives/c/ProgramData/PrintAgent/events.log", std::ios::trunc);
    state.ResumeTiming();
  }

  std::filesystem::path folder;
};

BenchMachine& Machine() {
  static BenchMachine machine;
  return machine;
}

void BM_BareProcessCreation(benchmark::State& state) {
  BenchMachine& machine = Machine();
  HANDLE token = nullptr;
  LPVOID environment = nullptr;
  if (!WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token) || !CreateEnvironmentBlock(&environment, token, TRUE)) {
    state.SkipWithError("the sample machine's console user is not reachable");
    return;
  }
  for (auto _ : state) {
    std::u16string commandLine = kCommandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = const_cast<LPWSTR>(kLaunchDesktop);
    PROCESS_INFORMATION process{};
    if (!CreateProcessAsUserW(token, nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                              environment, nullptr, &startup, &process)) {
      state.SkipWithError("creation failed");
      break;
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    machine.TrimWhenLarge(state);
  }
  DestroyEnvironmentBlock(environment);
  CloseHandle(token);
}
BENCHMARK(BM_BareProcessCreation)->Unit(benchmark::kMicrosecond);

void BM_LaunchInUserSession(benchmark::State& state) {
  BenchMachine& machine = Machine();
  WideString program(TEXT("c:\\windows\\system32\\spool\\drivers\\x64\\3\\Status Monitor\\statusmon.exe"));
  WideString arguments(TEXT("/printer \"Office Laser\" /page status"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(LaunchInUserSession(1, program, arguments, 0, 0));
    machine.TrimWhenLarge(state);
  }
}
BENCHMARK(BM_LaunchInUserSession)->Unit(benchmark::kMicrosecond);

void BM_LaunchRoad(benchmark::State& state) {
  BenchMachine& machine = Machine();
  for (auto _ : state) {
    benchmark::DoNotOptimize(PrinterToolLauncher().Run(TEXT("KEY-1"), TEXT("Status")));
    machine.TrimWhenLarge(state);
  }
  if (simwin::TotalOutstanding() != 0) state.SkipWithError("resources left held");
}
BENCHMARK(BM_LaunchRoad)->Unit(benchmark::kMicrosecond);

// The same road with logging off (no log file), as the agent mostly runs:
// what is left is the platform calls.
void BM_LaunchRoadLogOff(benchmark::State& state) {
  BenchMachine& machine = Machine();
  std::filesystem::path log = machine.folder / "drives/c/ProgramData/PrintAgent/events.log";
  std::filesystem::remove(log);
  gDiagnosticLog.BuildLogFilePath();
  for (auto _ : state) {
    benchmark::DoNotOptimize(PrinterToolLauncher().Run(TEXT("KEY-1"), TEXT("Status")));
    machine.TrimWhenLarge(state);
  }
  std::ofstream(log, std::ios::trunc);
  gDiagnosticLog.BuildLogFilePath();
}
BENCHMARK(BM_LaunchRoadLogOff)->Unit(benchmark::kMicrosecond);

// The module command run beside its floor: one instance created, one command
// submitted and released in an apartment.
void BM_BareSectionSubmit(benchmark::State& state) {
  BenchMachine& machine = Machine();
  for (auto _ : state) {
    ComApartment apartment;
    SectionCommandInstance instance = CreateSectionCommandInstance();
    SubmitSectionCommand(instance.Get(), TEXT("Demo refresh printers"));
    machine.TrimWhenLarge(state);
  }
}
BENCHMARK(BM_BareSectionSubmit)->Unit(benchmark::kMicrosecond);

void BM_ModuleSectionCommands(benchmark::State& state) {
  BenchMachine& machine = Machine();
  for (auto _ : state) {
    RunModuleSectionCommands(TEXT("Demo"), TEXT("agent-commands.ini"));
    machine.TrimWhenLarge(state);
  }
}
BENCHMARK(BM_ModuleSectionCommands)->Unit(benchmark::kMicrosecond);

}  // namespace
