// Configuration sections handed to the section command component: the module
// and printer variants, missing parts, the component missing or failing, and
// COM initialisations balanced on the thread.
#include "agent/launch/section_commands.h"

#include "launch_machine.h"

#include <gtest/gtest.h>

#include <thread>

using namespace launch_testing;
using testing_support::TempMachine;

namespace {

constexpr const char* kModuleFile = "C:\\Program Files\\PrintAgent\\agent-commands.ini";
constexpr const char* kThreeSections =
    "[Refresh]\nCmd=refresh printers\n\n[Notes]\nText=no command here\n\n[Cleanup]\nCmd=clean\tspool\n";

std::vector<std::string> Commands(const TempMachine& machine) {
  std::vector<std::string> commands;
  for (const nlohmann::json& event : EventsNamed(machine, "SectionCommand")) commands.push_back(event["command"]);
  return commands;
}

std::vector<std::string> RunnerEntries(const TempMachine& machine) {
  std::vector<std::string> entries;
  for (const std::string& entry : LogEntries(machine))
    if (entry.rfind("sections:", 0) == 0 || entry.rfind("section:", 0) == 0 || entry.rfind("command:", 0) == 0 ||
        entry.rfind("key text:", 0) == 0)
      entries.push_back(entry);
  return entries;
}

void ExpectNothingHeld() {
  for (const auto& [kind, count] : simwin::OutstandingResources()) EXPECT_EQ(count, 0) << kind;
}

TEST(ModuleSectionCommands, EverySectionIsLoggedAndEachCommandHandedOn) {
  TempMachine machine(PrinterMachine());
  machine.EnableLog();
  machine.WriteFile(kModuleFile, kThreeSections);
  EXPECT_EQ(RunModuleSectionCommands(TEXT("Demo"), TEXT("agent-commands.ini")), 0);
  EXPECT_EQ(RunnerEntries(machine),
            (std::vector<std::string>{"sections: 3", "section: Refresh", "command: 'Demo refresh printers'",
                                      "section: Notes", "command: ''", "section: Cleanup",
                                      "command: 'Demo clean spool'"}));
  EXPECT_EQ(Commands(machine), (std::vector<std::string>{"Demo refresh printers", "Demo clean spool"}));
  // One initialisation and holding instance for the run, one of each per
  // section, each released.
  EXPECT_EQ(simwin::CallCount("CoInitialize"), 4);
  EXPECT_EQ(simwin::CallCount("CoCreateInstance"), 4);
  ExpectNothingHeld();
}

struct PrinterCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> keys;
  bool toolConfig;
  std::vector<std::string> entries;
  std::vector<std::string> commands;
};

class PrinterSectionCommands : public ::testing::TestWithParam<PrinterCase> {};

