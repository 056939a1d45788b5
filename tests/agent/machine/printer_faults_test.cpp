// Every entry point of the printer, configuration, utility and registry
// helpers, run with each platform call that it makes failing in turn: the
// result is the neutral one (or, where a failure only takes away a detail,
// the documented degraded one), and nothing stays held.
#include "agent/printers/printer_queries.h"
#include "agent/printers/system_utils.h"
#include "agent/printers/tool_config.h"
#include "agent/registry/registry_settings.h"

#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>

using testing_support::TempMachine;

namespace {

WideString Wide(const std::string& utf8) { return WideString::FromUtf8(utf8); }

const char* const kPlatformCalls[] = {
    "EnumPrintersW",
    "OpenPrinterW",
    "GetPrinterW",
    "GetPrinterDriverW",
    "GetPrinterDataW",
    "SetPrinterDataW",
    "LocalAlloc",
    "HeapAlloc",
    "GetProcessHeap",
    "GetPrivateProfileStringW",
    "GetPrivateProfileSectionNamesW",
    "GetPrivateProfileIntW",
    "RegOpenKeyExW",
    "RegCreateKeyExW",
    "RegQueryValueExW",
    "RegSetValueExW",
    "GetModuleFileNameW",
    "GetModuleHandleW",
    "GetProcAddress",
    "IsWow64Process",
    "CoInitializeEx",
    "CoCreateGuid",
};

const char kDataFile[] = "C:\\Drivers\\Laser\\laser.ini";
const char kToolFile[] = "C:\\Drivers\\Laser\\tools.ini";

void PrepareMachine(const TempMachine& machine) {
  machine.WriteFile(kDataFile, "[PrintAgent]\r\nDriverValue=laser value\r\n[AgentTools]\r\nConfig=tools.ini\r\n");
  // More sections than one read of 1024 units holds, so that the list is
  // read twice.
  std::string tools = "[Status]\r\nCmd=show status\r\n";
  for (int i = 0; i < 120; ++i) tools += "[Section" + std::to_string(i) + "]\r\nCmd=c\r\n";
  machine.WriteFile(kToolFile, tools);
  machine.WriteFile("C:\\Settings\\agent.ini", "[Agent]\r\nNumber=42\r\n");
  for (const char* printer : {"Office Laser", "Back Office"}) {
    WideString text = Wide(std::string(printer) == "Office Laser" ? "KEY-1" : "key-2");
    EXPECT_EQ(WritePrinterData(Wide(printer), kPrinterKeyValueName, reinterpret_cast<const BYTE*>(text.CStr()),
                               static_cast<DWORD>((text.Length() + 1) * sizeof(WCHAR))),
              0u);
  }
  RegistryKey settings = RegistryKey::OpenForWrite(SettingsKeyPath());
  WideString path = Wide("C:\\Settings\\agent.ini");
  EXPECT_EQ(RegSetValueExW(settings.Handle(), TEXT("File"), 0, REG_SZ, reinterpret_cast<const BYTE*>(path.CStr()),
                           static_cast<DWORD>((path.Length() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
}

nlohmann::json Machine() {
  return {
      // A 32-bit agent under WOW64, so that the query's answer is one only
      // the query gives.
      {"wow64", true},
      {"processBits", 32},
      {"drivers",
       {{{"name", "Laser Driver"}, {"driverPath", "C:\\Drivers\\Laser\\laser.dll"}, {"dataFile", "LASER.INI"}},
        {{"name", "Shared Driver"}, {"driverPath", "C:\\Drivers\\Shared\\s.dll"}, {"dataFile", "C:\\Drivers\\s.ini"}}}},
      {"printers",
       {{{"name", "Office Laser"}, {"driver", "Laser Driver"}},
        {{"name", "Front Desk"}, {"driver", "Shared Driver"}},
        {{"name", "Back Office"}, {"driver", "Shared Driver"}}}},
  };
}

std::string Text(const WideString& text) { return text.ToUtf8(); }

// The printer's key as registry.json holds it, read without a platform call.
std::string StoredKey(const std::string& printer) {
  std::ifstream in(simwin::MachineFolder() / "registry.json");
  nlohmann::json registry = nlohmann::json::parse(in, nullptr, false);
  std::string key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + printer + "\\PrinterDriverData";
  if (!registry.is_object() || !registry.contains(key) || !registry[key].contains("AgentKey")) return "";
  return registry[key]["AgentKey"].value("text", "");
}

struct EntryPoint {
  const char* name;
  std::function<std::string()> run;
  std::string neutral;
  // Results that a failure may also give, beside the neutral and the normal
  // one, because the failing call only supplied a detail.
  std::set<std::string> degraded = {};
  // The normal result is checked by this, when it is not one fixed text.
  std::function<bool(const std::string&)> isNormal = nullptr;
};

std::string ListNames() {
  std::vector<WideString> names;
  std::int32_t count = ListIniSectionNames(names, Wide(kToolFile));
  return std::to_string(count) + ":" + std::to_string(names.size());
}

const EntryPoint kEntryPoints[] = {
    {"EnumerateLocalPrinters",
     [] {
       std::uint32_t count = 0;
       PrinterListBlock list(EnumerateLocalPrinters(count));
       return list ? std::to_string(count) : std::string("null");
     },
     "null"},
    {"GetDriverNameOfPrinter", [] { return Text(GetDriverNameOfPrinter(Wide("Office Laser"))); }, ""},
    {"FindDriverDataFile",
     [] { return Text(FindDriverDataFile(Wide("Laser Driver"))); },
     "",
     // Without the folder query the bare data file is joined to nothing.
     {"\\laser.ini"}},
    {"GetDriverDataFileOfPrinter",
     [] { return Text(GetDriverDataFileOfPrinter(Wide("Office Laser"))); },
     "",
     {"\\laser.ini"}},
    {"ReadPrinterDataSize",
     [] {
       DWORD type = 0, size = 0;
       std::uint32_t code = ReadPrinterData(Wide("Office Laser"), kPrinterKeyValueName, nullptr, type, size);
       return std::to_string(code) + "/" + std::to_string(size);
     },
     "0/0",
     {"8/0"}},  // the data query's own failure code
    {"WritePrinterData",
     [] {
       // A new text each time, so that whether it landed shows.
       static int serial = 0;
       WideString text = Wide("KEY-" + std::to_string(++serial));
       std::uint32_t code =
           WritePrinterData(Wide("Office Laser"), kPrinterKeyValueName, reinterpret_cast<const BYTE*>(text.CStr()),
                            static_cast<DWORD>((text.Length() + 1) * sizeof(WCHAR)));
       return std::to_string(code) + (StoredKey("Office Laser") == text.ToUtf8() ? "/stored" : "/not stored");
     },
     "0/not stored",
     {"5/not stored"}},  // the write's own failure code
    {"ReadPrinterKeyText", [] { return Text(ReadPrinterKeyText(Wide("Office Laser"))); }, ""},
    {"FindPrinterByDataValue", [] { return Text(FindPrinterByDataValue(Wide("key-2"))); }, ""},
    {"ReadDriverIniValue", [] { return Text(ReadDriverIniValue(Wide("Office Laser"))); }, ""},
    {"ReadDriverFileValue",
     [] { return Text(ReadDriverFileValue(Wide("laser.ini"), Wide("C:\\Drivers\\Laser"), Wide("Laser Driver"))); }, ""},
    {"ReadIniString", [] { return Text(ReadIniString(Wide(kDataFile), Wide("PrintAgent"), Wide("DriverValue"))); }, ""},
    {"ListIniSectionNames", ListNames, "0:0"},
    {"GetModuleFolder", [] { return Text(GetModuleFolder()); }, ""},
    {"ConfigSourceForPrinter",
     [] { return Text(ConfigSource::ForPrinter(Wide("Office Laser")).iniPath); },
     "",
     {"\\tools.ini"}},
    {"BuildSectionCommandByDriver",
     [] {
       return Text(
           ConfigSource{Wide("Office Laser"), Wide(kToolFile)}.BuildSectionCommand(Wide("Status"), Wide("KEY-1"), 0));
     },
     "",
     {" show status KEY-1"}},  // the driver name could not be had
    {"BuildSectionCommandByName",
     [] {
       return Text(ConfigSource{Wide("Caller"), Wide(kToolFile)}.BuildSectionCommand(Wide("Status"), {}, 1));
     },
     ""},
    {"RegistryKeyRead",
     [] {
       RegistryKey key = RegistryKey::OpenForRead(SettingsKeyPath());
       return Text(key.ReadString(Wide("File"), Wide("default")));
     },
     "default"},
    {"RegistryKeyWrite",
     [] { return std::to_string(RegistryKey::OpenForWrite(SettingsKeyPath()).WriteKeyValue(Wide("KEY-9"))); }, "0"},
    {"ReadSettingsFileNumber", [] { return std::to_string(ReadSettingsFileNumber(Wide("File"))); }, "0"},
    // Whether the query was reached tells the neutral road from a failing
    // query, which leaves the preset answer.
    {"IsRunningUnderWow64",
     [] {
       long asked = simwin::CallCount("IsWow64Process");
       std::string answer = std::to_string(IsRunningUnderWow64());
       return answer + (simwin::CallCount("IsWow64Process") > asked ? "/asked" : "/not asked");
     },
     "0/not asked",
     {"0/asked"},
     [](const std::string& text) { return text == "1/asked"; }},
    {"NewGuidText",
     [] { return Text(NewGuidText()); },
     "",
     {"{00000000-0000-0000-0000-000000000000}"},  // CoCreateGuid's result is not tested
     [](const std::string& text) {
       return std::regex_match(text, std::regex("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$"));
     }},
};

class EntryPointFaults : public ::testing::TestWithParam<EntryPoint> {};

TEST_P(EntryPointFaults, EachFailingCallGivesANeutralResultAndLeaksNothing) {
  const EntryPoint& entry = GetParam();
  TempMachine machine(Machine());
  PrepareMachine(machine);
  ASSERT_EQ(simwin::TotalOutstanding(), 0);

  simwin::SetFailures("");
  std::string normal = entry.run();
  if (entry.isNormal) {
    EXPECT_TRUE(entry.isNormal(normal)) << normal;
  }
  EXPECT_NE(normal, entry.neutral) << "the entry point must do something when nothing fails";
  std::map<std::string, long> counts;
  for (const char* call : kPlatformCalls) counts[call] = simwin::CallCount(call);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);

  int runs = 0;
  for (const auto& [call, count] : counts) {
    for (long n = 1; n <= count; ++n) {
      std::string failure = call + "@" + std::to_string(n);
      simwin::SetFailures(failure);
      std::string result = entry.run();
      EXPECT_GE(simwin::CallCount(call), n) << failure << " was not reached again";
      bool acceptable = result == entry.neutral || entry.degraded.count(result) ||
                        (entry.isNormal ? entry.isNormal(result) : result == normal);
      EXPECT_TRUE(acceptable) << failure << " gave '" << result << "'";
      EXPECT_EQ(simwin::TotalOutstanding(), 0) << failure;
      for (const auto& [kind, held] : simwin::OutstandingResources()) EXPECT_EQ(held, 0) << failure << ": " << kind;
      ++runs;
    }
  }
  simwin::SetFailures("");
  EXPECT_GT(runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Entries, EntryPointFaults, ::testing::ValuesIn(kEntryPoints),
                         [](const auto& info) { return std::string(info.param.name); });

// The neutral results are reached: the first platform call of each kind,
// failing, gives exactly the neutral result.
TEST(EntryPointFaults, FailingTheFirstCallOfTheMainQueryGivesTheNeutralResult) {
  TempMachine machine(Machine());
  PrepareMachine(machine);
  const std::pair<const char*, const char*> cases[] = {
      {"FindPrinterByDataValue", "EnumPrintersW@1"},
      {"FindPrinterByDataValue", "LocalAlloc@1"},
      {"ReadPrinterKeyText", "GetPrinterDataW@1"},
      {"ReadPrinterKeyText", "OpenPrinterW@2"},
      {"ReadSettingsFileNumber", "RegOpenKeyExW@1"},
      {"ReadSettingsFileNumber", "GetPrivateProfileIntW@1"},
      {"NewGuidText", "CoInitializeEx@1"},
      {"IsRunningUnderWow64", "GetProcAddress@1"},
      {"IsRunningUnderWow64", "GetModuleHandleW@1"},
      {"GetModuleFolder", "HeapAlloc@1"},
      {"ListIniSectionNames", "GetPrivateProfileSectionNamesW@2"},
  };
  for (const auto& [name, failure] : cases) {
    const EntryPoint* entry = nullptr;
    for (const EntryPoint& candidate : kEntryPoints)
      if (std::string(candidate.name) == name) entry = &candidate;
    ASSERT_NE(entry, nullptr) << name;
    simwin::SetFailures(failure);
    EXPECT_EQ(entry->run(), entry->neutral) << name << " with " << failure;
  }
  simwin::SetFailures("");
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

}  // namespace
