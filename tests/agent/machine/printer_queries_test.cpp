// Printer and driver queries and the tool configuration files, on a machine
// of several printers and drivers.
#include "agent/printers/printer_queries.h"
#include "agent/printers/tool_config.h"

#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

#include <fstream>

using testing_support::TempMachine;

namespace {

WideString Wide(const std::string& utf8) { return WideString::FromUtf8(utf8); }

const char kLaserFolder[] = "C:\\Windows\\System32\\spool\\drivers\\x64\\3";

nlohmann::json Machine() {
  return {
      {"drivers",
       {
           {{"name", "Laser Driver"},
            {"driverPath", std::string(kLaserFolder) + "\\exlaser.dll"},
            {"dataFile", std::string(kLaserFolder) + "\\EXLASER.INI"}},
           {{"name", "Shared Driver"},
            {"driverPath", "C:\\Drivers\\Shared\\shared.dll"},
            {"dataFile", "C:\\Drivers\\Shared\\Shared.ini"}},
           {{"name", "Bare Driver"}, {"driverPath", "C:\\Drivers\\Bare\\bare.dll"}, {"dataFile", "BARE.INI"}},
           {{"name", "NoMarker Driver"},
            {"driverPath", "C:\\Drivers\\NoMarker\\nm.dll"},
            {"dataFile", "C:\\Drivers\\NoMarker\\settings.cfg"}},
           {{"name", "NoFolder Driver"}, {"driverPath", "nofolder.dll"}, {"dataFile", "nofolder.ini"}},
       }},
      {"printers",
       {
           {{"name", "Office Laser"}, {"driver", "Laser Driver"}},
           {{"name", "Front Desk"}, {"driver", "Shared Driver"}},
           {{"name", "Back Office"}, {"driver", "Shared Driver"}},
           {{"name", "Plain"}, {"driver", "Bare Driver"}},
           {{"name", "Odd"}, {"driver", "NoMarker Driver"}},
           {{"name", "Ghost"}, {"driver", "Missing Driver"}},
           {{"name", "Loose"}, {"driver", "NoFolder Driver"}},
       }},
  };
}

std::uint32_t SetKey(const char* printer, const std::string& text) {
  WideString value = Wide(text);
  return WritePrinterData(Wide(printer), kPrinterKeyValueName, reinterpret_cast<const BYTE*>(value.CStr()),
                          static_cast<DWORD>((value.Length() + 1) * sizeof(WCHAR)));
}

class PrinterMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetKey("Office Laser", "KEY-1"), 0u);
    ASSERT_EQ(SetKey("Front Desk", "KEY-1"), 0u);
    ASSERT_EQ(SetKey("Back Office", "key-2"), 0u);
    ASSERT_EQ(SetKey("Odd", "KEY-3"), 0u);
    ASSERT_EQ(SetKey("Ghost", "KEY-4"), 0u);
    // The driver reports its data file in upper case; on disk it is lower.
    machine.WriteFile(std::string(kLaserFolder) + "\\exlaser.ini",
                      "[PrintAgent]\r\nDriverValue=laser value\r\n[AgentTools]\r\nConfig=tools\\laser-tools.ini\r\n");
    machine.WriteFile(std::string(kLaserFolder) + "\\tools\\laser-tools.ini",
                      "[Status]\r\nCmd=show\tstatus\r\n[Empty]\r\nOther=1\r\n");
    machine.WriteFile("C:\\Drivers\\Shared\\shared.ini", "[AgentTools]\r\nConfig=\r\n");
    machine.WriteFile("C:\\Drivers\\Bare\\bare.ini", "[Bare Driver]\r\nAgentDriverValue=bare fallback\r\n");
    machine.WriteFile("C:\\Drivers\\NoMarker\\settings.cfg", "[PrintAgent]\r\nDriverValue=never read\r\n");
  }
  void TearDown() override { EXPECT_EQ(simwin::TotalOutstanding(), 0) << "every handle and block given back"; }

  TempMachine machine{Machine()};
};

