// What simwin does with a machine that a new packager got wrong: it refuses
// what the platform refuses (printer names, a process without its current
// folder), takes the rest, and says what it could not take, on standard
// error and in the journal, once per process.
#include "internal.h"

#include "child_process.h"
#include "temp_machine.h"

#include <simwin/control.h>
#include <simwin/simwin.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

using testing_support::TempMachine;

namespace {

std::vector<std::string> Printers() {
  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  std::vector<std::string> names;
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count)) return names;
  auto* records = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) names.push_back(simwin::detail::ToUtf8(records[i].pPrinterName));
  return names;
}

std::vector<std::string> Told(const TempMachine& machine, const std::string& file) {
  std::vector<std::string> problems;
  for (const nlohmann::json& event : machine.Journal())
    if (event["event"] == "machineFile" && event["file"] == file) problems.push_back(event["problem"]);
  return problems;
}

bool AnyMentions(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& text : texts)
    if (text.find(part) != std::string::npos) return true;
  return false;
}

// Standard error of this process while the object lives.
class ErrorCapture {
 public:
  ErrorCapture() : previous(std::cerr.rdbuf(text.rdbuf())) {}
  ~ErrorCapture() { std::cerr.rdbuf(previous); }
  std::string Text() const { return text.str(); }

 private:
  std::stringstream text;
  std::streambuf* previous;
};

TEST(SimwinMachineProblems, PrinterNamesThePlatformForbidsAreNotInstalled) {
  nlohmann::json printers = nlohmann::json::array();
  for (const char* name : {"Office Laser", "Lab\\B", "Lab,C", "", "OFFICE LASER", "Lobby \"Laser\""})
    printers.push_back({{"name", name}, {"driver", "Driver"}});
  printers.push_back({{"name", "Ghost"}, {"driver", "Gone"}});
  printers.push_back("not an object");
  TempMachine machine({{"drivers", {{{"name", "Driver"}, {"driverPath", "C:\\D\\d.dll"}}}}, {"printers", printers}});
  ErrorCapture errors;
  EXPECT_EQ(Printers(), (std::vector<std::string>{"Office Laser", "Lobby \"Laser\"", "Ghost"}));
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"Lab,C"), &printer, &defaults));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"OFFICE LASER"), &printer, &defaults)) << "names match without case";
  ClosePrinter(printer);
  Printers();

  std::vector<std::string> told = Told(machine, "machine.json");
  EXPECT_EQ(told.size(), 6u) << ::testing::PrintToString(told) << ": each once, however often the list is read";
  for (const char* part : {"'Lab\\B'", "'Lab,C'", "without a name", "'OFFICE LASER'", "not an object", "'Gone'"})
    EXPECT_TRUE(AnyMentions(told, part)) << part << " in " << ::testing::PrintToString(told);
  for (const std::string& problem : told) EXPECT_NE(errors.Text().find(problem), std::string::npos) << problem;
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinMachineProblems, MembersOfAnotherTypeAreToldAndIgnored) {
  TempMachine machine(
      {{"consoleSession", "1"}, {"wow64", "yes"}, {"processBits", 32}, {"printers", {{"name", "x"}}}});
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0xFFFFFFFFu);
  BOOL wow64 = TRUE;
  EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);
  EXPECT_TRUE(Printers().empty());
  std::vector<std::string> told = Told(machine, "machine.json");
  for (const char* part : {"\"consoleSession\"", "\"wow64\"", "\"printers\" is not a list"})
    EXPECT_TRUE(AnyMentions(told, part)) << part << " in " << ::testing::PrintToString(told);
}

TEST(SimwinMachineProblems, ABuildOfNeither32Nor64BitsIsToldAndTheBuildsOwnTaken) {
  for (const nlohmann::json& bits : {nlohmann::json(48), nlohmann::json("32")}) {
    SCOPED_TRACE(bits.dump());
    TempMachine machine({{"wow64", true}, {"processBits", bits}});
    BOOL wow64 = TRUE;
    EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);
    EXPECT_TRUE(AnyMentions(Told(machine, "machine.json"), "\"processBits\""));
  }
}

