// How the section command road grows with its configuration file: each case
// runs a file and one four times as large in the same iterations
// (beside_floor.h, the 1x file as the floor), so that ratio_4x_1x is the
// growth of the time - 4 for linear cost, 16 for quadratic; at most 5 is the
// bound, and within_bounds is 1 when it holds.
// - LongCommand: the command of one section whose Cmd value is 1 MiB or
//   4 MiB long (the value read grows its buffer until the value fits).
// - ManySections: every section's command of a file of 10,000 or 40,000
//   sections, as /modcmds builds them (the list, then one read a section).
// - CheckManySections: agent-check --file over the same files (the road
//   above, and the check's own look at every line).
// Argument 0 reads files that stay as they are (simwin keeps them parsed);
// 1 changes both files before each iteration, outside the timing, so that
// every iteration parses them again, as a fresh agent run does.
// A program of its own: it pins the C library's allocator to one regime
// for the whole program. By default the allocator hands blocks past a
// threshold that it moves as it goes straight to the kernel, and gives the
// heap's top back when much of it is free; a block of the 4x file then
// comes as fresh pages, each faulted in, and one of the 1x file does not,
// a step of the allocator that would show as growth of the road's own.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simwin/control.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "agent/check/checks.h"
#include "agent/launch/section_commands.h"
#include "agent/log/diagnostic_log.h"
#include "agent/printers/tool_config.h"
#include "beside_floor.h"
#include "temp_machine.h"

using testing_support::TempMachine;

namespace {

constexpr double kTimeBound = 5;

// Every block from the heap, which keeps what is freed.
void PinAllocator() {
  static const bool pinned = [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
  }();
  (void)pinned;
}

TempMachine& Machine() {
  PinAllocator();
  static std::unique_ptr<TempMachine> machine;
  if (!machine)
    machine = std::make_unique<TempMachine>(
        nlohmann::json{{"modulePath", "C:\\Agent\\agent.exe"}, {"comClasses", {"SectionCommandComponent"}}});
  // Other benchmarks of the program use machines of their own.
  simwin::UseMachine(machine->Folder());
  gDiagnosticLog.BuildLogFilePath();  // the log stays off: its file does not exist
  return *machine;
}

std::string LongCommandFile(size_t units) {
  return "[Before]\r\nCmd=short\r\n[Long]\r\nCmd=" + std::string(units, 'c') + "\r\n[After]\r\nCmd=short\r\n";
}

std::string ManySectionsFile(int sections) {
  std::string text;
  for (int s = 0; s < sections; ++s)
    text += "[Section" + std::to_string(s) + "]\r\nCmd=command " + std::to_string(s) + "\r\n";
  return text;
}

// Rewrites the file with the same bytes: a change that simwin must see.
void Touch(const std::string& windowsPath, const std::string& bytes) {
  std::ofstream(simwin::HostPath(std::u16string(windowsPath.begin(), windowsPath.end())),
                std::ios::binary | std::ios::trunc)
      << bytes;
}

void MeasureScaling(benchmark::State& state, const std::function<bool(const std::string& file)>& run,
                    const std::string& oneText, const std::string& fourText) {
  TempMachine& machine = Machine();
  machine.WriteFile("C:\\Agent\\one.ini", oneText);
  machine.WriteFile("C:\\Agent\\four.ini", fourText);
  if (!run("one.ini") || !run("four.ini")) {
    state.SkipWithError("the road does not give the expected commands");
    return;
  }
  const bool changeEachTime = state.range(0) != 0;
  const double ratio = bench::MeasureFourBesideOne(
      state, [&] { benchmark::DoNotOptimize(run("four.ini")); }, [&] { benchmark::DoNotOptimize(run("one.ini")); },
      [&] {
        if (!changeEachTime) return;
        Touch("C:\\Agent\\one.ini", oneText);
        Touch("C:\\Agent\\four.ini", fourText);
      });
  state.counters["within_bounds"] = ratio <= kTimeBound ? 1 : 0;
  if (simwin::TotalOutstanding() != 0) state.SkipWithError("resources left held");
}

void BM_LongCommand(benchmark::State& state) {
  constexpr size_t kUnits = 1 << 20;
  MeasureScaling(
      state,
      [](const std::string& file) {
        ConfigSource source = ConfigSource::ForModuleFile(WideString::FromUtf8("name"), WideString::FromUtf8(file));
        WideString command = source.BuildSectionCommand(WideString::FromUtf8("Long"), WideString(), 1);
        return command.Length() > static_cast<int>(kUnits);
      },
      LongCommandFile(kUnits), LongCommandFile(4 * kUnits));
}
BENCHMARK(BM_LongCommand)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kSections = 10000;

// `commands` gives the number of commands that the road builds from a file.
void MeasureSections(benchmark::State& state, const std::function<int(const WideString& file)>& commands) {
  MeasureScaling(
      state,
      [&](const std::string& file) {
        return commands(WideString::FromUtf8(file)) == (file == "one.ini" ? kSections : 4 * kSections);
      },
      ManySectionsFile(kSections), ManySectionsFile(4 * kSections));
}

void BM_ManySections(benchmark::State& state) {
  MeasureSections(state, [](const WideString& file) {
    int commands = 0;
    ForEachSectionCommand(ModuleSectionCommandRoad(WideString::FromUtf8("name"), file),
                          [&](const WideString&, const WideString& command) { commands += !command.IsEmpty(); });
    return commands;
  });
}
BENCHMARK(BM_ManySections)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CheckManySections(benchmark::State& state) {
  MeasureSections(state, [](const WideString& file) {
    return check::CheckModuleCommands(WideString::FromUtf8("name"), file).CommandsHandedOn();
  });
}
BENCHMARK(BM_CheckManySections)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