TEST_F(PrinterMachine, EnumeratesTheLocalPrintersInListOrder) {
  std::uint32_t count = 99;
  PrinterListBlock list(EnumerateLocalPrinters(count));
  ASSERT_TRUE(list);
  ASSERT_EQ(count, 7u);
  const char* names[] = {"Office Laser", "Front Desk", "Back Office", "Plain", "Odd", "Ghost", "Loose"};
  for (std::uint32_t i = 0; i < count; ++i) EXPECT_EQ(WideString(list.Get()[i].pPrinterName).ToUtf8(), names[i]);
}

TEST_F(PrinterMachine, EnumeratingNoPrintersGivesAnEmptyList) {
  TempMachine empty;
  std::uint32_t count = 99;
  PrinterListBlock list(EnumerateLocalPrinters(count));
  EXPECT_TRUE(list);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(FindPrinterByDataValue(Wide("KEY-1")).IsEmpty());
}

TEST_F(PrinterMachine, FindsTheFirstPrinterWhoseKeyEqualsTheTextExactly) {
  const std::pair<const char*, const char*> cases[] = {
      {"KEY-1", "Office Laser"},  // Front Desk has the same key later in the list
      {"key-1", ""},              // letter case counts
      {"KEY-2", ""},
      {"key-2", "Back Office"},
      {"KEY-4", "Ghost"},  // a printer whose driver is not installed still has its key
      {"KEY", ""},         // no prefix match
      {"KEY-10", ""},
      {"", ""},  // printers without a key (Plain, Loose) never match the empty text
  };
  for (const auto& [text, printer] : cases) EXPECT_EQ(FindPrinterByDataValue(Wide(text)).ToUtf8(), printer) << text;
}

TEST_F(PrinterMachine, ANewKeyIsFoundAndReplacesTheOldOne) {
  EXPECT_EQ(SetKey("Plain", "fresh"), 0u);
  EXPECT_EQ(FindPrinterByDataValue(Wide("fresh")).ToUtf8(), "Plain");
  EXPECT_EQ(SetKey("Office Laser", "moved"), 0u);
  EXPECT_EQ(FindPrinterByDataValue(Wide("KEY-1")).ToUtf8(), "Front Desk");
  EXPECT_EQ(ReadPrinterKeyText(Wide("office laser")).ToUtf8(), "moved") << "printer names ignore letter case";
}

TEST_F(PrinterMachine, WritingNeedsAPrinterThatOpensForAllAccess) {
  EXPECT_EQ(SetKey("", "x"), 0u);
  EXPECT_EQ(SetKey("No Such Printer", "x"), 0u);
  TempMachine user({{"account", "alice"}, {"printers", {{{"name", "P"}, {"driver", "D"}}}}});
  EXPECT_EQ(SetKey("P", "x"), 0u) << "not opened: 0, nothing written";
  EXPECT_TRUE(ReadPrinterKeyText(Wide("P")).IsEmpty());
  TempMachine admin(
      {{"account", "alice"}, {"administrators", {"alice"}}, {"printers", {{{"name", "P"}, {"driver", "D"}}}}});
  EXPECT_EQ(SetKey("P", "x"), 0u);
  EXPECT_EQ(ReadPrinterKeyText(Wide("P")).ToUtf8(), "x");
}

