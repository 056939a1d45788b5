// The printer search over machines of 10, 100 and 1000 printers (it should
// grow linearly: every printer is opened and its key read once), and one
// initialisation-file read beside a bare read of the same file's bytes.
#include "agent/log/diagnostic_log.h"
#include "agent/printers/printer_queries.h"
#include "agent/printers/tool_config.h"

#include "temp_machine.h"

#include <simwin/control.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

using testing_support::TempMachine;

namespace {

std::string PrinterName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "Printer %04d", index);
  return name;
}

// A machine whose printers all carry a key, so that the search reads every
// one of them before it finds the last.
TempMachine& MachineWith(int printers) {
  static std::map<int, std::unique_ptr<TempMachine>> machines;
  auto& machine = machines[printers];
  if (!machine) {
    nlohmann::json list = nlohmann::json::array();
    nlohmann::json registry = nlohmann::json::object();
    for (int i = 0; i < printers; ++i) {
      list.push_back({{"name", PrinterName(i)}, {"driver", "Laser Driver"}});
      registry["SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + PrinterName(i) + "\\PrinterDriverData"] = {
          {"AgentKey", {{"type", 1}, {"text", "KEY-" + std::to_string(i)}}}};
    }
    machine = std::make_unique<TempMachine>(
        nlohmann::json{{"drivers", {{{"name", "Laser Driver"}, {"driverPath", "C:\\D\\l.dll"}, {"dataFile", "l.ini"}}}},
                       {"printers", list}});
    // Read once and then served from memory, as a file nobody changes is.
    std::ofstream(machine->Folder() / "registry.json") << registry.dump(2);
  }
  return *machine;
}

void UseMachine(TempMachine& machine) {
  simwin::UseMachine(machine.Folder());
  gDiagnosticLog.BuildLogFilePath();  // the log stays off: its file does not exist
}

void BM_FindPrinterByDataValue(benchmark::State& state) {
  int printers = static_cast<int>(state.range(0));
  TempMachine& machine = MachineWith(printers);
  UseMachine(machine);
  WideString key = WideString::FromUtf8("KEY-" + std::to_string(printers - 1));
  WideString expected = WideString::FromUtf8(PrinterName(printers - 1));
  if (FindPrinterByDataValue(key) != expected) state.SkipWithError("the last printer was not found");
  for (auto _ : state) {
    WideString found = FindPrinterByDataValue(key);
    benchmark::DoNotOptimize(found);
  }
  if (simwin::TotalOutstanding() != 0) state.SkipWithError("resources left held");
  state.SetComplexityN(printers);
  state.counters["perPrinter"] = benchmark::Counter(
      static_cast<double>(printers), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindPrinterByDataValue)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// A tool configuration of a realistic size: 40 sections of 8 keys.
TempMachine& IniMachine() {
  static std::unique_ptr<TempMachine> machine;
  if (!machine) {
    machine = std::make_unique<TempMachine>();
    std::string text;
    for (int s = 0; s < 40; ++s) {
      text += "[Tool" + std::to_string(s) + "]\r\n";
      for (int k = 0; k < 8; ++k) text += "Key" + std::to_string(k) + " = value " + std::to_string(s * 8 + k) + "\r\n";
    }
    machine->WriteFile("C:\\Tools\\tools.ini", text);
  }
  return *machine;
}

void BM_ReadIniString(benchmark::State& state) {
  TempMachine& machine = IniMachine();
  UseMachine(machine);
  WideString file = WideString::FromUtf8("C:\\Tools\\tools.ini");
  WideString section = WideString::FromUtf8("Tool39");
  WideString key = WideString::FromUtf8("Key7");
  if (ReadIniString(file, section, key).ToUtf8() != "value 319") state.SkipWithError("wrong value");
  for (auto _ : state) {
    WideString value = ReadIniString(file, section, key);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ReadIniString)->Unit(benchmark::kMicrosecond);

// The floor: opening the same file and reading its bytes, nothing more.
void BM_BareReadOfTheSameFile(benchmark::State& state) {
  TempMachine& machine = IniMachine();
  std::filesystem::path host = machine.Host("C:\\Tools\\tools.ini");
  for (auto _ : state) {
    std::ifstream in(host, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BareReadOfTheSameFile)->Unit(benchmark::kMicrosecond);

}  // namespace
