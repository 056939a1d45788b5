// Whether the platform's process creation takes a file as a program, as
// agent-check asks before it says "would start": the PE headers' rules on
// their own, and on both targets the verdict against the creation call's
// own answer for the same files (under Wine its CreateProcessW, on linux
// simwin's CreateProcessAsUserW).
#include "agent/launch/interpreter_rules.h"
#include "platform/program_file.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "child_process.h"

#ifndef _WIN32
#include "temp_machine.h"

#include <simwin/control.h>
#endif

namespace {

constexpr std::uint16_t kI386 = 0x014C, kAmd64 = 0x8664, kArm64 = 0xAA64;

// A PE image's headers: the DOS header with its offset of the PE
// signature, the signature and the COFF header.
std::string PeHeaders(std::uint16_t machine, std::uint16_t characteristics, std::uint32_t offset = 0x80) {
  std::string bytes(offset + 24 + 2, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
  bytes.replace(offset, 4, std::string("PE\0\0", 4));
  bytes[offset + 4] = static_cast<char>(machine & 0xFF);
  bytes[offset + 5] = static_cast<char>(machine >> 8);
  bytes[offset + 22] = static_cast<char>(characteristics & 0xFF);
  bytes[offset + 23] = static_cast<char>(characteristics >> 8);
  return bytes;
}

platform::ProgramFileVerdict Inspect(const std::string& image, const std::vector<std::uint16_t>& machines) {
  return platform::InspectPeImage(
      [&](std::uint32_t offset, std::uint32_t count) {
        return offset >= image.size() ? std::string() : image.substr(offset, count);
      },
      machines);
}

TEST(PeImage, IsAProgramOnlyAsAnExecutableImageForAMachineThatRuns) {
  const std::vector<std::uint16_t> x64{kAmd64, kI386};
  const std::uint16_t exe = 0x0022, dll = 0x2022;
  std::string mzOnly = PeHeaders(kAmd64, exe);
  mzOnly[0x80] = 'N';  // an NE header: a 16-bit program
  struct {
    const char* name;
    std::string image;
    DWORD error;
    const char* description;
  } cases[] = {
      {"x64 program", PeHeaders(kAmd64, exe), 0, "a program for x64"},
      {"x86 program", PeHeaders(kI386, 0x0102), 0, "a program for x86"},
      {"headers far into the file", PeHeaders(kAmd64, exe, 0x2000), 0, "a program for x64"},
      {"ARM64 program", PeHeaders(kArm64, exe), 216, "a program for ARM64, which this machine does not run"},
      {"unknown machine", PeHeaders(0x5032, exe), 216,
       "a program for machine type 0x5032, which this machine does not run"},
      {"DLL", PeHeaders(kAmd64, dll), 193, "a DLL, not a program"},
      {"object not marked executable", PeHeaders(kAmd64, 0x0020), 193, "an image that is not marked executable"},
      {"16-bit Windows program", mzOnly, 193,
       "a 16-bit Windows program (an NE image), which 64-bit Windows does not run"},
      {"MS-DOS program", PeHeaders(kAmd64, exe).replace(0x80, 2, "\0\0"), 193,
       "an MS-DOS program, which 64-bit Windows does not run"},
      {"MZ alone", "MZ", 193, "an MS-DOS program, which 64-bit Windows does not run"},
      {"signature beyond the end", PeHeaders(kAmd64, exe).substr(0, 0x40), 193,
       "an MS-DOS program, which 64-bit Windows does not run"},
      {"COFF header cut short", PeHeaders(kAmd64, exe).substr(0, 0x80 + 20), 193,
       "an MS-DOS program, which 64-bit Windows does not run"},
      {"text", "@echo off\r\n", 193, "no program: it has no MZ header"},
      {"empty", "", 193, "no program: it has no MZ header"},
  };
  for (const auto& each : cases) {
    platform::ProgramFileVerdict verdict = Inspect(each.image, x64);
    EXPECT_EQ(verdict.error, each.error) << each.name;
    EXPECT_EQ(verdict.description, each.description) << each.name;
  }
  EXPECT_EQ(Inspect(PeHeaders(kArm64, exe), {kArm64, kAmd64}).error, 0u) << "an ARM64 machine runs it";
  EXPECT_EQ(Inspect(PeHeaders(kI386, exe), {kAmd64}).error, 216u) << "a platform without x86 guests";
}

std::string ReadHost(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Files of the test's own and the platform's creation call on them: a
// program that ends at once, and changed copies of it.
class ProgramFiles {
 public:
  ProgramFiles()
#ifndef _WIN32
      : machine({{"consoleSession", 1}, {"sessions", {{{"id", 1}, {"user", "alice"}}}}})
#endif
  {
#ifdef _WIN32
    std::random_device seed;
    host = std::filesystem::temp_directory_path() / ("pa-programs-" + std::to_string(seed()));
    std::filesystem::create_directories(host);
#else
    host = machine.Host("C:\\Programs");
    std::filesystem::create_directories(host);
#endif
  }
  ~ProgramFiles() {
#ifdef _WIN32
    std::error_code ignored;
    std::filesystem::remove_all(host, ignored);
#endif
  }

  void Write(const std::string& name, const std::string& bytes, bool executable = true) const {
    std::ofstream(host / name, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::permissions(host / name,
                                 executable ? std::filesystem::perms::owner_all
                                            : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  platform::WideText PathOf(const std::string& name) const {
#ifdef _WIN32
    return (host / name).wstring();
#else
    return platform::FromUtf8("C:\\Programs\\" + name);
#endif
  }

  // The creation call's answer: 0 when it started the program (which is
  // then waited for), else its error.
  DWORD Start(const std::string& name) const {
    platform::WideText commandLine = TEXT("\"") + PathOf(name) + TEXT("\"");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
#ifdef _WIN32
    BOOL started = FALSE;
    DWORD error = testing_support::StartTryingAgainOnInternalError(
        [&] {
          started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process);
          return started ? ERROR_SUCCESS : GetLastError();
        },
        name);
    SetLastError(error);
#else
    HANDLE token = nullptr;
    if (!WTSQueryUserToken(1, &token)) return GetLastError();
    BOOL started = CreateProcessAsUserW(token, nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
    DWORD error = GetLastError();
    CloseHandle(token);
    SetLastError(error);
#endif
    if (!started) return GetLastError();
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return 0;
  }

 private:
#ifndef _WIN32
  testing_support::TempMachine machine;
#endif
  std::filesystem::path host;
};

std::uint16_t Little16(const std::string& bytes, size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The program with two bytes changed where its headers say what it is.
std::string Patched(std::string image, size_t at, std::uint16_t value) {
  image[at] = static_cast<char>(value & 0xFF);
  image[at + 1] = static_cast<char>(value >> 8);
  return image;
}

TEST(ProgramFile, TheVerdictIsWhatTheCreationCallDoes) {
  ProgramFiles files;
  std::string program = ReadHost(PA_ARG_RECORDER_EXE);
  ASSERT_GT(program.size(), 64u);
  struct Case {
    std::string name;
    std::string bytes;
    bool executable;
    DWORD documentedError;  // compared where the platform documents it; 0: not compared
  };
#ifdef _WIN32
  size_t pe = Little16(program, 0x3C);  // the PE signature; Machine follows it, Characteristics at 22
#endif
  std::vector<Case> cases = {
      {"program.exe", program, true, 0},
      {"text.exe", "not a program\r\n", true, 193},
      {"empty.exe", "", true, 193},
#ifdef _WIN32
      {"arm64.exe", Patched(program, pe + 4, kArm64), true, 0},
      {"library.exe", Patched(program, pe + 22, Little16(program, pe + 22) | 0x2000), true, 0},
      {"dos.exe", program.substr(0, 0x40) + std::string(64, '\0'), true, 0},
      {"script.bat", "@exit 0\r\n", true, 0},
#else
      {"foreign.exe", Patched(program, 18, Little16(program, 18) ^ 0x7F), true, 0},  // e_machine
      {"no-execute-bit.exe", program, false, 0},
      {"script.exe", "#!/bin/sh\nexit 0\n", true, 0},
      {"script.bat", "@exit 0\r\n", true, 0},
#endif
  };
  for (const Case& each : cases) {
    files.Write(each.name, each.bytes, each.executable);
    platform::ProgramFileVerdict verdict = platform::InspectProgramFile(
        files.PathOf(each.name).c_str(), StartsThroughInterpreter(WideString::FromUtf8(each.name).AsView()));
    DWORD started = files.Start(each.name);
    EXPECT_EQ(verdict.error == 0, started == 0)
        << each.name << ": the check says " << verdict.description << ", the creation call " << started;
    if (each.documentedError) {
      EXPECT_EQ(verdict.error, each.documentedError) << each.name;
      EXPECT_EQ(started, each.documentedError) << each.name;
    }
  }
}

}  // namespace