TEST_F(PrinterMachine, ReadPrinterDataQueriesTheSizeThenReads) {
  machine.EnableLog();
  DWORD type = 0, size = 0;
  EXPECT_EQ(ReadPrinterData(Wide("Office Laser"), kPrinterKeyValueName, nullptr, type, size),
            static_cast<std::uint32_t>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  std::vector<BYTE> buffer(size);
  EXPECT_EQ(ReadPrinterData(Wide("Office Laser"), kPrinterKeyValueName, buffer.data(), type, size), 0u);
  EXPECT_EQ(size, 12u) << "the caller's size stays as it was";
  EXPECT_EQ(WideString(reinterpret_cast<const WCHAR*>(buffer.data())).ToUtf8(), "KEY-1");

  size = 0;
  EXPECT_EQ(ReadPrinterData(Wide("Plain"), kPrinterKeyValueName, nullptr, type, size),
            static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ReadPrinterData(Wide("No Such Printer"), kPrinterKeyValueName, nullptr, type, size), 0u);
  EXPECT_EQ(ReadPrinterData(WideString(), kPrinterKeyValueName, nullptr, type, size), 0u);

  std::string log = machine.LogText();
  EXPECT_NE(log.find("printer data: open handle"), std::string::npos) << log;
  EXPECT_NE(log.find(", result 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find(", result 0\n"), std::string::npos) << "the failed open is logged too:\n" << log;
  EXPECT_NE(log.find("printer data: query result 234\n"), std::string::npos) << log;
  EXPECT_NE(log.find("printer data: query result 2\n"), std::string::npos) << log;
}

TEST_F(PrinterMachine, KeyTextIsReadAndDumpedIntoTheLog) {
  machine.EnableLog();
  EXPECT_EQ(ReadPrinterKeyText(Wide("Office Laser")).ToUtf8(), "KEY-1");
  std::string log = machine.LogText();
  EXPECT_NE(log.find("printer key: 12 bytes\n"), std::string::npos) << log;
  EXPECT_NE(log.find("00000000  4B 00 45 00 59 00 2D 00 31 00 00 00"), std::string::npos) << log;

  machine.ClearLog();
  EXPECT_TRUE(ReadPrinterKeyText(Wide("Plain")).IsEmpty());
  EXPECT_NE(machine.LogText().find("printer key: 0 bytes\n"), std::string::npos);
  EXPECT_EQ(machine.LogText().find("Offset"), std::string::npos) << "nothing to dump";
  EXPECT_TRUE(ReadPrinterKeyText(WideString()).IsEmpty());
}

// A value stored by another program with an odd byte count and no
// terminator: the text ends where the bytes end, and nothing is read past
// the block (the address sanitizer build proves the second half).
TEST_F(PrinterMachine, KeyValueWithAnOddByteCountIsStillATerminatedText) {
  nlohmann::json registry;
  std::ifstream(machine.Folder() / "registry.json") >> registry;
  std::string key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Plain\\PrinterDriverData";
  registry[key]["AgentKey"] = {{"type", 1}, {"hex", "4b 00 45 00 59"}};
  registry["SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Loose\\PrinterDriverData"]["AgentKey"] = {
      {"type", 1}, {"hex", "4b"}};
  std::ofstream(machine.Folder() / "registry.json") << registry.dump();

  EXPECT_EQ(ReadPrinterKeyText(Wide("Plain")).ToUtf8(), "KEY");
  EXPECT_EQ(ReadPrinterKeyText(Wide("Loose")).ToUtf8(), "K");
  EXPECT_EQ(FindPrinterByDataValue(Wide("KEY")).ToUtf8(), "Plain");
  EXPECT_EQ(FindPrinterByDataValue(Wide("K")).ToUtf8(), "Loose");
  EXPECT_EQ(TextBlockSize(5), 8u);
  EXPECT_EQ(TextBlockSize(1), 4u);
  EXPECT_EQ(TextBlockSize(12), 14u);
}

TEST_F(PrinterMachine, DriverNamesOfPrinters) {
  const std::pair<const char*, const char*> cases[] = {
      {"Office Laser", "Laser Driver"},
      {"Back Office", "Shared Driver"},
      {"Ghost", "Missing Driver"},
      {"No Such Printer", ""},
      {"", ""},
  };
  for (const auto& [printer, driver] : cases) EXPECT_EQ(GetDriverNameOfPrinter(Wide(printer)).ToUtf8(), driver);
}

struct DriverFileCase {
  const char* printer;
  const char* folder;
  const char* dataFile;
};

TEST_F(PrinterMachine, DriverFolderAndDataFileOfAnOpenPrinter) {
  const DriverFileCase cases[] = {
      // Converted to lower case as a whole; the marker is matched after that.
      {"Office Laser", kLaserFolder, "c:\\windows\\system32\\spool\\drivers\\x64\\3\\exlaser.ini"},
      // Given bare: joined to the driver folder, which keeps its case.
      {"Plain", "C:\\Drivers\\Bare", "C:\\Drivers\\Bare\\bare.ini"},
      // Without the marker the data file is refused.
      {"Odd", "C:\\Drivers\\NoMarker", ""},
      // The driver is not installed.
      {"Ghost", "", ""},
      // A driver file without a folder: no folder, so a bare name gives no
      // data file (never "\\nofolder.ini", the current drive's root).
      {"Loose", "", ""},
  };
  for (const DriverFileCase& c : cases) {
    PrinterHandle printer = OpenPrinterWithAccess(Wide(c.printer), kPrinterReadAccess);
    ASSERT_TRUE(printer) << c.printer;
    WideString folder = GetDriverFolder(printer.Get());
    EXPECT_EQ(folder.ToUtf8(), c.folder) << c.printer;
    EXPECT_EQ(GetDriverDataFile(printer.Get(), folder).ToUtf8(), c.dataFile) << c.printer;
  }
  EXPECT_TRUE(GetDriverFolder(nullptr).IsEmpty());
  EXPECT_EQ(GetDriverDataFile(nullptr, Wide("C:\\x")).ToUtf8(), "");
  EXPECT_TRUE(GetPrinterDriverName(nullptr).IsEmpty());
}

// The forms in which a driver may name its data file, each taken as the
// platform takes the path: "/" is a separator, a device is no data file.
TEST(DataFileForms, AreTakenAsThePlatformTakesThem) {
  struct {
    const char* driverPath;
    const char* dataFile;
    const char* folder;    // GetDriverFolder
    const char* expected;  // GetDriverDataFile
    const char* logged;    // the start of the reason, when refused
  } cases[] = {
      {"C:/Drivers/Slash/slash.dll", "C:/Drivers/Slash/Slash.ini", "C:/Drivers/Slash", "c:\\drivers\\slash\\slash.ini", ""},
      {"C:/Drivers/Slash/slash.dll", "SLASH.INI", "C:/Drivers/Slash", "C:\\Drivers\\Slash\\slash.ini", ""},
      {"C:\\Drivers\\Slash\\slash.dll", "c:\\drivers\\x\\..\\slash\\.\\slash.ini.", "C:\\Drivers\\Slash",
       "c:\\drivers\\slash\\slash.ini", ""},
      {"C:\\Drivers\\Dev\\dev.dll", "\\\\.\\C:\\Drivers\\Slash\\slash.ini", "C:\\Drivers\\Dev", "", "it is a device path"},
      {"C:\\Drivers\\Dev\\dev.dll", "//?/C:/Drivers/Slash/slash.ini", "C:\\Drivers\\Dev", "", "it is a device path"},
      {"C:\\Drivers\\Dev\\dev.dll", "C:\\Drivers\\Dev\\nul.ini", "C:\\Drivers\\Dev", "", "it is a device path"},
      // The driver's files lie in its driver folder, and nowhere else.
      {"C:\\Drivers\\Dev\\dev.dll", "C:\\Drivers\\Slash\\slash.ini", "C:\\Drivers\\Dev", "", "it lies outside the driver folder"},
      {"C:\\Drivers\\Dev\\dev.dll", "C:\\Drivers\\Dev\\..\\Slash\\slash.ini", "C:\\Drivers\\Dev", "",
       "it lies outside the driver folder"},
      {"C:\\Drivers\\dev.dll", "C:\\Drivers\\Slash\\slash.ini", "C:\\Drivers", "c:\\drivers\\slash\\slash.ini", ""},
      {"C:\\Drivers\\Rel\\rel.dll", "c:slash.ini", "C:\\Drivers\\Rel", "", "it gives no full path"},
      {"C:\\Drivers\\Rel\\rel.dll", "/Drivers/Slash/slash.ini", "C:\\Drivers\\Rel", "", "it gives no full path"},
  };
  for (const auto& c : cases) {
    TempMachine machine({{"drivers", {{{"name", "D"}, {"driverPath", c.driverPath}, {"dataFile", c.dataFile}}}},
                         {"printers", {{{"name", "P"}, {"driver", "D"}}}}});
    machine.WriteFile("C:\\Drivers\\Slash\\slash.ini", "[PrintAgent]\r\nDriverValue=slash value\r\n");
    machine.EnableLog();
    {
      PrinterHandle printer = OpenPrinterWithAccess(Wide("P"), kPrinterReadAccess);
      ASSERT_TRUE(printer) << c.dataFile;
      WideString folder = GetDriverFolder(printer.Get());
      EXPECT_EQ(folder.ToUtf8(), c.folder) << c.dataFile;
      EXPECT_EQ(GetDriverDataFile(printer.Get(), folder).ToUtf8(), c.expected) << c.dataFile;
    }
    EXPECT_EQ(ReadDriverIniValue(Wide("P")).ToUtf8(), *c.expected ? "slash value" : "") << c.dataFile;
    if (*c.logged) {
      EXPECT_NE(machine.LogText().find(std::string("is not used: ") + c.logged), std::string::npos) << machine.LogText();
    }
    EXPECT_EQ(simwin::TotalOutstanding(), 0);
  }
}

TEST_F(PrinterMachine, DataFileOfAPrinterComesFromTheFirstPrinterWithItsDriver) {
  machine.EnableLog();
  simwin::SetFailures("");
  EXPECT_EQ(GetDriverDataFileOfPrinter(Wide("Back Office")).ToUtf8(), "c:\\drivers\\shared\\shared.ini");
  // One open for the driver's name, then the list is walked up to Front
  // Desk, the first with the same driver: Back Office itself is not reached.
  EXPECT_EQ(simwin::CallCount("OpenPrinterW"), 1 + 2);
  EXPECT_NE(machine.LogText().find("driver 'Shared Driver': data file 'c:\\drivers\\shared\\shared.ini'\n"),
            std::string::npos)
      << machine.LogText();

  EXPECT_TRUE(GetDriverDataFileOfPrinter(Wide("No Such Printer")).IsEmpty());
  EXPECT_TRUE(FindDriverDataFile(Wide("Unused Driver")).IsEmpty());
  EXPECT_NE(machine.LogText().find("driver 'Unused Driver': data file ''\n"), std::string::npos);
  EXPECT_TRUE(FindDriverDataFile(Wide("laser driver")).IsEmpty()) << "driver names compare exactly";
}

TEST_F(PrinterMachine, DriverValueThroughTheDataFile) {
  EXPECT_EQ(ReadDriverIniValue(Wide("Office Laser")).ToUtf8(), "laser value")
      << "the upper-case path that the driver reports is found on disk";
  EXPECT_EQ(ReadDriverIniValue(Wide("Plain")).ToUtf8(), "bare fallback") << "the section named after the driver";
  EXPECT_TRUE(ReadDriverIniValue(Wide("Odd")).IsEmpty()) << "a refused data file is never read";
  EXPECT_TRUE(ReadDriverIniValue(Wide("Ghost")).IsEmpty());
  EXPECT_TRUE(ReadDriverIniValue(WideString()).IsEmpty());
}

TEST_F(PrinterMachine, ToolConfigurationOfAPrinter) {
  ConfigSource laser = ConfigSource::ForPrinter(Wide("Office Laser"));
  EXPECT_EQ(laser.name.ToUtf8(), "Office Laser");
  EXPECT_EQ(laser.iniPath.ToUtf8(), "c:\\windows\\system32\\spool\\drivers\\x64\\3\\tools\\laser-tools.ini");
  EXPECT_EQ(laser.ReadValue(Wide("Status"), Wide("Cmd")).ToUtf8(), "show\tstatus");

  // An empty locator value, no locator section, no data file: not located.
  for (const char* printer : {"Front Desk", "Plain", "Odd", "Ghost", "No Such Printer"}) {
    ConfigSource source = ConfigSource::ForPrinter(Wide(printer));
    EXPECT_EQ(source.name.ToUtf8(), printer);
    EXPECT_TRUE(source.iniPath.IsEmpty()) << printer;
    EXPECT_TRUE(source.ReadValue(Wide("Status"), Wide("Cmd")).IsEmpty());
  }
  // Without a file nothing is read at all: an empty name would have the
  // platform look in the Windows folder.
  ConfigSource none{Wide("Office Laser"), WideString()};
  simwin::SetFailures("");
  EXPECT_TRUE(none.ReadValue(Wide("Status"), Wide("Cmd")).IsEmpty());
  EXPECT_EQ(simwin::CallCount("GetPrivateProfileStringW"), 0);
}

TEST_F(PrinterMachine, SectionCommands) {
  ConfigSource laser = ConfigSource::ForPrinter(Wide("Office Laser"));
  // By driver: driver name, value and extra text, tabs made blanks.
  EXPECT_EQ(laser.BuildSectionCommand(Wide("Status"), Wide("KEY-1"), 0).ToUtf8(), "Laser Driver show status KEY-1");
  EXPECT_TRUE(laser.BuildSectionCommand(Wide("Status"), WideString(), 0).IsEmpty()) << "needs the extra text";
  // By name: the name and the value; the extra text is not used.
  EXPECT_EQ(laser.BuildSectionCommand(Wide("Status"), Wide("unused"), 1).ToUtf8(), "Office Laser show status");
  EXPECT_EQ(laser.BuildSectionCommand(Wide("Status"), WideString(), 7).ToUtf8(), "Office Laser show status");
  // No command key, or no section.
  EXPECT_TRUE(laser.BuildSectionCommand(Wide("Empty"), Wide("KEY-1"), 0).IsEmpty());
  EXPECT_TRUE(laser.BuildSectionCommand(Wide("Missing"), Wide("KEY-1"), 1).IsEmpty());
  ConfigSource nameless{WideString(), laser.iniPath};
  EXPECT_TRUE(nameless.BuildSectionCommand(Wide("Status"), Wide("KEY-1"), 1).IsEmpty());
  EXPECT_TRUE(nameless.BuildSectionCommand(Wide("Status"), Wide("KEY-1"), 0).IsEmpty());
}

struct ModulePathCase {
  std::string modulePath;
  std::string folder;
};

TEST(ModuleFolder, FollowsTheExecutablesPathUpToItsLimit) {
  std::string longFolder = "C:\\" + std::string(1000, 'f');
  const ModulePathCase cases[] = {
      {"C:\\Program Files\\Printer Agent\\agent.exe", "C:\\Program Files\\Printer Agent"},
      {"agent.exe", "agent.exe"},  // no backslash: the text stays whole
      {"C:\\agent.exe", "C:"},
      {longFolder + "\\" + std::string(1023 - longFolder.size() - 1, 'a'), longFolder},  // 1023: the last that fits
      {longFolder + "\\" + std::string(1024 - longFolder.size() - 1, 'a'), ""},
      {longFolder + "\\" + std::string(3000, 'a'), ""},
  };
  for (const ModulePathCase& c : cases) {
    TempMachine machine(nlohmann::json{{"modulePath", c.modulePath}});
    EXPECT_EQ(GetModuleFolder().ToUtf8(), c.folder) << c.modulePath.size() << " characters";
    EXPECT_EQ(simwin::TotalOutstanding(), 0);
  }
}

TEST(ModuleFolder, ModuleFileIsJoinedWithOneBackslash) {
  TempMachine machine(nlohmann::json{{"modulePath", "C:\\Agent\\agent.exe"}});
  EXPECT_EQ(ConfigSource::ForModuleFile(Wide("n"), Wide("cmds.ini")).iniPath.ToUtf8(), "C:\\Agent\\cmds.ini");
  TempMachine root(nlohmann::json{{"modulePath", "C:\\agent.exe"}});
  EXPECT_EQ(ConfigSource::ForModuleFile(Wide("n"), Wide("cmds.ini")).iniPath.ToUtf8(), "C:\\cmds.ini");
}

// Without a full folder for the executable (no folder part, a path too long
// for the module query, a relative one) no module file is named: never one
// found from the current folder.
TEST(ModuleFolder, NoFullFolderNamesNoModuleFile) {
  for (const std::string& modulePath :
       {std::string("agent.exe"), std::string("Agent\\agent.exe"), "C:\\" + std::string(1100, 'f') + "\\agent.exe"}) {
    TempMachine machine(nlohmann::json{{"modulePath", modulePath}});
    machine.EnableLog();
    machine.WriteFile("C:\\cmds.ini", "[Demo]\nCmd=planted\n");
    EXPECT_EQ(ConfigSource::ForModuleFile(Wide("n"), Wide("cmds.ini")).iniPath.ToUtf8(), "") << modulePath;
    EXPECT_NE(machine.LogText().find("module file: no full folder in the agent's path"), std::string::npos)
        << machine.LogText();
    EXPECT_EQ(simwin::TotalOutstanding(), 0);
  }
}

}  // namespace
