// The launcher and the section runner against the platform's own calls (on
// Windows, also under Wine): what the platform offers there is used and
// checked, what it refuses must end cleanly. The console session, the
// startup record, a real program started with quoted names and its handles
// closed, COM initialisations balanced, an unregistered component.
#include "agent/launch/printer_tool_launcher.h"
#include "agent/launch/section_commands.h"
#include "agent/launch/session_launcher.h"
#include "agent/printers/tool_config.h"

#include "platform/entry.h"

#include "log_capture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

using testing_support::LogCapture;
using testing_support::TestFiles;

namespace {

std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(LaunchOnThePlatform, TheStartupRecordIsTheProcesssOwn) {
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  GetStartupInfoW(&startup);
  EXPECT_EQ(startup.cb, sizeof(STARTUPINFOW));
}

// Whether the platform lets this process act for the console session's
// user: the session has a user, and its token can be had.
bool ConsoleUserIsReachable(DWORD session) {
  LPWSTR name = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, &name, &bytes)) return false;
  WTSFreeMemory(name);
  HANDLE token = nullptr;
  if (!WTSQueryUserToken(session, &token)) return false;
  CloseHandle(token);
  return true;
}

TEST(LaunchOnThePlatform, StartsARealProgramInTheConsoleSessionWhereThatIsAllowed) {
  TestFiles files;
  LogCapture log;
  DWORD session = WTSGetActiveConsoleSessionId();
  bool reachable = ConsoleUserIsReachable(session);

  // A name that tries to close its quotes and add an argument, and one
  // that ends in a backslash right before the template's closing quote.
  PrinterToolLauncher launcher;
  launcher.printerName = TEXT("A\" /evil \"B\\");
  WideString arguments = WideString(TEXT("\"")) + WideString(files.PathOf("record.txt").c_str()) + TEXT("\" ") +
                         launcher.ExpandArguments(TEXT("/p \"%PRINTER%\" tail \"%PRINTER%\""));
  WideString program = WideString::FromUtf8(PA_ARG_RECORDER_EXE);

  std::int32_t result = LaunchInUserSession(session, program, arguments, 1, 60000);
  EXPECT_EQ(result != 0, reachable) << log.Text();

  auto lines = testing_support::WithoutPrefixes(log.Lines());
  ASSERT_GE(lines.size(), 5u) << log.Text();
  EXPECT_EQ(lines[0], "LaunchInUserSession");
  EXPECT_EQ(lines[1], "launch session: " + std::to_string(session));
  EXPECT_EQ(lines[2], "launch program: " + std::string(PA_ARG_RECORDER_EXE));
  EXPECT_EQ(lines[4], "startup cb: " + std::to_string(sizeof(STARTUPINFOW)));
  if (result) {
    EXPECT_TRUE(HasLine(lines, "'winsta0\\default'"));
    EXPECT_TRUE(HasLine(lines, "CreateProcessAsUserW: " + std::to_string(result)));
    // The platform's own splitting gives each name back whole.
    EXPECT_EQ(ReadHostFile(files.HostPath("record.txt")),
              "/p\nA\" /evil \"B\\\ntail\nA\" /evil \"B\\\n");
  } else {
    EXPECT_FALSE(files.Exists("record.txt"));
    EXPECT_FALSE(HasLine(lines, "CreateProcessAsUserW: 1"));
  }
}

// The platform drops the trailing dots and blanks of the program name's
// last part: "tool.exe. ." starts tool.exe.
TEST(LaunchOnThePlatform, TrailingDotsAndBlanksOfTheProgramNameGo) {
  TestFiles files;
  LogCapture log;
  DWORD session = WTSGetActiveConsoleSessionId();
  bool reachable = ConsoleUserIsReachable(session);
  WideString program = WideString::FromUtf8(std::string(PA_ARG_RECORDER_EXE) + ". .");
  WideString arguments = WideString(TEXT("\"")) + WideString(files.PathOf("record.txt").c_str()) + TEXT("\" /x");
  std::int32_t result = LaunchInUserSession(session, program, arguments, 1, 60000);
  EXPECT_EQ(result != 0, reachable) << log.Text();
  if (result) {
    EXPECT_EQ(ReadHostFile(files.HostPath("record.txt")), "/x\n");
  }
}

TEST(LaunchOnThePlatform, AProgramThatIsNotThereStartsNothing) {
  TestFiles files;
  LogCapture log;
  DWORD session = WTSGetActiveConsoleSessionId();
  EXPECT_EQ(LaunchInUserSession(session, WideString(files.PathOf("absent.exe").c_str()), TEXT("x"), 1, 1000), 0);
  EXPECT_FALSE(HasLine(testing_support::WithoutPrefixes(log.Lines()), "CreateProcessAsUserW: 1"));
}

