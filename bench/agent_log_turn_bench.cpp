// /cmds over a tool configuration of 200 sections, as one run of the agent,
// while something the log once waited for is held, beside the same run
// while nothing is held, in the same iterations:
// - another account holds the machine-wide mutex that was the agents' turn
//   (it once cost every entry 80 ms): the ratio stays near 1;
// - another program holds the log file open for writing: the run waits
//   for it once, not once per entry, so the ratio is that one wait over
//   the run's own time.
#include "agent/launch/section_commands.h"
#include "agent/log/diagnostic_log.h"

#include <simwin/control.h>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace {

const std::filesystem::path kSampleMachine =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "examples" / "machine";
constexpr const char* kToolConfig = "drives/c/Windows/System32/spool/drivers/x64/3/tools/exlaser-tools.ini";
constexpr const char* kLog = "drives/c/ProgramData/PrintAgent/events.log";
constexpr int kSections = 200;

class CmdsMachine {
 public:
  CmdsMachine() {
    std::random_device seed;
    folder = std::filesystem::temp_directory_path() / ("pa-log-turn-bench-" + std::to_string(seed()));
    std::filesystem::copy(kSampleMachine, folder, std::filesystem::copy_options::recursive);
    std::ofstream config(folder / kToolConfig, std::ios::trunc);
    for (int section = 0; section < kSections; ++section)
      config << "[Section" << section << "]\nCmd=report item " << section << "\n\n";
    config.close();
    simwin::UseMachine(folder);
    gDiagnosticLog.BuildLogFilePath();
  }
  ~CmdsMachine() {
    simwin::UseMachine({});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // The log and the journal grow with every run; each run pays for its own
  // lines, not for an ever longer file.
  void Trim() const {
    std::ofstream(folder / "journal.jsonl", std::ios::trunc);
    std::ofstream(folder / kLog, std::ios::trunc);
  }

  std::filesystem::path folder;
};

CmdsMachine& Machine() {
  static CmdsMachine machine;
  return machine;
}

// One /cmds run of the agent.
void CmdsRun() {
  LogRun run(gDiagnosticLog);
  RunPrinterSectionCommands(TEXT("Office Laser"));
}

// Times the run while `hold` holds, beside the run after `release`, in the
// same iterations; holding and releasing are not timed.
void MeasureHeldBesideUnheld(benchmark::State& state, const std::function<void()>& hold,
                             const std::function<void()>& release) {
  CmdsMachine& machine = Machine();
  using Clock = std::chrono::steady_clock;
  double heldSeconds = 0, unheldSeconds = 0;
  for (auto _ : state) {
    hold();
    Clock::time_point start = Clock::now();
    CmdsRun();
    Clock::time_point middle = Clock::now();
    release();
    Clock::time_point floorStart = Clock::now();
    CmdsRun();
    Clock::time_point end = Clock::now();
    double held = std::chrono::duration<double>(middle - start).count();
    state.SetIterationTime(held);
    heldSeconds += held;
    unheldSeconds += std::chrono::duration<double>(end - floorStart).count();
    machine.Trim();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["floor_us"] = unheldSeconds / iterations * 1e6;
  state.counters["operation_us"] = heldSeconds / iterations * 1e6;
  state.counters["ratio"] = unheldSeconds > 0 ? heldSeconds / unheldSeconds : 0;
}

// A process of another account that makes and holds the machine-wide
// mutex on request, and lets go of it on request.
class OtherAccountHolder {
 public:
  OtherAccountHolder() {
    if (::pipe(orders_) != 0 || ::pipe(answers_) != 0) return;
    child_ = ::fork();
    if (child_ != 0) return;
    ::setenv("SIMWIN_ACCOUNT", "alice", 1);
    HANDLE held = nullptr;
    char order = 0;
    while (::read(orders_[0], &order, 1) == 1 && order != 'q') {
      if (order == 'h') {
        held = CreateMutexW(nullptr, TRUE, kLogMachineTurnName);
      } else if (held) {
        ReleaseMutex(held);
        CloseHandle(held);
        held = nullptr;
      }
      if (::write(answers_[1], held ? "y" : "n", 1) != 1) break;
    }
    ::_exit(0);
  }
  ~OtherAccountHolder() {
    if (child_ <= 0) return;
    Tell('q');
    int status = 0;
    ::waitpid(child_, &status, 0);
  }
  OtherAccountHolder(const OtherAccountHolder&) = delete;
  OtherAccountHolder& operator=(const OtherAccountHolder&) = delete;

  bool Hold() { return Tell('h') == 'y'; }
  void Release() { Tell('r'); }

 private:
  char Tell(char order) {
    char answer = 0;
    if (::write(orders_[1], &order, 1) != 1 || order == 'q' || ::read(answers_[0], &answer, 1) != 1) return 0;
    return answer;
  }

  int orders_[2] = {-1, -1};
  int answers_[2] = {-1, -1};
  pid_t child_ = -1;
};

void BM_CmdsWhileAnotherAccountHoldsTheMachineWideTurn(benchmark::State& state) {
  Machine();
  OtherAccountHolder holder;
  bool held = true;
  MeasureHeldBesideUnheld(
      state, [&] { held = holder.Hold() && held; }, [&] { holder.Release(); });
  if (!held) state.SkipWithError("the other account could not hold the mutex");
}
BENCHMARK(BM_CmdsWhileAnotherAccountHoldsTheMachineWideTurn)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CmdsWhileAnotherProgramHoldsTheLogFile(benchmark::State& state) {
  Machine();
  HANDLE file = INVALID_HANDLE_VALUE;
  MeasureHeldBesideUnheld(
      state,
      [&] {
        file = CreateFileW(gDiagnosticLog.LogFilePath().CStr(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      },
      [&] {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
      });
}
BENCHMARK(BM_CmdsWhileAnotherProgramHoldsTheLogFile)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
