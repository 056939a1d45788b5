// simwin's sessions, tokens, profiles, environment blocks, real processes,
// version queries and the section command component.
#include "internal.h"

#include "temp_machine.h"

#include <simwin/control.h>
#include <simwin/simwin.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

using testing_support::TempMachine;

// The component's interface as every caller declares it
// (docs/section-command-component.md).
struct ISectionCommand : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Submit(LPCWSTR command) = 0;
};

namespace {

nlohmann::json OneUserMachine() {
  return {{"consoleSession", 2},
          {"sessions",
           {{{"id", 2}, {"user", "alice"}, {"environment", {{"USERNAME", "alice"}, {"Path", "C:\\Users\\alice\\bin"}}}},
            {{"id", 3}}}},
          {"comClasses", {"SectionCommandComponent"}}};
}

void WriteScript(const TempMachine& machine, const std::string& windowsPath, const std::string& body) {
  machine.WriteFile(windowsPath, "#!/bin/sh\n" + body);
  std::filesystem::permissions(machine.Host(windowsPath), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
}

std::string ReadHost(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::u16string BlockText(const void* block) {
  std::u16string text;
  for (auto* at = static_cast<const char16_t*>(block); *at; at += std::u16string_view(at).size() + 1) {
    text += at;
    text += u';';
  }
  return text;
}

HANDLE PrimaryToken(DWORD session) {
  HANDLE token = nullptr;
  EXPECT_TRUE(WTSQueryUserToken(session, &token));
  return token;
}

// Everything a creation call needs, for one command line.
struct Creation {
  std::u16string commandLine;
  STARTUPINFOW startup{};
  PROCESS_INFORMATION process{};
  BOOL Run(HANDLE token, LPVOID environment = nullptr, DWORD flags = 0, LPCWSTR folder = nullptr) {
    startup.cb = sizeof startup;
    startup.lpDesktop = const_cast<LPWSTR>(u"winsta0\\default");
    return CreateProcessAsUserW(token, nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, environment, folder,
                                &startup, &process);
  }
  void Close() {
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
};

TEST(SimwinSessions, ConsoleSessionUsersAndTheirTokens) {
  TempMachine machine(OneUserMachine());
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 2u);

  LPWSTR name = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 2, WTSUserName, &name, &bytes));
  EXPECT_EQ(std::u16string_view(name), u"alice");
  EXPECT_EQ(bytes, 6 * sizeof(WCHAR)) << "the count includes the terminator";
  EXPECT_EQ(simwin::OutstandingResources()["wtsMemory"], 1);
  WTSFreeMemory(name);
  EXPECT_EQ(simwin::OutstandingResources()["wtsMemory"], 0);

  // Sessions without a user answer an empty name but have no token.
  for (DWORD session : {3u, 0u, WTS_CURRENT_SESSION}) {
    ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, &name, &bytes));
    EXPECT_EQ(std::u16string_view(name), u"");
    WTSFreeMemory(name);
    HANDLE token = nullptr;
    EXPECT_FALSE(WTSQueryUserToken(session, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN)) << session;
  }
  EXPECT_FALSE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 7, WTSUserName, &name, &bytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CTX_WINSTATION_NOT_FOUND));

  HANDLE token = PrimaryToken(2);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &copy));
  EXPECT_NE(copy, token);
  EXPECT_EQ(simwin::OutstandingResources()["tokens"], 2);
  EXPECT_TRUE(CloseHandle(copy));
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_FALSE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &copy));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinSessions, NoConsoleSessionAndOnlySystemMayAskForTokens) {
  {
    TempMachine machine(nlohmann::json::object());
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0xFFFFFFFFu);
  }
  nlohmann::json config = OneUserMachine();
  config["account"] = "alice";
  TempMachine machine(config);
  HANDLE token = nullptr;
  EXPECT_FALSE(WTSQueryUserToken(2, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  EXPECT_EQ(token, nullptr);
}

// The account the process runs as: its name, and the local system
// account's identifier in its token only when it is that account.
TEST(SimwinAccount, NameAndTheLocalSystemAccountsIdentifier) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = 4;
  EXPECT_FALSE(CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &sidSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &sidSize));
  EXPECT_EQ(sidSize, 12u);
  for (const char* account : {"SYSTEM", "alice"}) {
    TempMachine machine(nlohmann::json{{"account", account}});
    char16_t name[16];
    DWORD size = 2;
    EXPECT_FALSE(GetUserNameW(name, &size));
    EXPECT_EQ(size, std::string(account).size() + 1) << "the units needed, terminator included";
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_EQ(simwin::detail::ToUtf8(name), account);
    BOOL member = 7;
    ASSERT_TRUE(CheckTokenMembership(nullptr, sid, &member));
    EXPECT_EQ(member, std::string(account) == "SYSTEM") << account;
  }
}

