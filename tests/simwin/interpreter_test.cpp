// simwin's command interpreter, which the platform starts a batch file with:
// how it reads the line it is given (cmd /?'s rule for the quotes after
// /C, variables, the operators, carets, parameters), and a batch file
// started by CreateProcessAsUserW through it.
#include "interpreter.h"
#include "internal.h"

#include "temp_machine.h"

#include <simwin/control.h>
#include <simwin/simwin.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using simwin::detail::InterpreterReading;
using simwin::detail::ReadInterpreterLine;
using testing_support::TempMachine;

namespace {

using Strings = std::vector<std::string>;

std::u16string U16(const std::string& text) { return simwin::detail::FromUtf8(text); }
std::string U8(const std::u16string& text) { return simwin::detail::ToUtf8(text); }

Strings Texts(const std::vector<std::u16string>& texts) {
  Strings out;
  for (const std::u16string& text : texts) out.push_back(U8(text));
  return out;
}

Strings Commands(const InterpreterReading& reading) {
  Strings out;
  for (const auto& command : reading.commands) {
    std::string text = U8(command.text);
    // The interpreter keeps the blanks before an operator (echo X & ...
    // writes "X "); the table leaves them out.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    for (const auto& redirection : command.redirections)
      text += " [" + U8(redirection.operatorText) + U8(redirection.target) + "]";
    out.push_back(text);
  }
  return out;
}

constexpr const char* kBatch = "\"C:\\Tools\\rec.bat\"";

TEST(SimwinInterpreter, ReadsTheLineAsTheInterpreterDoes) {
  TempMachine machine(nlohmann::json{{"systemDirectory", "C:\\Windows\\System32"}});
  nlohmann::json environment = {{"USERNAME", "alice"}, {"Path", "C:\\bin"}};
  struct {
    std::string arguments;
    bool delayed;
    Strings unquoted;    // %~1, %~2, ...
    Strings commands;    // after the batch file's own (its text is checked through the parameters)
  } cases[] = {
      {"/p \"Lab & B\" /page status", false, {"/p", "Lab & B", "/page", "status"}, {}},
      {"/p \"a|b\" \"a<b>c\" \"a^b\" \"a(b)c\"", false, {"/p", "a|b", "a<b>c", "a^b", "a(b)c"}, {}},
      // The quote that a name brings ends the quotes: the rest is commands.
      {"/p \"Lab\" & echo X>injected.txt & rem \"\"", false, {"/p", "Lab"}, {"echo X [>injected.txt]", "rem \"\""}},
      {"/p Lab | more", false, {"/p", "Lab"}, {"more"}},
      {"/p Lab && x || y", false, {"/p", "Lab"}, {"x", "y"}},
      {"/p a^&b ^\"c", false, {"/p", "a&b", "c"}, {}},
      {"/p out>file.txt next", false, {"/p", "out", "next"}, {}},
      // Variables are expanded within quotes too; an undefined one stays.
      {"/p \"%USERNAME% x\" \"%NOPE%\" \"%path%\"", false, {"/p", "alice x", "%NOPE%", "C:\\bin"}, {}},
      {"/p \"!USERNAME!\" \"a!b\"", false, {"/p", "!USERNAME!", "a!b"}, {}},
      {"/p \"!USERNAME!\" \"a!b\"", true, {"/p", "alice", "ab"}, {}},
      {"/p \"a,b;c=d\" a,b;c=d", false, {"/p", "a,b;c=d", "a", "b", "c", "d"}, {}},
      {"/p \"line\nbreak\" tail", false, {"/p", "line\nbreak", "tail"}, {}},
      {"/p line\nbreak", false, {"/p", "line"}, {"break"}},
      {"/p \"cr\rgone\"", false, {"/p", "crgone"}, {}},
      {"/p \"ends\\\" next", false, {"/p", "ends\\", "next"}, {}},
      {"\"\" \"\"", false, {"", ""}, {}},
  };
  for (const auto& c : cases) {
    std::string line = "C:\\Windows\\System32\\cmd.exe /c \"" + std::string(kBatch) + " " + c.arguments + "\"";
    InterpreterReading reading = ReadInterpreterLine(U16(line), environment, c.delayed);
    EXPECT_EQ(Texts(reading.unquotedParameters), c.unquoted) << c.arguments;
    Strings commands = Commands(reading);
    ASSERT_FALSE(commands.empty()) << c.arguments;
    EXPECT_EQ(Strings(commands.begin() + 1, commands.end()), c.commands) << c.arguments;
  }
}

TEST(SimwinInterpreter, KeepsTheQuotesAfterTheSwitchOnlyAsTheDocumentationSays) {
  TempMachine machine;
  machine.WriteFile("C:\\Program Files\\tool.exe", "x");
  auto first = [](const std::string& line) {
    return U8(ReadInterpreterLine(U16(line), nlohmann::json::object(), false).commands.at(0).text);
  };
  // Two quotes around an existing file's name with a blank: kept.
  EXPECT_EQ(first("cmd.exe /c \"C:\\Program Files\\tool.exe\""), "\"C:\\Program Files\\tool.exe\"");
  // Otherwise the first quote and the last go.
  EXPECT_EQ(first("cmd.exe /c \"C:\\Program Files\\none.exe\""), "C:\\Program Files\\none.exe");
  EXPECT_EQ(first("cmd.exe /c \"\"C:\\Program Files\\tool.exe\" a\""), "\"C:\\Program Files\\tool.exe\" a");
  EXPECT_EQ(first("cmd.exe /c \"\"C:\\a.bat\" \"x\"\" tail"), "\"C:\\a.bat\" \"x\" tail");
}

TEST(SimwinInterpreter, TellsABatchFileByItsNameAsThePlatformDoes) {
  for (const char* name : {"C:\\a\\b.bat", "C:\\a\\b.BAT", "C:\\a\\b.Cmd", "b.bat.", "C:/a/b.bat . .", "b.cmd  "})
    EXPECT_TRUE(simwin::detail::IsBatchFileName(U16(name))) << name;
  for (const char* name : {"C:\\a\\b.exe", "C:\\a\\b", "C:\\a\\b.bat.exe", "C:\\a.bat\\b", "b.batch", ".bat\\x"})
    EXPECT_FALSE(simwin::detail::IsBatchFileName(U16(name))) << name;
}

// A batch file of the machine is its host program, which simwin starts
// with the parameters that the interpreter hands the batch file.
TEST(SimwinInterpreter, StartsABatchFileThroughTheInterpreter) {
  TempMachine machine(nlohmann::json{{"consoleSession", 1},
                       {"currentDirectory", "C:\\Work"},
                       {"sessions", {{{"id", 1}, {"user", "alice"}, {"environment", {{"USERNAME", "alice"}}}}}}});
  std::filesystem::create_directories(machine.Host("C:\\Work"));
  std::string record = machine.Host("C:\\Tools\\record.txt").string();
  for (const char* path : {"C:\\Tools\\rec.bat", "C:\\Tools\\REC2.CMD"}) {
    machine.WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record + "\n");
    std::filesystem::permissions(machine.Host(path), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
  }
  HANDLE token = nullptr;
  ASSERT_TRUE(WTSQueryUserToken(1, &token));
  for (const char* program : {"C:\\Tools\\rec.bat", "C:\\Tools\\rec2.cmd"}) {
    std::filesystem::remove(record);
    std::filesystem::remove(machine.Host("C:\\Work\\injected.txt"));
    std::u16string line = U16("\"" + std::string(program) + "\" /p \"Lab\" & echo X>injected.txt & rem \"");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                     &startup, &process));
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "/p\nLab\n") << program;
    // The second command ran: its redirection made the file, in the
    // process's folder, with the echo's text (and the blank before &).
    EXPECT_EQ(machine.ReadFile("C:\\Work\\injected.txt"), "X \r\n") << program;
    nlohmann::json event = machine.Journal().back();
    EXPECT_EQ(event["commandLine"], U8(line));
    EXPECT_EQ(event["arguments"], nlohmann::json({"/p", "Lab"}));
    EXPECT_EQ(event["interpreter"]["commandLine"], "C:\\Windows\\System32\\cmd.exe /c \"" + U8(line) + "\"");
    EXPECT_EQ(event["interpreter"]["parameters"], nlohmann::json({"/p", "\"Lab\""}));
    EXPECT_EQ(event["interpreter"]["commands"].size(), 3u);
  }
  CloseHandle(token);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

}  // namespace