TEST(EscapeCommandLineValue, KeepsEachValueWholeInItsArgument) {
  struct {
    const char* value;
    bool closingQuoteFollows;
    const char* escaped;
  } cases[] = {
      {"Office Laser", true, "Office Laser"},
      {"", true, ""},
      {"A\" /evil \"B", true, "A\\\" /evil \\\"B"},
      {"back\\slash", true, "back\\slash"},
      {"ends\\", true, "ends\\\\"},
      {"ends\\", false, "ends\\"},
      {"two\\\\\"q", false, "two\\\\\\\\\\\"q"},
      {"\"", false, "\\\""},
  };
  for (const auto& each : cases)
    EXPECT_EQ(EscapeCommandLineValue(WideString::FromUtf8(each.value), each.closingQuoteFollows).ToUtf8(),
              each.escaped)
        << each.value;
}

// A name that a program (not a batch file) receives: one piece of one
// argument, as the platform's own splitting reads the command line back, or
// nothing started. Outside the template's quotes a blank or a tab would cut
// the name into arguments of its own choosing, and an empty one would let
// the next argument take its place.
TEST(ReplacePlaceholderForProgram, PassesANameAsOnePieceOrRefusesIt) {
  const ArgumentPlaceholder& printer = kArgumentPlaceholders[0];
  const ArgumentPlaceholder& driver = kArgumentPlaceholders[1];
  struct {
    const char* argumentTemplate;
    const ArgumentPlaceholder* placeholder;
    const char* value;
    std::vector<std::string> arguments;  // empty: refused
  } cases[] = {
      {"/p \"%PRINTER%\" /x", &printer, "Lab \" /evil \"B\\", {"/p", "Lab \" /evil \"B\\", "/x"}},
      {"/p \"%PRINTER%\"", &printer, "", {"/p", ""}},
      {"/p %PRINTER% /x", &printer, "Lab\"/evil\"B\\", {"/p", "Lab\"/evil\"B\\", "/x"}},
      {"/p:%PRINTER%", &printer, "Lab", {"/p:Lab"}},
      {"\"/p:%PRINTER%\"", &printer, "Lab /evil", {"/p:Lab /evil"}},
      {"/p %PRINTER% /x", &printer, "Lab /evil", {}},
      {"/p %PRINTER% /x", &printer, "Lab\t/evil", {}},
      {"/p %PRINTER% /x", &printer, "", {}},
      {"/p '%PRINTER%'", &printer, "Lab /evil", {}},
      {"/p \"%PRINTER%\" /q %PRINTER%", &printer, "Lab /evil", {}},
      {"/p \\\"%PRINTER%\\\"", &printer, "Lab /evil", {}},
      // After two quotes within quotes the readers part: the platform's
      // splitting on one target, a C runtime on the other, reads the
      // quotes as closed.
      {"/p \"say \"\"hi\"\" %PRINTER%\"", &printer, "Lab /evil", {}},
      {"/p \"a\"\"\" %PRINTER%", &printer, "Lab /evil", {}},
      {"/p \"a\"\"\" \"%PRINTER%\"", &printer, "Lab /evil", {}},
      {"/p \"\" \"%PRINTER%\"", &printer, "Lab /evil", {"/p", "", "Lab /evil"}},
      {"/p \"a\\\"\" \"%PRINTER%\"", &printer, "Lab /evil", {"/p", "a\"", "Lab /evil"}},
      // Whatever else the template holds.
      {"/p \"\xEE\x80\x80 \xEE\x80\x81\" %PRINTER%", &printer, "Lab /evil", {}},
      {"/d %DRIVER%", &driver, "Example Laser Driver", {}},
      {"/d \"%DRIVER%\"", &driver, "Example Laser Driver", {"/d", "Example Laser Driver"}},
      {"/m %DRVVALUE%", &kArgumentPlaceholders[2], "EX 4200", {"/m", "EX", "4200"}},
  };
  for (const auto& c : cases) {
    ArgumentExpansion expansion =
        ReplacePlaceholderForProgram(WideString::FromUtf8(c.argumentTemplate), *c.placeholder, WideString::FromUtf8(c.value));
    std::vector<std::string> arguments;
    for (const auto& argument : platform::SplitCommandLine((WideString(TEXT("\"tool.exe\" ")) + expansion.arguments).CStr()))
      arguments.push_back(WideString(argument.c_str()).ToUtf8());
    if (c.arguments.empty()) {
      EXPECT_FALSE(expansion.refusal.IsEmpty()) << c.argumentTemplate << " with " << c.value;
      EXPECT_TRUE(expansion.arguments.IsEmpty()) << c.argumentTemplate;
      EXPECT_NE(expansion.refusal.ToUtf8().find("double quotes"), std::string::npos) << expansion.refusal.ToUtf8();
    } else {
      EXPECT_TRUE(expansion.refusal.IsEmpty()) << c.argumentTemplate << ": " << expansion.refusal.ToUtf8();
      EXPECT_EQ(arguments, c.arguments) << c.argumentTemplate << " with " << c.value;
    }
  }
}