TEST(SimwinProfiles, RejectWrongRecordsAndUnloadWhatWasLoaded) {
  TempMachine machine(OneUserMachine());
  HANDLE token = PrimaryToken(2);
  WCHAR user[] = u"alice";
  struct Case {
    const char* name;
    DWORD size;
    LPWSTR userName;
  } cases[] = {{"size too small", sizeof(PROFILEINFOW) - 1, user},
               {"32-bit size on a 64-bit build", 32, user},
               {"no user name", sizeof(PROFILEINFOW), nullptr},
               {"empty user name", sizeof(PROFILEINFOW), user + 5}};
  for (const Case& each : cases) {
    PROFILEINFOW profile{};
    profile.dwSize = each.size;
    profile.lpUserName = each.userName;
    EXPECT_FALSE(LoadUserProfileW(token, &profile)) << each.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << each.name;
    EXPECT_EQ(profile.hProfile, nullptr) << each.name;
  }
  PROFILEINFOW profile{};
  profile.dwSize = sizeof profile;
  profile.lpUserName = user;
  ASSERT_TRUE(LoadUserProfileW(token, &profile));
  EXPECT_NE(profile.hProfile, nullptr);
  EXPECT_EQ(simwin::OutstandingResources()["profiles"], 1);
  EXPECT_TRUE(UnloadUserProfile(token, profile.hProfile));
  EXPECT_FALSE(UnloadUserProfile(token, profile.hProfile)) << "unloaded once only";
  CloseHandle(token);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinEnvironment, TheUsersVariablesOverTheProcesssOwn) {
  TempMachine machine(OneUserMachine());
  const char* ownUser = std::getenv("USERNAME");
  std::string savedUser = ownUser ? ownUser : "";
  ::setenv("PATH_TEST_ONLY", "own", 1);
  ::setenv("USERNAME", "root", 1);
  HANDLE token = PrimaryToken(2);

  LPVOID inherited = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&inherited, token, TRUE));
  std::u16string text = BlockText(inherited);
  EXPECT_NE(text.find(u"PATH_TEST_ONLY=own;"), std::u16string::npos) << "the process's own variables";
  EXPECT_NE(text.find(u"USERNAME=alice;"), std::u16string::npos) << "the user's value wins";
  EXPECT_EQ(text.find(u"USERNAME=root"), std::u16string::npos);
  // PATH and Path are one variable on the platform: the user's value takes
  // the first spelling's place.
  EXPECT_NE(text.find(u"PATH=C:\\Users\\alice\\bin;"), std::u16string::npos);

  LPVOID own = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&own, token, FALSE));
  EXPECT_EQ(BlockText(own), u"Path=C:\\Users\\alice\\bin;USERNAME=alice;");
  EXPECT_EQ(simwin::OutstandingResources()["environmentBlocks"], 2);
  EXPECT_TRUE(DestroyEnvironmentBlock(own));
  EXPECT_TRUE(DestroyEnvironmentBlock(inherited));
  EXPECT_FALSE(DestroyEnvironmentBlock(inherited));
  CloseHandle(token);
  ::unsetenv("PATH_TEST_ONLY");
  if (ownUser) ::setenv("USERNAME", savedUser.c_str(), 1);
  else ::unsetenv("USERNAME");
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinProcesses, StartARealProgramAsTheTokensUser) {
  TempMachine machine(OneUserMachine());
  WriteScript(machine, "C:\\Tools\\My Tool\\tool.exe",
              "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
              "printf '%s|%s' \"$USERNAME\" \"$(pwd)\" > \"$(dirname \"$0\")/env\"\n");
  machine.WriteFile("C:\\Work\\keep", "");
  HANDLE token = PrimaryToken(2);
  LPVOID environment = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&environment, token, FALSE));

  Creation creation{u"\"C:\\Tools\\My Tool\\tool.exe\" one \"two words\" a\\\\\\\"b \"c\"\"d\" \\\\\"e f\" g\\h"};
  ASSERT_TRUE(creation.Run(token, environment, CREATE_UNICODE_ENVIRONMENT, u"C:\\Work"));
  EXPECT_NE(creation.process.hProcess, nullptr);
  EXPECT_NE(creation.process.hThread, nullptr);
  EXPECT_EQ(WaitForSingleObject(creation.process.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(creation.process.hProcess, &code));
  EXPECT_EQ(code, 0u);
  creation.Close();

  std::filesystem::path folder = machine.Host("C:\\Tools\\My Tool");
  EXPECT_EQ(ReadHost(folder / "args"), "[one][two words][a\\\"b][c\"d][\\e f][g\\h]");
  EXPECT_EQ(ReadHost(folder / "env"), "alice|" + machine.Host("C:\\Work").string());

  auto events = machine.Journal();
  ASSERT_EQ(events.size(), 1u);
  const nlohmann::json& event = events[0];
  EXPECT_EQ(event["event"], "CreateProcessAsUser");
  EXPECT_EQ(event["session"], 2);
  EXPECT_EQ(event["user"], "alice");
  EXPECT_EQ(event["desktop"], "winsta0\\default");
  EXPECT_EQ(event["program"], (folder / "tool.exe").string());
  EXPECT_EQ(event["arguments"], nlohmann::json({"one", "two words", "a\\\"b", "c\"d", "\\e f", "g\\h"}));
  EXPECT_EQ(event["environment"], nlohmann::json({{"USERNAME", "alice"}, {"Path", "C:\\Users\\alice\\bin"}}));
  EXPECT_EQ(event["pid"], creation.process.dwProcessId);
  EXPECT_EQ(event["parent"], ::getpid());

  DestroyEnvironmentBlock(environment);
  CloseHandle(token);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinProcesses, AnUnquotedPathWithBlanksStartsTheShortestProgramFirst) {
  TempMachine machine(OneUserMachine());
  WriteScript(machine, "C:\\Program Files\\Tool\\tool.exe", "echo tool > \"$(dirname \"$0\")/ran\"\n");
  WriteScript(machine, "C:\\Program.exe", "echo decoy > \"$(dirname \"$0\")/decoy-ran\"\n");
  HANDLE token = PrimaryToken(2);

  Creation unquoted{u"C:\\Program Files\\Tool\\tool.exe /x"};
  ASSERT_TRUE(unquoted.Run(token));
  WaitForSingleObject(unquoted.process.hProcess, 20000);
  unquoted.Close();
  EXPECT_TRUE(std::filesystem::exists(machine.Host("C:\\decoy-ran"))) << "the platform's reading of the line";
  EXPECT_EQ(machine.Journal().back()["arguments"], nlohmann::json({"Files\\Tool\\tool.exe", "/x"}));

  Creation quoted{u"\"C:\\Program Files\\Tool\\tool.exe\" /x"};
  ASSERT_TRUE(quoted.Run(token));
  WaitForSingleObject(quoted.process.hProcess, 20000);
  quoted.Close();
  EXPECT_TRUE(std::filesystem::exists(machine.Host("C:\\Program Files\\Tool\\ran")));
  CloseHandle(token);
}