TEST_P(PrinterSectionCommands, BuildEachCommandWithTheDriverNameAndKeyText) {
  const PrinterCase& run = GetParam();
  TempMachine machine(PrinterMachine());
  machine.EnableLog();
  WritePrinterKeys(machine, run.keys);
  machine.WriteFile(kDataFile, "[AgentTools]\nConfig=tools\\exlaser-tools.ini\n");
  if (run.toolConfig)
    machine.WriteFile(kToolConfig, std::string("[Status]\nKeyName=StatusMonitor\nArgs=x\n\n") + kThreeSections);
  EXPECT_EQ(RunPrinterSectionCommands(TEXT("Office Laser")), 0);
  EXPECT_EQ(RunnerEntries(machine), run.entries);
  EXPECT_EQ(Commands(machine), run.commands);
  ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(
    Printers, PrinterSectionCommands,
    ::testing::Values(
        PrinterCase{"WithKeyText",
                    {{"Office Laser", "KEY-1"}},
                    true,
                    {"key text: 'KEY-1'", "sections: 4", "section: Status", "command: ''", "section: Refresh",
                     "command: 'Example Laser Driver refresh printers KEY-1'", "section: Notes", "command: ''",
                     "section: Cleanup", "command: 'Example Laser Driver clean spool KEY-1'"},
                    {"Example Laser Driver refresh printers KEY-1", "Example Laser Driver clean spool KEY-1"}},
        PrinterCase{"EmptyKeyText",
                    {{"Lobby Laser", "KEY-2"}},
                    true,
                    {"key text: ''", "sections: 4", "section: Status", "command: ''", "section: Refresh",
                     "command: ''", "section: Notes", "command: ''", "section: Cleanup", "command: ''"},
                    {}},
        PrinterCase{"NoConfigurationFile", {{"Office Laser", "KEY-1"}}, false, {"key text: 'KEY-1'", "sections: 0"},
                    {}}),
    [](const ::testing::TestParamInfo<PrinterCase>& info) { return std::string(info.param.name); });

TEST(ModuleSectionCommands, NoFileMeansACountOfZeroAndNothingElse) {
  TempMachine machine(PrinterMachine());
  machine.EnableLog();
  EXPECT_EQ(RunModuleSectionCommands(TEXT("Demo"), TEXT("absent.ini")), 0);
  EXPECT_EQ(RunnerEntries(machine), (std::vector<std::string>{"sections: 0"}));
  EXPECT_TRUE(Commands(machine).empty());
  ExpectNothingHeld();
}

TEST(ModuleSectionCommands, AMachineWithoutTheComponentHandsNothingOn) {
  nlohmann::json config = PrinterMachine();
  config.erase("comClasses");
  TempMachine machine(config);
  machine.EnableLog();
  machine.WriteFile(kModuleFile, kThreeSections);
  EXPECT_FALSE(CreateSectionCommandInstance()) << "not initialised for COM";
  RunModuleSectionCommands(TEXT("Demo"), TEXT("agent-commands.ini"));
  EXPECT_EQ(RunnerEntries(machine).size(), 7u) << "sections and commands are still logged";
  EXPECT_TRUE(Commands(machine).empty());
  ExpectNothingHeld();
}

struct FaultCase {
  const char* name;
  const char* failingCalls;
  std::vector<std::string> commands;
};

class SectionCommandFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SectionCommandFaults, HandOnWhatStillWorksAndHoldNothing) {
  TempMachine machine(PrinterMachine());
  machine.WriteFile(kModuleFile, kThreeSections);
  simwin::SetFailures(GetParam().failingCalls);
  RunModuleSectionCommands(TEXT("Demo"), TEXT("agent-commands.ini"));
  simwin::SetFailures("");
  EXPECT_EQ(Commands(machine), GetParam().commands);
  ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SectionCommandFaults,
    ::testing::Values(
        // The run's own initialisation fails: each section still has one.
        FaultCase{"RunInitialisation", "CoInitialize@1", {"Demo refresh printers", "Demo clean spool"}},
        FaultCase{"HoldingInstance", "CoCreateInstance@1", {"Demo refresh printers", "Demo clean spool"}},
        // The run's apartment is still there for the section's instance.
        FaultCase{"FirstSectionInitialisation", "CoInitialize@2", {"Demo refresh printers", "Demo clean spool"}},
        FaultCase{"FirstSectionInstance", "CoCreateInstance@2", {"Demo clean spool"}},
        FaultCase{"EveryInitialisation", "CoInitialize", {}},
        FaultCase{"Submission", "SectionCommandComponent::Submit@1", {"Demo clean spool"}},
        FaultCase{"SectionList", "GetPrivateProfileSectionNamesW", {}},
        FaultCase{"SectionListBuffer", "LocalAlloc", {}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(SectionCommandApartments, AThreadAlreadyInTheMultithreadedApartmentKeepsIt) {
  TempMachine machine(PrinterMachine());
  machine.WriteFile(kModuleFile, kThreeSections);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  RunModuleSectionCommands(TEXT("Demo"), TEXT("agent-commands.ini"));
  // Each single-threaded initialisation was refused (RPC_E_CHANGED_MODE)
  // and must not have been undone: the caller's apartment is still there,
  // and in it the instances could be created.
  EXPECT_EQ(simwin::OutstandingResources()["comInitialisations"], 1);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  EXPECT_EQ(Commands(machine), (std::vector<std::string>{"Demo refresh printers", "Demo clean spool"}));
  CoUninitialize();
  ExpectNothingHeld();
}

TEST(SectionCommandApartments, AThreadInItsOwnApartmentStaysInIt) {
  TempMachine machine(PrinterMachine());
  machine.WriteFile(kModuleFile, kThreeSections);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  RunModuleSectionCommands(TEXT("Demo"), TEXT("agent-commands.ini"));
  EXPECT_EQ(simwin::OutstandingResources()["comInitialisations"], 1);
  CoUninitialize();
  EXPECT_EQ(Commands(machine).size(), 2u);
  ExpectNothingHeld();
}

}  // namespace