TEST(VersionText, SplitsIntoSixteenBitNumbers) {
  struct {
    const char* text;
    std::vector<std::uint16_t> numbers;
  } cases[] = {
      {"10.0.19041.3636 (WinBuild.160101.0800)", {10, 0, 19041, 3636, 0xFFFF, 800}},
      {"6.2.9200.16384", {6, 2, 9200, 16384}},
      {"6, 3, 9600, 17031", {6, 3, 9600, 17031}},
      {"65535.65536.99999999999999999999", {65535, 0xFFFF, 0xFFFF}},
      {"", {}},
      {"no digits", {}},
  };
  for (const auto& each : cases)
    EXPECT_EQ(SplitVersionNumbers(WideString::FromUtf8(each.text)), each.numbers) << each.text;
}

TEST(VersionText, AgreesWithTheFilesFixedVersion) {
  WCHAR folder[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<UINT>(MAX_PATH));
  WideString path = WideString(folder) + TEXT("\\ntdll.dll");
  WideString text = QueryFileVersionText(path);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.CStr(), &handle);
  if (size == 0) {
    EXPECT_TRUE(text.IsEmpty()) << "no version resource, no text";
    return;
  }
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.CStr(), handle, size, block.data()));
  LPVOID value = nullptr;
  UINT bytes = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), TEXT("\\"), &value, &bytes));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  std::vector<std::uint16_t> numbers = SplitVersionNumbers(text);
  ASSERT_GE(numbers.size(), 2u) << text.ToUtf8();
  EXPECT_EQ(numbers[0], fixed.dwFileVersionMS >> 16) << text.ToUtf8();
  EXPECT_EQ(numbers[1], fixed.dwFileVersionMS & 0xFFFF) << text.ToUtf8();
}

TEST(SectionCommandsOnThePlatform, AnUnregisteredComponentCreatesNothing) {
  TestFiles files;
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  EXPECT_FALSE(CreateSectionCommandInstance());
  CoUninitialize();
}

// A command file beside the agent's module, for the module variant.
class ModuleCommandFile {
 public:
  ModuleCommandFile() {
    std::random_device seed;
    name = "launch-test-" + std::to_string(seed()) + ".ini";
    WideString path = GetModuleFolder() + TEXT("\\") + WideString::FromUtf8(name);
    host = testing_support::HostPathOf(path.AsView());
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << "[First]\r\nCmd=one\r\n\r\n[Second]\r\nCmd=two\r\n";
  }
  ~ModuleCommandFile() {
    std::error_code ignored;
    std::filesystem::remove(host, ignored);
  }
  WideString Name() const { return WideString::FromUtf8(name); }

 private:
  std::string name;
  std::filesystem::path host;
};

TEST(SectionCommandsOnThePlatform, ARunLeavesTheThreadAsItFoundIt) {
  TestFiles files;
  LogCapture log;
  ModuleCommandFile commands;
  HRESULT after = E_FAIL;
  std::thread([&] {
    RunModuleSectionCommands(TEXT("Demo"), commands.Name());
    // Nothing of the run's apartments is left: the thread can enter the
    // other model.
    after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(after)) CoUninitialize();
  }).join();
  EXPECT_EQ(after, S_OK);
  auto lines = testing_support::WithoutPrefixes(log.Lines());
  EXPECT_TRUE(HasLine(lines, "sections: 2")) << log.Text();
  EXPECT_TRUE(HasLine(lines, "command: 'Demo one'"));
  EXPECT_TRUE(HasLine(lines, "command: 'Demo two'"));
}

TEST(SectionCommandsOnThePlatform, AThreadInTheMultithreadedApartmentKeepsIt) {
  TestFiles files;
  ModuleCommandFile commands;
  HRESULT entered = E_FAIL, during = E_FAIL, again = E_FAIL;
  std::thread([&] {
    entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RunModuleSectionCommands(TEXT("Demo"), commands.Name());
    // Still initialised: another initialisation of the same model is
    // counted (S_FALSE) rather than a fresh one.
    during = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(during)) CoUninitialize();
    if (SUCCEEDED(entered)) CoUninitialize();
    again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(again)) CoUninitialize();
  }).join();
  ASSERT_EQ(entered, S_OK);
  EXPECT_EQ(during, S_FALSE) << "the run must not undo initialisations it was refused";
  EXPECT_EQ(again, S_OK) << "and must undo every one it made";
}

}  // namespace
