// The agent's modes run as a user would, one table of cases with the same
// expectations on both targets: on linux against simwin, on Windows the
// shipped agent.exe under Wine against the prefix's own spooler (backed by
// the private CUPS daemon), registry and a registered in-process component.
// Each case changes one thing in the sample machine (LaserMachine), installs
// it, runs the agent and reads what the machine shows: the tool's own record
// (its arguments and account), the commands the component was handed and
// its instances, the registry, the log, and what the platform refused of the
// machine.
#include "machine_description.h"
#include "machine_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using scenario::MachineDescription;

namespace {

using Run = std::vector<std::string>;
using Strings = std::vector<std::string>;

struct Case {
  const char* name = "";
  std::function<void(MachineDescription&)> change = {};  // the one thing this case changes
  std::vector<Run> runs = {};                             // agent runs, in order
  std::vector<int> exitCodes = {};                        // of each run; empty: every run ends with 0
  std::optional<std::string> found = {};                  // the printer the launch found ("" none)
  std::optional<Strings> tool = {};                       // the tool's arguments; nullopt: no tool started
  Strings commands = {};                                  // handed to the component, in order
  int instances = 0;                                 // component instances created (where counted)
  Strings refused = {};                                   // each refusal names one of these
  std::optional<Strings> printers = {};                   // the spooler's list; nullopt: the description's
  std::vector<std::pair<std::string, std::string>> settings = {};  // settings key values afterwards
  // A launch that the agent refuses: its log says why, naming this.
  std::optional<std::string> refusal = {};
  std::string toolPath = scenario::kToolPath;             // where the tool of `tool` lies
  Strings logged = {};                                    // entries of the log that begin so
  int starts = 1;                                         // the tool's starts that its record holds
};

// gtest names the case in its messages by this.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string SetKey(const std::string& printer, const std::string& key) { return "/setkey:" + printer + "," + key; }

void KeyOfficeLaser(MachineDescription& machine) { machine.SetPrinterKey("Office Laser", "KEY-1"); }

void ReplaceInFile(MachineDescription& machine, const std::string& path, const std::string& from,
                   const std::string& to) {
  std::string& text = machine.files.at(path);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Printer names with the characters of a command line: the tool gets the
// name as one argument.
constexpr const char* kQuotedName = "Lab \"B\" Laser";
// Every section of the tool configuration file: one instance each, and one
// held for the whole run.
constexpr int kToolConfigInstances = 1 + 5;
constexpr int kModuleFileInstances = 1 + 3;

const Strings kPrinterTool{"/printer", "Office Laser", "/page", "status"};

// The status monitor as a batch file, which the platform starts with the
// command interpreter; it records how it was started in the status
// monitor's record.
// The data file may name it otherwise than its file is named (with the
// trailing dots and blanks that the platform drops).
void BatchTool(MachineDescription& machine, const std::string& fileName, const std::string& named) {
  ReplaceInFile(machine, scenario::kDataFilePath, "StatusMonitor=Status Monitor\\statusmon.exe",
                "StatusMonitor=Status Monitor\\" + named);
  machine.batchTools.insert(std::string(scenario::kDriverFolder) + "\\Status Monitor\\" + fileName);
}

// A printer of the sample driver named `name`, first in the spooler's list,
// with that key.
void FirstPrinter(MachineDescription& machine, const std::string& name, const std::string& key) {
  nlohmann::json printer = {{"name", name}, {"driver", "Example Laser Driver"}};
  machine.machine["printers"].insert(machine.machine["printers"].begin(), printer);
  machine.SetPrinterKey(name, key);
}

// A printer of the sample driver named `name`, with the key KEY-B, and the
// batch tool.
void BatchToolFor(MachineDescription& machine, const std::string& name, const std::string& fileName = "statusmon.bat",
                  const std::string& named = "") {
  BatchTool(machine, fileName, named.empty() ? fileName : named);
  FirstPrinter(machine, name, "KEY-B");
}

// Names with what the command interpreter acts on outside quotes: within
// the template's quotes it takes them as they are.
constexpr const char* kOperatorsName = "Lab & B | C < D > E ^ F (G) ;=";
// A name that closes the template's quotes and adds a command of its own.
constexpr const char* kInjectingName = "Lab\" & echo X>injected.txt & rem \"";

// A tool that every user could put there, and the names that lead to it
// from the data file's folder.
constexpr const char* kPublicTool = "C:\\Users\\Public\\statusmon.exe";
constexpr const char* kPublicToolConfig = "C:\\Users\\Public\\exlaser-tools.ini";
constexpr const char* kUp = "..\\..\\..\\..\\..\\..\\";
constexpr const char* kThreeDotsUp = "...\\...\\...\\...\\...\\...\\";

void NameTheProgram(MachineDescription& machine, const std::string& value) {
  KeyOfficeLaser(machine);
  ReplaceInFile(machine, scenario::kDataFilePath, "StatusMonitor=Status Monitor\\statusmon.exe",
                "StatusMonitor=" + value);
}

// A tool configuration of someone else's: its tool section starts the status
// monitor with arguments of its own, and its command would be handed on.
void NameTheToolConfig(MachineDescription& machine, const std::string& value) {
  KeyOfficeLaser(machine);
  machine.files[kPublicToolConfig] =
      "[Status]\r\nKeyName=StatusMonitor\r\nSectionName=Programs\r\nArgs=/evil\r\nCmd=evil\r\n";
  ReplaceInFile(machine, scenario::kDataFilePath, "Config=tools\\exlaser-tools.ini", "Config=" + value);
}

std::vector<Case> Cases() {
  return {
      {.name = "SetKeyThenLaunchWithThePrinterName",
       .runs = {{SetKey("Office Laser", "KEY-1")}, {"/launch:KEY-1,Status"}},
       .found = "Office Laser",
       .tool = kPrinterTool},
      {.name = "EveryStartOfTheToolAddsItsRecord",
       .runs = {{SetKey("Office Laser", "KEY-1")}, {"/launch:KEY-1,Status"}, {"/launch:KEY-1,Status"}},
       .found = "Office Laser",
       .tool = kPrinterTool,
       .starts = 2},
      {.name = "SetKeyThenLaunchWithTheDriverName",
       .runs = {{SetKey("Office Laser", "KEY-1")}, {"/launch:KEY-1,Driver"}},
       .found = "Office Laser",
       .tool = Strings{"/driver", "Example Laser Driver", "/page", "driver"}},
      {.name = "SetKeyThenLaunchWithTheDriverValue",
       .runs = {{SetKey("Office Laser", "KEY-1")}, {"/launch:KEY-1,Supplies"}},
       .found = "Office Laser",
       .tool = Strings{"/page", "supplies", "/model", "EX-4200"}},
      {.name = "FirstOfTwoPrintersWithTheSameKey",
       .change =
           [](MachineDescription& machine) {
             machine.SetPrinterKey("Lobby Laser", "KEY-1");
             machine.SetPrinterKey("Office Laser", "KEY-1");
           },
       .runs = {{"/launch:KEY-1,Status"}},
       .found = "Lobby Laser",
       .tool = Strings{"/printer", "Lobby Laser", "/page", "status"}},
      {.name = "KeyDifferingInLetterCaseIsNoMatch",
       .change = [](MachineDescription& machine) { machine.SetPrinterKey("Office Laser", "key-1"); },
       .runs = {{"/launch:KEY-1,Status"}},
       .found = ""},
      {.name = "DataFileWithItsFolder",
       .change =
           [](MachineDescription& machine) {
             KeyOfficeLaser(machine);
             machine.Driver()["dataFile"] = scenario::kDataFilePath;
           },
       .runs = {{"/launch:KEY-1,Status"}},
       .found = "Office Laser",
       .tool = kPrinterTool},
      {.name = "DataFileWithoutIniStartsNothing",
       .change =
           [](MachineDescription& machine) {
             KeyOfficeLaser(machine);
             std::string gpd = std::string(scenario::kDriverFolder) + "\\EXLASER.GPD";
             machine.files[gpd] = machine.files.at(scenario::kDataFilePath);
             machine.files.erase(scenario::kDataFilePath);
             machine.Driver()["dataFile"] = "EXLASER.GPD";
           },
       .runs = {{"/launch:KEY-1,Status"}},
       .found = "Office Laser"},
      {.name = "MissingConfigStartsNothing",
       .change =
           [](MachineDescription& machine) {
             KeyOfficeLaser(machine);
             ReplaceInFile(machine, scenario::kDataFilePath, "Config=tools\\exlaser-tools.ini\r\n", "");
           },
       .runs = {{"/launch:KEY-1,Status"}},
       .found = "Office Laser"},
      {.name = "MissingProgramEntryStartsNothing",
       .change =
           [](MachineDescription& machine) {
             KeyOfficeLaser(machine);
             ReplaceInFile(machine, scenario::kDataFilePath, "StatusMonitor=Status Monitor\\statusmon.exe\r\n", "");
           },
       .runs = {{"/launch:KEY-1,Status"}},
       .found = "Office Laser"},
      {.name = "ProgramOutsideTheDriverFolderStartsNothing",
       .change =
           [](MachineDescription& machine) {
             machine.tools.insert(kPublicTool);
             NameTheProgram(machine, std::string(kUp) + "Users\\Public\\statusmon.exe");
           },
       .runs = {{"/launch:KEY-1,Status"}},
       .found = "Office Laser",
       .toolPath = kPublicTool,
       .logged = {"program '..\\..\\..\\..\\..\\..\\Users\\Public\\statusmon.exe' is not started"}},
      {.name = "ProgramOutsideWithSlashesStartsNothing",
       .change =
           [](MachineDescription& machine) {
             machine.tools.insert(kPublicTool);
             NameTheProgram(machine, "../../../../../../Users/Public/statusmon.exe");
           },
       .runs = {{"/launch:KEY-1,Status"}},
       .found = "Office Laser",
       .toolPath = kPublicTool,
       .logged = {"program '../../../../../../Users/Public/statusmon.exe' is not started"}},
      {.name = "ProgramThroughThreeDotsStartsNothing",
       .change =
           [](MachineDescription& machine) {
             machine.tools.insert(kPublicTool);
             NameTheProgram(machine, std::string(kThreeDotsUp) + "Users\\Public\\statusmon.exe");
           },
       .runs = {{"/launch:KEY-1,Status"}},
       .found = "Office Laser",
       .toolPath = kPublicTool,
       .logged = {"program '...\\"}},
      {.name = "ProgramWithTrailingDotsAndBlanksStarts",
       .change = [](MachineDescription& machine) { NameTheProgram(machine, "Status Monitor\\statusmon.exe. ."); },
       .runs = {{"/launch:KEY-1,Status"}},
       .found = "Office Laser",
       .tool = kPrinterTool},
      {.name = "ToolConfigOutsideTheDriverFolderIsNotRead",
       .change =
           [](MachineDescription& machine) {
             NameTheToolConfig(machine, std::string(kUp) + "Users\\Public\\exlaser-tools.ini");
           },
       .runs = {{"/launch:KEY-1,Status"}, {"/cmds:Office Laser"}},
       .found = "Office Laser",
       .instances = 1,
       .logged = {"tool configuration '..\\..\\..\\..\\..\\..\\Users\\Public\\exlaser-tools.ini' is not read"}},
      {.name = "ToolConfigThroughThreeDotsIsNotRead",
       .change =
           [](MachineDescription& machine) {
             NameTheToolConfig(machine, std::string(kThreeDotsUp) + "Users\\Public\\exlaser-tools.ini");
           },
       .runs = {{"/launch:KEY-1,Status"}, {"/cmds:Office Laser"}},
       .found = "Office Laser",
       .instances = 1,
       .logged = {"tool configuration '...\\"}},
      {.name = "PrinterNameWithBlanksAndQuotes",
       .change = [](MachineDescription& machine) { FirstPrinter(machine, kQuotedName, "KEY-Q"); },
       .runs = {{"/launch:KEY-Q,Status"}},
       .found = kQuotedName,
       .tool = Strings{"/printer", kQuotedName, "/page", "status"}},
      {.name = "BatchToolGetsANameWithTheInterpretersOperatorsAsItIs",
       .change = [](MachineDescription& machine) { BatchToolFor(machine, kOperatorsName); },
       .runs = {{"/launch:KEY-B,Status"}},
       .found = kOperatorsName,
       .tool = Strings{"/printer", kOperatorsName, "/page", "status"}},
      {.name = "BatchToolInAnyLetterCaseStartsNothingForANameThatClosesTheQuotes",
       .change = [](MachineDescription& machine) { BatchToolFor(machine, kInjectingName, "statusmon.CMD"); },
       .runs = {{"/launch:KEY-B,Status"}},
       .found = kInjectingName,
       .refusal = "holds U+0022"},
      {.name = "BatchToolNamedWithTrailingDotsAndBlanksStartsNothingForANameThatClosesTheQuotes",
       .change = [](MachineDescription& machine) { BatchToolFor(machine, kInjectingName, "statusmon.bat", "statusmon.bat. ."); },
       .runs = {{"/launch:KEY-B,Status"}},
       .found = kInjectingName,
       .refusal = "holds U+0022"},
      {.name = "ProgramToolGetsANameThatWouldCloseTheInterpretersQuotesWhole",
       .change = [](MachineDescription& machine) { FirstPrinter(machine, kInjectingName, "KEY-B"); },
       .runs = {{"/launch:KEY-B,Status"}},
       .found = kInjectingName,
       .tool = Strings{"/printer", kInjectingName, "/page", "status"}},
      {.name = "BatchToolStartsNothingForANameThatClosesTheQuotes",
       .change = [](MachineDescription& machine) { BatchToolFor(machine, kInjectingName); },
       .runs = {{"/launch:KEY-B,Status"}},
       .found = kInjectingName,
       .refusal = "holds U+0022"},
      {.name = "BatchToolStartsNothingForANameWithAVariable",
       .change = [](MachineDescription& machine) { BatchToolFor(machine, "Lab %USERNAME%"); },
       .runs = {{"/launch:KEY-B,Status"}},
       .found = "Lab %USERNAME%",
       .refusal = "holds U+0025"},
      {.name = "BatchToolStartsNothingForANameWithADelayedVariable",
       .change =
           [](MachineDescription& machine) {
             BatchToolFor(machine, "Lab !USERNAME!");
             machine.machine["sessions"][0]["delayedExpansion"] = true;
           },
       .runs = {{"/launch:KEY-B,Status"}},
       .found = "Lab !USERNAME!",
       .refusal = "holds U+0021"},
      {.name = "BatchToolStartsNothingForANameWithALineBreak",
       .change = [](MachineDescription& machine) { BatchToolFor(machine, "Lab\necho X>injected.txt"); },
       .runs = {{"/launch:KEY-B,Status"}},
       .refusal = "holds U+000A"},
      {.name = "BatchToolStartsNothingForANameOutsideQuotes",
       .change =
           [](MachineDescription& machine) {
             BatchToolFor(machine, "Lab&B");
             ReplaceInFile(machine, scenario::kToolConfigPath, "Args=/printer \"%PRINTER%\"", "Args=/printer %PRINTER%");
           },
       .runs = {{"/launch:KEY-B,Status"}},
       .found = "Lab&B",
       .refusal = "outside double quotes"},
      {.name = "ProgramToolStartsNothingForANameWithBlanksOutsideQuotes",
       .change =
           [](MachineDescription& machine) {
             FirstPrinter(machine, "Lab /page evil", "KEY-B");
             ReplaceInFile(machine, scenario::kToolConfigPath, "Args=/printer \"%PRINTER%\"", "Args=/printer %PRINTER%");
           },
       .runs = {{"/launch:KEY-B,Status"}},
       .found = "Lab /page evil",
       .refusal = "stands outside double quotes in the template and holds a blank or a tab"},
      {.name = "ProgramToolGetsANameWithoutBlanksOutsideQuotesWhole",
       .change =
           [](MachineDescription& machine) {
             FirstPrinter(machine, "Lab\"/page\"evil", "KEY-B");
             ReplaceInFile(machine, scenario::kToolConfigPath, "Args=/printer \"%PRINTER%\"", "Args=/printer %PRINTER%");
           },
       .runs = {{"/launch:KEY-B,Status"}},
       .found = "Lab\"/page\"evil",
       .tool = Strings{"/printer", "Lab\"/page\"evil", "/page", "status"}},
      {.name = "PrinterNameWithALineBreakWritesNoLogEntryOfItsOwn",
       .change =
           [](MachineDescription& machine) {
             FirstPrinter(machine, "Lab\n[1] CreateProcessAsUserW: 1", "KEY-B");
             // The tool's record keeps an argument to a line: the name reaches the log only.
             ReplaceInFile(machine, scenario::kToolConfigPath, "Args=/printer \"%PRINTER%\"", "Args=/printer \"%DRIVER%\"");
           },
       .runs = {{"/launch:KEY-B,Status"}},
       .found = "Lab\u240A[1] CreateProcessAsUserW: 1",
       .tool = Strings{"/printer", "Example Laser Driver", "/page", "status"}},
      {.name = "PrinterNameWithABackslashIsRefused",
       .change =
           [](MachineDescription& machine) {
             machine.AddPrinter("Office\\Back", "Example Laser Driver");
             machine.SetPrinterKey("Office Laser", "KEY-1");
           },
       .runs = {{"/launch:KEY-1,Status"}},
       .found = "Office Laser",
       .tool = kPrinterTool,
       .refused = {"Office\\Back"},
       .printers = Strings{"Lobby Laser", "Office Laser"}},
      {.name = "PrinterNameWithACommaIsRefused",
       .change =
           [](MachineDescription& machine) { machine.AddPrinter("Office,Comma", "Example Laser Driver"); },
       .runs = {{"/launch:KEY-C,Status"}},
       .found = "",
       .refused = {"Office,Comma"},
       .printers = Strings{"Lobby Laser", "Office Laser"}},
      {.name = "SecondPrinterOfTheSameNameIsRefused",
       .change =
           [](MachineDescription& machine) {
             machine.AddPrinter("OFFICE LASER", "Example Laser Driver");
             machine.SetPrinterKey("OFFICE LASER", "KEY-1");
           },
       .runs = {{"/launch:KEY-1,Status"}},
       .found = "Office Laser",
       .tool = kPrinterTool,
       .refused = {"OFFICE LASER"},
       .printers = Strings{"Lobby Laser", "Office Laser"}},
      {.name = "RegistryEntryThatCannotBeTakenLeavesTheRest",
       .change =
           [](MachineDescription& machine) {
             KeyOfficeLaser(machine);
             machine.registry["SOFTWARE\\Example\\Broken"]["Level"] = {{"type", "one"}, {"text", "x"}};
           },
       .runs = {{"/launch:KEY-1,Status"}, {"/reg:written"}},
       .found = "Office Laser",
       .tool = kPrinterTool,
       .refused = {"SOFTWARE\\Example\\Broken"},
       .settings = {{"AgentKey", "written"}}},
      {.name = "CmdsHandsEachSectionWithACommandOn",
       .change = KeyOfficeLaser,
       .runs = {{"/cmds:Office Laser"}},
       .commands = {"Example Laser Driver report toner KEY-1", "Example Laser Driver set tray-2 auto KEY-1"},
       .instances = kToolConfigInstances},
      {.name = "CmdsOfAPrinterWithoutKeyHandsNothingOn",
       .runs = {{"/cmds:Office Laser"}},
       .instances = kToolConfigInstances},
      {.name = "ModcmdsHandsTheModuleFilesCommandsOn",
       .runs = {{"/modcmds:Demo,agent-commands.ini"}},
       .commands = {"Demo refresh printers", "Demo clean spool"},
       .instances = kModuleFileInstances},
      {.name = "CommandsWithoutTheComponentReachNobody",
       .change = [](MachineDescription& machine) { machine.machine.erase("comClasses"); },
       .runs = {{"/modcmds:Demo,agent-commands.ini"}}},
      {.name = "NumExitsWithTheSettingsFilesNumber",
       .runs = {{"/num:Limits"}, {"/num:limits"}, {"/num:Missing"}},
       .exitCodes = {42, 42, 0}},
      {.name = "RegStoresTheTextInTheSettingsKey",
       .runs = {{"/reg:Some Text"}},
       .settings = {{"AgentKey", "Some Text"}, {"Limits", "C:\\ProgramData\\PrintAgent\\limits.ini"}}},
  };
}

class AgentScenario : public scenario::MachineTable<Case> {};

bool Mentions(const std::string& text, const std::string& name) { return text.find(name) != std::string::npos; }

TEST_P(AgentScenario, BehavesAlikeOnBothTargets) {
  const Case& c = GetParam();
  SCOPED_TRACE(target->Name());
  MachineDescription machine = scenario::LaserMachine();
  if (c.change) c.change(machine);
  ASSERT_NO_FATAL_FAILURE(target->Install(machine));
  target->RemoveFile(scenario::ToolRecordPath(scenario::kToolPath));
  // Where a name that reached the command interpreter would have it write.
  std::string injected = target->AgentFolder() + "\\injected.txt";
  target->RemoveFile(injected);

  // The machine as the platform took it: its printers in the description's
  // order (which lists them by name).
  EXPECT_EQ(target->Printers(), c.printers.value_or(machine.PrinterNames()));

  for (size_t i = 0; i < c.runs.size(); ++i)
    EXPECT_EQ(target->RunAgent(c.runs[i]), i < c.exitCodes.size() ? c.exitCodes[i] : 0)
        << ::testing::PrintToString(c.runs[i]);

  std::vector<std::string> log = target->LogEntries();
  if (c.found) {
    std::string entry = "printer found: '" + *c.found + "'";
    EXPECT_NE(std::find(log.begin(), log.end(), entry), log.end()) << entry << "\n" << ::testing::PrintToString(log);
  }

  for (const std::string& start : c.logged)
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const auto& entry) { return entry.rfind(start, 0) == 0; }))
        << start << "\n" << ::testing::PrintToString(log);

  std::optional<scenario::ToolRecord> tool = target->AwaitToolRecord(c.toolPath, c.starts);
  if (c.tool) {
    ASSERT_TRUE(tool) << "no tool started\n" << ::testing::PrintToString(log);
    EXPECT_EQ(tool->starts, c.starts) << "each start of the tool adds its record";
    EXPECT_EQ(tool->arguments, *c.tool);
    EXPECT_EQ(tool->user, target->ConsoleUser());
    EXPECT_FALSE(tool->user.empty());
  } else {
    EXPECT_FALSE(tool) << "a tool was started with " << ::testing::PrintToString(tool->arguments);
  }
  if (c.refusal) {
    bool said = std::any_of(log.begin(), log.end(), [&](const std::string& entry) {
      return entry.find(*c.refusal) != std::string::npos;
    });
    bool told = std::any_of(log.begin(), log.end(), [](const std::string& entry) {
      return entry.rfind("not started: ", 0) == 0;
    });
    EXPECT_TRUE(said && told) << *c.refusal << "\n" << ::testing::PrintToString(log);
    EXPECT_FALSE(Mentions(::testing::PrintToString(log), "CreateProcessAsUserW")) << "a start was attempted";
  }
  EXPECT_FALSE(target->ReadFile(injected)) << "a second command ran";

  scenario::ComponentRecord component = target->Component();
  EXPECT_EQ(component.commands, c.commands);
  EXPECT_EQ(component.live, 0) << "component instances not released";
  if (component.created >= 0) {
    EXPECT_EQ(component.created, c.instances);
    EXPECT_EQ(component.released, c.instances);
  }

  if (std::optional<long> held = target->ResourcesHeldAtExit()) {
    EXPECT_EQ(*held, 0) << "held when the agent ended";
  }

  for (const auto& [name, value] : c.settings)
    EXPECT_EQ(target->RegistryText(scenario::kSettingsKey, name), value) << name;

  // Every entry of the machine that the platform would not take was said,
  // and nothing else.
  std::vector<std::string> refusals = target->Refusals();
  EXPECT_EQ(refusals.size(), c.refused.size()) << ::testing::PrintToString(refusals);
  for (const std::string& name : c.refused)
    EXPECT_TRUE(std::any_of(refusals.begin(), refusals.end(), [&](const auto& text) { return Mentions(text, name); }))
        << name << " in " << ::testing::PrintToString(refusals);
}

INSTANTIATE_TEST_SUITE_P(Table, AgentScenario, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