// A variable whose value holds a NUL would reach the program as two; one
// with '=' or a NUL in its name, or no name, as another than it is. Each is
// told when the machine is loaded and left out of the user's block, the
// session's other variables kept.
TEST(SimwinMachineProblems, AnEnvironmentVariableNoBlockCanHoldIsRefusedAtLoad) {
  using namespace std::string_literals;
  const nlohmann::json environment = {{"KEPT", "value"},
                                      {"SPLIT", "first\0SECOND=smuggled"s},
                                      {"NAME\0PART"s, "x"},
                                      {"A=B", "y"},
                                      {"", "z"},
                                      {"NUMBER", 7}};
  ErrorCapture errors;
  TempMachine machine({{"consoleSession", 1}, {"sessions", {{{"id", 1}, {"user", "alice"}, {"environment", environment}}}}});
  const std::vector<std::string> told = Told(machine, "machine.json");
  for (const char* part : {"'SPLIT' holds a NUL", "'NAME\\0PART' has a NUL", "'A=B' has '='", "'' has no name",
                           "'NUMBER' is not a text"})
    EXPECT_TRUE(AnyMentions(told, part)) << part << " in " << ::testing::PrintToString(told);
  EXPECT_EQ(told.size(), 5u) << ::testing::PrintToString(told);
  for (const std::string& problem : told) EXPECT_NE(errors.Text().find(problem), std::string::npos) << problem;

  HANDLE token = nullptr;
  ASSERT_TRUE(WTSQueryUserToken(1, &token));
  LPVOID block = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&block, token, FALSE));
  std::vector<std::string> variables;
  for (const WCHAR* at = static_cast<const WCHAR*>(block); *at; at += std::char_traits<WCHAR>::length(at) + 1)
    variables.push_back(simwin::detail::ToUtf8(at));
  EXPECT_EQ(variables, std::vector<std::string>{"KEPT=value"});
  EXPECT_TRUE(DestroyEnvironmentBlock(block));
  CloseHandle(token);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinMachineProblems, AMachineFileThatCannotBeReadIsTold) {
  TempMachine machine;
  std::ofstream(machine.Folder() / "machine.json") << "{ \"printers\": [";
  ErrorCapture errors;
  simwin::UseMachine(machine.Folder());
  std::vector<std::string> told = Told(machine, "machine.json");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("cannot be read"), std::string::npos) << told[0];
  EXPECT_NE(errors.Text().find("machine.json: " + told[0]), std::string::npos) << errors.Text();
  EXPECT_TRUE(Printers().empty());
}

// Every process says it again, once: two runs of a program on a machine
// whose machine.json cannot be read give two events, one from each.
TEST(SimwinMachineProblems, ToldOncePerProcess) {
  TempMachine machine;
  std::ofstream(machine.Folder() / "machine.json") << "[";
  for (int run = 0; run < 2; ++run)
    EXPECT_EQ(testing_support::RunProgram(PA_SIMWIN_LEAKER_EXE, {},
                                          {{"SIMWIN_MACHINE", machine.Folder().string()}, {"ASAN_OPTIONS", "detect_leaks=0"}}),
              0);
  std::vector<long> pids;
  for (const nlohmann::json& event : machine.Journal())
    if (event["event"] == "machineFile") pids.push_back(event["pid"]);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[0], pids[1]);
}

TEST(SimwinMachineProblems, NoProcessStartsWithoutItsCurrentFolder) {
  nlohmann::json description = {
      {"consoleSession", 1},
      {"currentDirectory", "C:\\Gone"},
      {"sessions", {{{"id", 1}, {"user", "alice"}, {"environment", {{"USERNAME", "alice"}}}}}}};
  TempMachine machine(description);
  machine.WriteFile("C:\\Tools\\tool", "#!/bin/sh\n");
  std::filesystem::permissions(machine.Host("C:\\Tools\\tool"), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  HANDLE token = nullptr;
  ASSERT_TRUE(WTSQueryUserToken(1, &token));
  for (const char16_t* folder : {static_cast<const char16_t*>(nullptr), u"C:\\Missing"}) {
    std::u16string commandLine = u"\"C:\\Tools\\tool\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_FALSE(CreateProcessAsUserW(token, nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder,
                                      &startup, &process));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_EQ(process.hProcess, nullptr);
  }
  std::vector<std::string> told = Told(machine, "machine.json");
  ASSERT_EQ(told.size(), 1u) << "the machine's own folder is the machine's problem";
  EXPECT_NE(told[0].find("C:\\Gone"), std::string::npos) << told[0];
  CloseHandle(token);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

}  // namespace
