// The agent run as a user would run it, as a child process on a machine
// folder: the printer key, the registry value, the settings number and the
// utilities, with and without failing platform calls, and many agents
// writing the registry at once.
#include "agent/printers/printer_queries.h"
#include "agent/registry/registry_settings.h"

#include "child_process.h"
#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

using testing_support::RunProgram;
using testing_support::TempMachine;

namespace {

WideString Wide(const std::string& utf8) { return WideString::FromUtf8(utf8); }

nlohmann::json Machine(int printers = 2) {
  nlohmann::json list = nlohmann::json::array();
  list.push_back({{"name", "Office Laser"}, {"driver", "Laser Driver"}});
  list.push_back({{"name", "Front Desk"}, {"driver", "Laser Driver"}});
  for (int i = 2; i < printers; ++i)
    list.push_back({{"name", "Printer " + std::to_string(i)}, {"driver", "Laser Driver"}});
  return {{"wow64", true},
          {"drivers", {{{"name", "Laser Driver"}, {"driverPath", "C:\\D\\l.dll"}, {"dataFile", "l.ini"}}}},
          {"printers", list}};
}

class AgentRun : public ::testing::Test {
 protected:
  int Agent(const std::vector<std::string>& arguments, const std::string& failures = "") {
    std::map<std::string, std::string> environment{{"SIMWIN_MACHINE", machine.Folder().string()}};
    environment["SIMWIN_FAIL"] = failures;
    return RunProgram(PA_AGENT_EXE, arguments, environment);
  }

  // Every agent that ended gave back all it held.
  void ExpectCleanExits(size_t expected) {
    size_t exits = 0;
    for (const nlohmann::json& event : machine.Journal()) {
      if (event.value("event", "") != "exit") continue;
      ++exits;
      for (const auto& [kind, held] : event["outstanding"].items()) EXPECT_EQ(held, 0) << kind << " in " << event;
    }
    EXPECT_EQ(exits, expected);
  }

  WideString SettingsValue(const char* name) {
    return RegistryKey::OpenForRead(SettingsKeyPath()).ReadString(Wide(name), Wide("<none>"));
  }