TEST(SimwinProcesses, RefuseWhatCannotStart) {
  TempMachine machine(OneUserMachine());
  machine.WriteFile("C:\\Tools\\plain.txt", "not a program");
  std::filesystem::permissions(machine.Host("C:\\Tools\\plain.txt"), std::filesystem::perms::owner_read |
                                                                       std::filesystem::perms::owner_write);
  HANDLE token = PrimaryToken(2);
  HANDLE impersonation = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenImpersonation,
                               &impersonation));
  struct Case {
    std::u16string commandLine;
    HANDLE token;
    DWORD error;
  } cases[] = {
      {u"\"C:\\Tools\\missing.exe\" x", token, ERROR_FILE_NOT_FOUND},
      {u"\"\" x", token, ERROR_FILE_NOT_FOUND},
      {u"\"C:\\Tools\"", token, ERROR_FILE_NOT_FOUND},
      {u"\"C:\\Tools\\plain.txt\"", token, ERROR_BAD_EXE_FORMAT},
      {u"\"C:\\Tools\\plain.txt\"", impersonation, ERROR_BAD_TOKEN_TYPE},
      {u"\"C:\\Tools\\plain.txt\"", nullptr, ERROR_INVALID_HANDLE},
  };
  for (Case& each : cases) {
    Creation creation{each.commandLine};
    EXPECT_FALSE(creation.Run(each.token)) << simwin::detail::ToUtf8(each.commandLine);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(each.error));
    EXPECT_EQ(creation.process.hProcess, nullptr);
  }
  EXPECT_TRUE(machine.Journal().empty());
  CloseHandle(impersonation);
  CloseHandle(token);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

