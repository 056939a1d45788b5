// The printer tool launch: from a printer's key text through its driver
// data file and tool configuration file to the program started in the
// console session, with the argument template expanded; and the platform
// version step that runs first.
#include "agent/launch/printer_tool_launcher.h"

#include "launch_machine.h"

#include <gtest/gtest.h>

using namespace launch_testing;
using testing_support::TempMachine;

namespace {

constexpr const char* kQuotedPrinter = "A\" /evil \"B";

std::string DataFile(const std::string& programEntry) {
  return "[AgentTools]\nConfig=tools\\exlaser-tools.ini\n\n[Programs]\n" + programEntry +
         "\n\n[PrintAgent]\nDriverValue=/model EX-4200\n";
}

struct ToolCase {
  const char* name;
  const char* printerKey;
  const char* argumentTemplate;
  std::string programEntry = "StatusMonitor=Status Monitor\\statusmon.exe";
  // A road with no full folder for the files it names: the data file's
  // folder does not fit the path splitting, the data file is a relative
  // path, or a bare name with a driver that names no folder.
  enum class NoFullFolder { kNo, kLongFolder, kRelativeDataFile, kBareNameNoDriverFolder } noFullFolder =
      NoFullFolder::kNo;
  std::string whyLogged = {};  // the start of the entry that says why nothing is read
  std::string printerFound = "Office Laser";
  std::string programLogged = kToolPath;
  nlohmann::json arguments = nullptr;  // null: nothing is started
  bool refused = false;  // the program leads out of the data file's folder: not even a launch is tried
};

class PrinterToolRun : public ::testing::TestWithParam<ToolCase> {};

TEST_P(PrinterToolRun, StartsWhatTheConfigurationNames) {
  const ToolCase& tool = GetParam();
  nlohmann::json config = PrinterMachine();
  config["printers"].push_back({{"name", kQuotedPrinter}, {"driver", "Example Laser Driver"}});
  using NoFullFolder = ToolCase::NoFullFolder;
  // The data file's folder part does not fit the path splitting (256 units,
  // one more than it takes), so its folder is empty; the path itself, of
  // 259 units, is one that the initialisation-file calls still read (they
  // take less than MAX_PATH). Its ".ini" is in a folder's name.
  std::string longFolder = std::string(kDriverFolder) + "\\a.ini";
  longFolder += std::string(256 - (longFolder.size() - 2) - 1, 'a');
  std::string dataFile;
  switch (tool.noFullFolder) {
    case NoFullFolder::kNo: break;
    case NoFullFolder::kLongFolder: dataFile = longFolder + "\\x"; break;
    case NoFullFolder::kRelativeDataFile: dataFile = "drivers\\exlaser.ini"; break;
    case NoFullFolder::kBareNameNoDriverFolder:
      config["drivers"][0]["driverPath"] = "exlaser.dll";
      dataFile = "C:\\exlaser.ini";  // where the bare name would be found, the current drive's root
      break;
  }
  if (!dataFile.empty() && tool.noFullFolder != NoFullFolder::kBareNameNoDriverFolder)
    config["drivers"][0]["dataFile"] = dataFile;
  TempMachine machine(config);
  machine.EnableLog();
  WritePrinterKeys(machine, {{"Office Laser", "KEY-1"}, {"Lobby Laser", "KEY-2"}, {kQuotedPrinter, "KEY-Q"}});
  std::string toolConfig = std::string("[Status]\nKeyName=StatusMonitor\nSectionName=Programs\nArgs=") +
                           tool.argumentTemplate + "\n";
  if (!dataFile.empty()) {
    machine.WriteFile(dataFile, DataFile(tool.programEntry));
    // What a relative path would find: the current folder is C:\ here, and
    // a relative data file's folder lies below it. None of it may be read
    // or started.
    for (const std::string folder : {"C:\\", "C:\\drivers\\"}) {
      machine.WriteFile(folder + "tools\\exlaser-tools.ini", toolConfig);
      WriteRecorder(machine, folder + "statusmon.exe", kToolRecord);
    }
    machine.WriteFile("C:\\drivers\\exlaser.ini", DataFile(tool.programEntry));
    std::filesystem::create_directories(machine.Host(kToolRecord).parent_path());
  } else {
    machine.WriteFile(kDataFile, DataFile(tool.programEntry));
    machine.WriteFile(kToolConfig, toolConfig);
    WriteRecorder(machine, kToolPath, kToolRecord);
    // What a name that climbs out of the driver's folder would start.
    WriteRecorder(machine, "C:\\Users\\Public\\statusmon.exe", kToolRecord);
  }

  EXPECT_EQ(PrinterToolLauncher().Run(WideString::FromUtf8(tool.printerKey), TEXT("Status")), 0);

  auto entries = LogEntries(machine);
  EXPECT_TRUE(HasEntry(entries, "printer found: '" + tool.printerFound + "'")) << machine.LogText();
  auto events = EventsNamed(machine, "CreateProcessAsUser");
  if (tool.printerFound.empty()) {
    EXPECT_FALSE(HasEntryStartingWith(entries, "driver data file:"));
    EXPECT_FALSE(HasEntry(entries, "LaunchInUserSession")) << "no launch without a printer";
  } else if (tool.refused) {
    EXPECT_FALSE(HasEntry(entries, "LaunchInUserSession")) << "no launch for a refused program";
    EXPECT_EQ(simwin::CallCount("LoadUserProfileW"), 0);
  } else {
    EXPECT_TRUE(HasEntry(entries, "launch program: " + tool.programLogged)) << machine.LogText();
    EXPECT_TRUE(HasEntry(entries, "launch session: 1")) << "the console session";
  }
  if (!tool.whyLogged.empty()) {
    EXPECT_TRUE(HasEntryStartingWith(entries, tool.whyLogged)) << machine.LogText();
  }
  if (tool.arguments.is_null()) {
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(std::filesystem::exists(machine.Host(kToolRecord))) << "a program was started";
  } else {
    ASSERT_EQ(events.size(), 1u) << machine.LogText();
    EXPECT_EQ(events[0]["arguments"], tool.arguments);
    EXPECT_EQ(events[0]["user"], "alice");
    ASSERT_TRUE(AwaitFile(machine.Host(kToolRecord)));
    EXPECT_NE(ReadHost(machine.Host(kToolRecord)).find("USERNAME: alice\n"), std::string::npos);
  }
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

ToolCase Case(const char* name, const char* key, const char* argumentTemplate, nlohmann::json arguments) {
  ToolCase tool{name, key, argumentTemplate};
  tool.arguments = std::move(arguments);
  return tool;
}

ToolCase NoPrinter() {
  ToolCase tool{"NoPrinterForTheKey", "KEY-9", "/printer \"%PRINTER%\""};
  tool.printerFound = "";
  return tool;
}

// Key texts compare with letter case.
ToolCase KeyDiffersInCase() {
  ToolCase tool{"KeyDiffersInCase", "key-1", "x"};
  tool.printerFound = "";
  return tool;
}

ToolCase NoProgramEntry() {
  ToolCase tool{"NoProgramEntry", "KEY-1", "/printer \"%PRINTER%\""};
  tool.programEntry = "OtherTool=other.exe";
  tool.programLogged = "";
  return tool;
}

// Nothing is read or started through a relative path: the launch is tried
// with an empty program path, which fails.
ToolCase NoFullFolder(const char* name, ToolCase::NoFullFolder kind, std::string whyLogged) {
  ToolCase tool{name, "KEY-1", "/p \"%PRINTER%\""};
  tool.programEntry = "StatusMonitor=statusmon.exe";
  tool.noFullFolder = kind;
  tool.programLogged = "";
  tool.whyLogged = std::move(whyLogged);
  return tool;
}

// A program name that leads out of the data file's folder starts nothing,
// and the log says why.
ToolCase ProgramOutside(const char* name, const char* entry, std::string whyLogged) {
  ToolCase tool{name, "KEY-1", "/p \"%PRINTER%\""};
  tool.programEntry = std::string("StatusMonitor=") + entry;
  tool.refused = true;
  tool.whyLogged = std::move(whyLogged);
  return tool;
}

ToolCase SecondPrinter() {
  ToolCase tool = Case("SecondPrinterOfTheDriver", "KEY-2", "/printer \"%PRINTER%\"", {"/printer", "Lobby Laser"});
  tool.printerFound = "Lobby Laser";
  return tool;
}

ToolCase QuotedPrinterName() {
  ToolCase tool = Case("QuotesInThePrinterName", "KEY-Q", "/printer \"%PRINTER%\" /page status",
                       {"/printer", kQuotedPrinter, "/page", "status"});
  tool.printerFound = kQuotedPrinter;
  return tool;
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, PrinterToolRun,
    ::testing::Values(NoPrinter(), NoProgramEntry(),
                      Case("BothPlaceholders", "KEY-1", "\"%PRINTER%\" %DRIVER%", {"Office Laser", "%DRIVER%"}),
                      Case("PlaceholderTwice", "KEY-1", "/a \"%PRINTER%\" /b \"%PRINTER%\"",
                           {"/a", "Office Laser", "/b", "Office Laser"}),
                      NoFullFolder("DataFileFolderTooLong", ToolCase::NoFullFolder::kLongFolder,
                                   "tool configuration: no full folder in the data file's path "
                                   "'c:\\windows\\system32\\spool\\drivers\\x64\\3\\a.iniaaa"),
                      NoFullFolder("RelativeDataFile", ToolCase::NoFullFolder::kRelativeDataFile,
                                   "driver data file 'drivers\\exlaser.ini' (driver folder 'C:\\Windows\\System32\\spool\\drivers\\x64\\3') "
                                   "is not used: it gives no full path"),
                      NoFullFolder("BareDataFileWithoutDriverFolder", ToolCase::NoFullFolder::kBareNameNoDriverFolder,
                                   "driver data file 'exlaser.ini' (driver folder '') is not used: it gives no full path"),
                      Case("DriverName", "KEY-1", "/driver \"%DRIVER%\" %DRVVALUE%",
                           {"/driver", "Example Laser Driver", "%DRVVALUE%"}),
                      Case("DriverValue", "KEY-1", "/page supplies %DRVVALUE%",
                           {"/page", "supplies", "/model", "EX-4200"}),
                      Case("NoPlaceholder", "KEY-1", "/page status", {"/page", "status"}),
                      ProgramOutside("ProgramClimbsOut", "..\\..\\..\\..\\..\\..\\Users\\Public\\statusmon.exe",
                                     "program '..\\..\\..\\..\\..\\..\\Users\\Public\\statusmon.exe' is not started, it "
                                     "must stay in the data file's folder 'C:\\Windows\\System32\\spool\\drivers\\x64\\3\\': "
                                     "made whole, it lies outside the folder (whole: 'C:\\Users\\Public\\statusmon.exe')"),
                      ProgramOutside("ProgramWithADrive", "C:\\Users\\Public\\statusmon.exe",
                                     "program 'C:\\Users\\Public\\statusmon.exe' is not started, it must stay in the "
                                     "data file's folder 'C:\\Windows\\System32\\spool\\drivers\\x64\\3\\': it holds ':'"),
                      KeyDiffersInCase(), SecondPrinter(), QuotedPrinterName()),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

TEST(PrinterToolRun, EmptyKeyOrSectionStopsAfterTheVersionStep) {
  TempMachine machine(PrinterMachine());
  machine.EnableLog();
  WritePrinterKeys(machine, {{"Office Laser", "KEY-1"}});
  EXPECT_EQ(PrinterToolLauncher().Run(TEXT(""), TEXT("Status")), 0);
  EXPECT_EQ(PrinterToolLauncher().Run(TEXT("KEY-1"), TEXT("")), 0);
  EXPECT_EQ(LogEntries(machine), (std::vector<std::string>{"platform major: 10", "platform minor: 0",
                                                           "platform major: 10", "platform minor: 0"}));
  EXPECT_EQ(simwin::CallCount("EnumPrintersW"), 0);
}

TEST(PrinterToolRun, TheWholeRoadHoldsNothingWhenAnyStepFails) {
  for (const char* call : {"EnumPrintersW", "OpenPrinterW@2", "GetPrivateProfileStringW@2", "WTSQueryUserToken",
                           "LoadUserProfileW", "CreateEnvironmentBlock", "CreateProcessAsUserW", "HeapAlloc@3",
                           "LocalAlloc"}) {
    TempMachine machine(PrinterMachine());
    WritePrinterKeys(machine, {{"Office Laser", "KEY-1"}});
    machine.WriteFile(kDataFile, DataFile("StatusMonitor=Status Monitor\\statusmon.exe"));
    machine.WriteFile(kToolConfig, "[Status]\nKeyName=StatusMonitor\nSectionName=Programs\nArgs=x\n");
    WriteRecorder(machine, kToolPath, kToolRecord);
    simwin::SetFailures(call);
    EXPECT_EQ(PrinterToolLauncher().Run(TEXT("KEY-1"), TEXT("Status")), 0) << call;
    simwin::SetFailures("");
    EXPECT_TRUE(EventsNamed(machine, "CreateProcessAsUser").empty()) << call;
    EXPECT_EQ(simwin::TotalOutstanding(), 0) << call;
  }
}

TEST(ExpandArguments, SubstitutesOnlyTheFirstKindThatOccurs) {
  TempMachine machine(PrinterMachine());
  machine.WriteFile(kDataFile, DataFile(""));
  PrinterToolLauncher launcher;
  launcher.printerName = TEXT("Office Laser");
  struct {
    const char* argumentTemplate;
    const char* expanded;
  } cases[] = {
      {"", ""},
      {"%DRVVALUE% %DRIVER% %PRINTER%", "%DRVVALUE% %DRIVER% Office Laser"},
      {"%DRVVALUE% %DRIVER%", "%DRVVALUE% Example Laser Driver"},
      {"%DRVVALUE%,%DRVVALUE%", "/model EX-4200,/model EX-4200"},
      {"%printer% %PRINTER", "%printer% %PRINTER"},
      {"%PRINTER%%PRINTER%%", "Office LaserOffice Laser%"},
  };
  for (const auto& each : cases)
    EXPECT_EQ(launcher.ExpandArguments(WideString::FromUtf8(each.argumentTemplate)).ToUtf8(), each.expanded)
        << each.argumentTemplate;
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

struct VersionCase {
  const char* name;
  nlohmann::json platformVersion;
  nlohmann::json fileVersions;
  const char* failingCall;
  std::vector<std::string> entries;
};

class PlatformVersionStep : public ::testing::TestWithParam<VersionCase> {};

TEST_P(PlatformVersionStep, LogsWhatItFindsAndNeverStopsTheRun) {
  const VersionCase& version = GetParam();
  nlohmann::json config = PrinterMachine();
  config["platformVersion"] = version.platformVersion;
  config["systemDirectory"] = "C:\\Windows\\System32";
  if (!version.fileVersions.is_null()) config["fileVersions"] = version.fileVersions;
  TempMachine machine(config);
  machine.EnableLog();
  simwin::SetFailures(version.failingCall);
  PrinterToolLauncher().Run(TEXT("KEY-9"), TEXT("Status"));
  simwin::SetFailures("");
  std::vector<std::string> expected = version.entries;
  expected.push_back("printer found: ''");
  std::vector<std::string> entries;
  for (const std::string& entry : LogEntries(machine))
    if (entry.rfind("printer data:", 0) != 0) entries.push_back(entry);
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

const nlohmann::json kSixTwo = {{"major", 6}, {"minor", 2}, {"build", 9200}};
const nlohmann::json kNtdll = {{"C:\\Windows\\System32\\ntdll.dll", "10.0.19041.3636 (WinBuild.160101.0800)"}};
const std::vector<std::string> kSixTwoHead = {"platform major: 6", "platform minor: 2",
                                              "system folder: C:\\Windows\\System32",
                                              "version probe: C:\\Windows\\System32\\ntdll.dll"};

std::vector<std::string> SixTwo(std::vector<std::string> tail) {
  std::vector<std::string> entries = kSixTwoHead;
  entries.insert(entries.end(), tail.begin(), tail.end());
  return entries;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, PlatformVersionStep,
    ::testing::Values(
        VersionCase{"Ten", {{"major", 10}, {"minor", 0}}, kNtdll, "", {"platform major: 10", "platform minor: 0"}},
        VersionCase{"SixOne", {{"major", 6}, {"minor", 1}}, kNtdll, "", {"platform major: 6", "platform minor: 1"}},
        VersionCase{"SixTwoWithProbe", kSixTwo, kNtdll, "",
                    SixTwo({"probe version: '10.0.19041.3636 (WinBuild.160101.0800)'", "version part: 5",
                            "version part: 10", "version part: 0"})},
        VersionCase{"SixTwoFourNumbers", kSixTwo, {{"C:\\Windows\\System32\\NTDLL.DLL", "6.2.9200.16384"}}, "",
                    SixTwo({"probe version: '6.2.9200.16384'"})},
        VersionCase{"SixTwoNoVersion", kSixTwo, nullptr, "", SixTwo({"probe version: ''"})},
        VersionCase{"SixTwoVersionReadFails", kSixTwo, kNtdll, "GetFileVersionInfoW", SixTwo({"probe version: ''"})},
        VersionCase{"SixTwoNoSystemFolder", kSixTwo, kNtdll, "GetSystemDirectoryW",
                    {"platform major: 6", "platform minor: 2", "system folder: none"}},
        // The size was had, the folder itself not: the entry shows what came
        // back, nothing, before the step gives up.
        VersionCase{"SixTwoSystemFolderFillFails", kSixTwo, kNtdll, "GetSystemDirectoryW@2",
                    {"platform major: 6", "platform minor: 2", "system folder: ", "system folder: none"}},
        VersionCase{"QueryFails", kSixTwo, kNtdll, "GetVersionExW", {}}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

}  // namespace