  TempMachine machine{Machine()};
};

TEST_F(AgentRun, SetKeyMakesThePrinterFindable) {
  // agent /setkey:"Office Laser",KEY-1 : the shell takes the quotes away.
  EXPECT_EQ(Agent({"/setkey:Office Laser,KEY-1"}), 0);
  EXPECT_EQ(FindPrinterByDataValue(Wide("KEY-1")).ToUtf8(), "Office Laser");
  EXPECT_EQ(Agent({"/setkey: Front Desk , KEY-2 "}), 0);
  EXPECT_EQ(FindPrinterByDataValue(Wide("KEY-2")).ToUtf8(), "Front Desk");
  EXPECT_EQ(ReadPrinterKeyText(Wide("Front Desk")).ToUtf8(), "KEY-2") << "both halves trimmed";
  ExpectCleanExits(2);
}

TEST_F(AgentRun, RegStoresTheTextInTheSettingsKey) {
  EXPECT_EQ(Agent({"/reg:Some Text"}), 0);
  EXPECT_EQ(SettingsValue("AgentKey").ToUtf8(), "Some Text");
  EXPECT_EQ(Agent({"/reg:second"}), 0);
  EXPECT_EQ(SettingsValue("AgentKey").ToUtf8(), "second");
  nlohmann::json registry;
  std::ifstream(machine.Folder() / "registry.json") >> registry;
  EXPECT_EQ(registry["SOFTWARE\\PrintAgent\\Settings"]["AgentKey"], (nlohmann::json{{"type", 1}, {"text", "second"}}));
  ExpectCleanExits(2);
}

TEST_F(AgentRun, NumExitsWithTheNumberOfTheNamedFile) {
  machine.WriteFile("C:\\Settings\\agent.ini", "[Agent]\r\nNumber=42\r\n");
  {
    RegistryKey key = RegistryKey::OpenForWrite(SettingsKeyPath());
    WideString path = Wide("C:\\Settings\\agent.ini");
    ASSERT_EQ(RegSetValueExW(key.Handle(), TEXT("Limits"), 0, REG_SZ, reinterpret_cast<const BYTE*>(path.CStr()),
                             static_cast<DWORD>((path.Length() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(Agent({"/num:Limits"}), 42);
  EXPECT_EQ(Agent({"/num:limits"}), 42);
  EXPECT_EQ(Agent({"/num:Missing"}), 0);
  ExpectCleanExits(3);
}

TEST_F(AgentRun, UtilLogsAFreshGuidOrTheWow64Answer) {
  machine.EnableLog();
  EXPECT_EQ(Agent({"/util:guid"}), 0);
  EXPECT_EQ(Agent({"/util:guid"}), 0);
  EXPECT_EQ(Agent({"/util:wow64"}), 0);
  std::string log = machine.LogText();
  std::regex guid("guid: (\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\})\n");
  std::vector<std::string> guids;
  for (std::sregex_iterator it(log.begin(), log.end(), guid), end; it != end; ++it) guids.push_back((*it)[1]);
  ASSERT_EQ(guids.size(), 2u) << log;
  EXPECT_NE(guids[0], guids[1]);
  // The machine says WOW64, but a 64-bit agent never runs under it.
  EXPECT_NE(log.find("wow64: 0\n"), std::string::npos) << log;
  ExpectCleanExits(3);
}

TEST(AgentRunAs32Bit, UtilLogsThatItRunsUnderWow64) {
  nlohmann::json description = Machine();
  description["processBits"] = 32;
  TempMachine machine(description);
  machine.EnableLog();
  EXPECT_EQ(RunProgram(PA_AGENT_EXE, {"/util:wow64"}, {{"SIMWIN_MACHINE", machine.Folder().string()}}), 0);
  EXPECT_NE(machine.LogText().find("wow64: 1\n"), std::string::npos) << machine.LogText();
}

// The same runs with platform calls failing: the agent ends normally, does
// not do the part that failed, and gives back all it held.
TEST_F(AgentRun, FailingPlatformCallsEndCleanly) {
  machine.EnableLog();
  EXPECT_EQ(Agent({"/setkey:Office Laser,KEY-1"}, "OpenPrinterW"), 0);
  EXPECT_EQ(Agent({"/setkey:Office Laser,KEY-1"}, "SetPrinterDataW"), 0);
  EXPECT_TRUE(FindPrinterByDataValue(Wide("KEY-1")).IsEmpty());
  EXPECT_EQ(Agent({"/reg:text"}, "RegCreateKeyExW"), 0);
  EXPECT_EQ(Agent({"/reg:text"}, "RegSetValueExW"), 0);
  EXPECT_EQ(SettingsValue("AgentKey").ToUtf8(), "<none>");
  machine.WriteFile("C:\\s.ini", "[Agent]\r\nNumber=7\r\n");
  EXPECT_EQ(Agent({"/reg:unused"}), 0);
  {
    RegistryKey key = RegistryKey::OpenForWrite(SettingsKeyPath());
    WideString path = Wide("C:\\s.ini");
    RegSetValueExW(key.Handle(), TEXT("File"), 0, REG_SZ, reinterpret_cast<const BYTE*>(path.CStr()),
                   static_cast<DWORD>((path.Length() + 1) * sizeof(WCHAR)));
  }
  EXPECT_EQ(Agent({"/num:File"}), 7);
  for (const char* failure : {"RegOpenKeyExW", "RegQueryValueExW@1", "RegQueryValueExW@2", "GetPrivateProfileIntW"})
    EXPECT_EQ(Agent({"/num:File"}, failure), 0) << failure;
  machine.ClearLog();
  EXPECT_EQ(Agent({"/util:guid"}, "CoInitializeEx"), 0);
  EXPECT_EQ(Agent({"/util:wow64"}, "GetProcAddress"), 0);
  EXPECT_NE(machine.LogText().find("guid: \n"), std::string::npos) << machine.LogText();
  EXPECT_NE(machine.LogText().find("wow64: 0\n"), std::string::npos) << machine.LogText();
  ExpectCleanExits(12);
}

// Eight agents at a time, each storing the key of printers of its own: no
// write is lost, and registry.json parses whenever it is looked at.
TEST(AgentsAtOnce, EveryRegistryWriteLands) {
  constexpr int kWorkers = 8;
  constexpr int kRunsEach = 5;
  TempMachine machine(Machine(kWorkers * kRunsEach));
  std::atomic<bool> running{true};
  std::atomic<int> looks{0}, unreadable{0};
  std::thread watcher([&] {
    while (running) {
      std::ifstream in(machine.Folder() / "registry.json");
      if (in) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!text.empty()) {
          ++looks;
          if (nlohmann::json::parse(text, nullptr, false).is_discarded()) ++unreadable;
        }
      }
    }
  });
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRunsEach; ++r) {
        int index = w * kRunsEach + r;
        std::string printer = index == 0   ? "Office Laser"
                              : index == 1 ? "Front Desk"
                                           : "Printer " + std::to_string(index);
        int code = RunProgram(PA_AGENT_EXE, {"/setkey:" + printer + ",KEY-" + std::to_string(index)},
                              {{"SIMWIN_MACHINE", machine.Folder().string()}, {"SIMWIN_FAIL", ""}});
        if (code != 0) ++failures;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  running = false;
  watcher.join();

  EXPECT_EQ(failures, 0);
  EXPECT_GT(looks, 0);
  EXPECT_EQ(unreadable, 0) << "a half-written registry.json was seen";
  for (int index = 0; index < kWorkers * kRunsEach; ++index) {
    std::string printer = index == 0 ? "Office Laser" : index == 1 ? "Front Desk" : "Printer " + std::to_string(index);
    EXPECT_EQ(ReadPrinterKeyText(Wide(printer)).ToUtf8(), "KEY-" + std::to_string(index)) << printer;
  }
  size_t exits = 0;
  for (const nlohmann::json& event : machine.Journal())
    if (event.value("event", "") == "exit") {
      ++exits;
      for (const auto& [kind, held] : event["outstanding"].items()) EXPECT_EQ(held, 0) << kind;
    }
  EXPECT_EQ(exits, static_cast<size_t>(kWorkers * kRunsEach));
}

}  // namespace