// What simwin starts is a host program: the same rule answers the creation
// call and GetBinaryTypeW, each with the platform's error for the file.
TEST(SimwinProcesses, StartOnlyHostProgramsAndSayWhyNot) {
  TempMachine machine(OneUserMachine());
  auto write = [&](const std::string& path, const std::string& bytes, bool executable) {
    machine.WriteFile(path, bytes);
    std::filesystem::permissions(machine.Host(path),
                                 executable ? std::filesystem::perms::owner_all
                                            : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  };
  // A host program that ends at once (never a copy of this test, which
  // would start its own copy again).
  std::string self = ReadHost(std::filesystem::canonical("/bin/true"));
  ASSERT_EQ(self.compare(0, 4, "\x7f" "ELF"), 0);
  std::string foreign = self;
  foreign[18] = static_cast<char>(foreign[18] ^ 0x7F);  // e_machine
  write("C:\\Tools\\script.exe", "#!/bin/sh\nexit 0\n", true);
  write("C:\\Tools\\program.exe", self, true);
  write("C:\\Tools\\no-x-script.exe", "#!/bin/sh\nexit 0\n", false);
  write("C:\\Tools\\no-x-program.exe", self, false);
  write("C:\\Tools\\text.exe", "echo not a program\n", true);
  write("C:\\Tools\\empty.exe", "", true);
  write("C:\\Tools\\foreign.exe", foreign, true);
  write("C:\\Tools\\plain.txt", "not a program", false);
  HANDLE token = PrimaryToken(2);
  struct Case {
    const char16_t* path;
    DWORD error;  // 0: started
  } cases[] = {
      {u"C:\\Tools\\script.exe", 0},
      {u"C:\\Tools\\program.exe", 0},
      {u"C:\\Tools\\no-x-script.exe", ERROR_ACCESS_DENIED},
      {u"C:\\Tools\\no-x-program.exe", ERROR_ACCESS_DENIED},
      {u"C:\\Tools\\text.exe", ERROR_BAD_EXE_FORMAT},
      {u"C:\\Tools\\empty.exe", ERROR_BAD_EXE_FORMAT},
      {u"C:\\Tools\\plain.txt", ERROR_BAD_EXE_FORMAT},
      {u"C:\\Tools\\foreign.exe", ERROR_EXE_MACHINE_TYPE_MISMATCH},
      {u"C:\\Tools\\missing.exe", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& each : cases) {
    std::string name = simwin::detail::ToUtf8(each.path);
    Creation creation{u"\"" + std::u16string(each.path) + u"\""};
    BOOL started = creation.Run(token);
    EXPECT_EQ(started, each.error == 0) << name;
    if (started) {
      EXPECT_EQ(WaitForSingleObject(creation.process.hProcess, 20000), WAIT_OBJECT_0) << name;
      creation.Close();
    } else {
      EXPECT_EQ(GetLastError(), each.error) << name;
    }
    DWORD type = 99;
    EXPECT_EQ(GetBinaryTypeW(each.path, &type), each.error == 0) << name;
    if (each.error == 0) EXPECT_EQ(type, SCS_64BIT_BINARY) << name;
    else EXPECT_EQ(GetLastError(), each.error) << name;
  }
  DWORD type = 0;
  EXPECT_FALSE(GetBinaryTypeW(u"C:\\No Folder\\tool.exe", &type));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  CloseHandle(token);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

// The limits that the platform documents for the creation call: a command
// line of at most 32,767 units with its terminator, and without an
// application name a program name of at most MAX_PATH with its terminator.
TEST(SimwinProcesses, RefuseACommandLineOrProgramNameBeyondThePlatformsLimits) {
  TempMachine machine(OneUserMachine());
  const std::string folder = "C:\\Tools\\";
  const std::string name = "tool.exe";
  // Program names of 259 and 260 units, both there.
  std::string atLimit = folder + std::string(MAX_PATH - 1 - folder.size() - name.size() - 1, 'a') + "\\" + name;
  std::string beyond = folder + std::string(MAX_PATH - folder.size() - name.size() - 1, 'b') + "\\" + name;
  ASSERT_EQ(atLimit.size(), static_cast<size_t>(MAX_PATH - 1));
  ASSERT_EQ(beyond.size(), static_cast<size_t>(MAX_PATH));
  WriteScript(machine, atLimit, "exit 0\n");
  WriteScript(machine, beyond, "exit 0\n");
  WriteScript(machine, folder + name, "exit 0\n");
  HANDLE token = PrimaryToken(2);
  auto units = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
  std::u16string head = u"\"" + units(folder + name) + u"\" ";
  struct Case {
    std::u16string commandLine;
    DWORD error;
  } cases[] = {
      {head + std::u16string(32766 - head.size(), u'x'), 0},
      {head + std::u16string(32767 - head.size(), u'x'), ERROR_FILENAME_EXCED_RANGE},
      {head + std::u16string(40000, u'x'), ERROR_FILENAME_EXCED_RANGE},
      {u"\"" + units(atLimit) + u"\" x", 0},
      {u"\"" + units(beyond) + u"\" x", ERROR_PATH_NOT_FOUND},
      {units(beyond) + u" x", ERROR_PATH_NOT_FOUND},
  };
  for (Case& each : cases) {
    Creation creation{each.commandLine};
    BOOL started = creation.Run(token);
    EXPECT_EQ(started, each.error == 0) << each.commandLine.size();
    if (started) {
      WaitForSingleObject(creation.process.hProcess, 20000);
      creation.Close();
    } else {
      EXPECT_EQ(GetLastError(), each.error) << each.commandLine.size();
    }
  }
  auto events = machine.Journal();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["commandLine"].get<std::string>().size(), 32766u) << "handed over whole";
  CloseHandle(token);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinProcesses, TheChildInheritsNoDescriptor) {
  TempMachine machine(OneUserMachine());
  WriteScript(machine, "C:\\Tools\\sleeper.exe", "exec sleep 30\n");
  // A pipe whose write end this process keeps without close-on-exec: were
  // the child to inherit it, the read end would see no end of file.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  HANDLE token = PrimaryToken(2);
  Creation creation{u"\"C:\\Tools\\sleeper.exe\""};
  ASSERT_TRUE(creation.Run(token));
  ::close(ends[1]);
  pollfd watch{ends[0], POLLIN, 0};
  EXPECT_EQ(::poll(&watch, 1, 5000), 1);
  EXPECT_TRUE(watch.revents & POLLHUP);
  ::close(ends[0]);
  EXPECT_EQ(WaitForSingleObject(creation.process.hProcess, 50), WAIT_TIMEOUT) << "still running";
  ::kill(static_cast<pid_t>(creation.process.dwProcessId), SIGKILL);
  EXPECT_EQ(WaitForSingleObject(creation.process.hThread, 20000), WAIT_OBJECT_0);
  creation.Close();
  CloseHandle(token);
}

TEST(SimwinProcesses, AChildLeftWithoutAWaitIsStillReaped) {
  TempMachine machine(OneUserMachine());
  WriteScript(machine, "C:\\Tools\\quick.exe", "exit 3\n");
  HANDLE token = PrimaryToken(2);
  Creation creation{u"\"C:\\Tools\\quick.exe\""};
  ASSERT_TRUE(creation.Run(token));
  pid_t pid = static_cast<pid_t>(creation.process.dwProcessId);
  creation.Close();
  CloseHandle(token);
  // A zombie keeps its /proc entry; a reaped child has none.
  std::filesystem::path entry = "/proc/" + std::to_string(pid);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinProcesses, WaitsEndAtTheLimitOrAtTheExit) {
  TempMachine machine(OneUserMachine());
  WriteScript(machine, "C:\\Tools\\slow.exe", "exec sleep 30\n");
  HANDLE token = PrimaryToken(2);
  Creation creation{u"\"C:\\Tools\\slow.exe\""};
  ASSERT_TRUE(creation.Run(token));
  EXPECT_EQ(WaitForSingleObject(creation.process.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(creation.process.hProcess, 100), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(creation.process.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  ::kill(static_cast<pid_t>(creation.process.dwProcessId), SIGTERM);
  EXPECT_EQ(WaitForSingleObject(creation.process.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(creation.process.hProcess, &code));
  EXPECT_EQ(code, 128u + SIGTERM);
  creation.Close();
  EXPECT_EQ(WaitForSingleObject(creation.process.hProcess, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(token, 0), WAIT_FAILED) << "a token is not a waitable object";
  CloseHandle(token);
}

TEST(SimwinStartup, TheProcesssOwnRecordFromTheMachine) {
  nlohmann::json config = OneUserMachine();
  config["startupInfo"] = {{"desktop", "WinSta0\\Default"}, {"flags", 1}, {"showWindow", 5}};
  TempMachine machine(config);
  STARTUPINFOW startup;
  std::memset(&startup, 0xAB, sizeof startup);
  GetStartupInfoW(&startup);
  EXPECT_EQ(startup.cb, sizeof(STARTUPINFOW));
  EXPECT_EQ(std::u16string_view(startup.lpDesktop), u"WinSta0\\Default");
  EXPECT_EQ(startup.dwFlags, STARTF_USESHOWWINDOW);
  EXPECT_EQ(startup.wShowWindow, 5);
  EXPECT_EQ(startup.hStdInput, nullptr);
  EXPECT_EQ(startup.lpReserved2, nullptr);
}

TEST(SimwinVersions, PlatformSystemFolderAndFileVersions) {
  TempMachine machine({{"platformVersion", {{"major", 6}, {"minor", 2}, {"build", 9200}}},
                       {"systemDirectory", "C:\\Win\\Sys"},
                       {"fileVersions", {{"C:\\Win\\Sys\\ntdll.dll", "10.0.19041.3636 (WinBuild.160101.0800)"}}}});
  OSVERSIONINFOW version{};
  EXPECT_FALSE(GetVersionExW(&version)) << "the size field must be set";
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionExW(&version));
  EXPECT_EQ(version.dwMajorVersion, 6u);
  EXPECT_EQ(version.dwMinorVersion, 2u);
  EXPECT_EQ(version.dwBuildNumber, 9200u);

  WCHAR small[4];
  EXPECT_EQ(GetSystemDirectoryW(nullptr, 0), 11u) << "size needed, terminator included";
  EXPECT_EQ(GetSystemDirectoryW(small, 4), 11u);
  WCHAR folder[11];
  EXPECT_EQ(GetSystemDirectoryW(folder, 11), 10u);
  EXPECT_EQ(std::u16string_view(folder), u"C:\\Win\\Sys");

  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeW(u"c:\\win\\SYS\\NTDLL.DLL", &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(u"C:\\Win\\Sys\\ntdll.dll", 0, size, block.data()));
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwFileVersionMS, (10u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, (19041u << 16) | 3636u);
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(static_cast<WORD*>(value)[0], 0x0409);
  EXPECT_EQ(static_cast<WORD*>(value)[1], 0x04B0);
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &length));
  EXPECT_EQ(std::u16string_view(static_cast<WCHAR*>(value)), u"10.0.19041.3636 (WinBuild.160101.0800)");
  EXPECT_EQ(length, 39u) << "characters, terminator included";
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductName", &value, &length));

  machine.WriteFile("C:\\Win\\Sys\\plain.dll", "x");
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Win\\Sys\\plain.dll", &handle), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Win\\Sys\\absent.dll", &handle), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The component's identity, as docs/section-command-component.md gives it.
constexpr CLSID kComponentClass = {0xDBBC3A20, 0x8632, 0x4374, {0x93, 0xDC, 0xC8, 0xE5, 0xEA, 0x34, 0x09, 0x2B}};
constexpr IID kComponentInterface = {0xE3C24139, 0x60DD, 0x4503, {0x82, 0x3B, 0xA1, 0x0D, 0x62, 0x18, 0xB1, 0xC0}};

TEST(SimwinComponent, CreatedInAnApartmentWhenRegisteredAndCountedUntilReleased) {
  TempMachine machine(OneUserMachine());
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kComponentClass, nullptr, CLSCTX_INPROC_SERVER, kComponentInterface, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);

  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(CoCreateInstance(kComponentClass, nullptr, CLSCTX_INPROC_SERVER, kComponentInterface, &object), S_OK);
  auto* component = static_cast<ISectionCommand*>(object);
  EXPECT_EQ(simwin::OutstandingResources()["comInstances"], 1);
  EXPECT_EQ(component->Submit(u"print test page"), S_OK);
  void* again = nullptr;
  EXPECT_EQ(component->QueryInterface(IID_IUnknown, &again), S_OK);
  EXPECT_EQ(component->QueryInterface(kComponentClass, &object), E_NOINTERFACE) << "a class is not an interface";
  EXPECT_EQ(component->Release(), 1u);
  EXPECT_EQ(simwin::OutstandingResources()["comInstances"], 1);
  EXPECT_EQ(static_cast<IUnknown*>(again)->Release(), 0u);
  EXPECT_EQ(simwin::OutstandingResources()["comInstances"], 0);

  EXPECT_EQ(CoCreateInstance(kComponentInterface, nullptr, CLSCTX_INPROC_SERVER, kComponentInterface, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kComponentClass, nullptr, CLSCTX_LOCAL_SERVER, kComponentInterface, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kComponentClass, reinterpret_cast<IUnknown*>(component), CLSCTX_INPROC_SERVER,
                             kComponentInterface, &object),
            CLASS_E_NOAGGREGATION);
  CoUninitialize();

  auto events = machine.Journal();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "SectionCommand");
  EXPECT_EQ(events[0]["command"], "print test page");
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinComponent, UnlistedOnAMachineWithoutIt) {
  TempMachine machine(nlohmann::json::object());
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kComponentClass, nullptr, CLSCTX_INPROC_SERVER, kComponentInterface, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  CoUninitialize();
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

}  // namespace
