// simwin's modules: the program's path and how it is cut, the kernel
// module's one export, the WOW64 answer.
#include "internal.h"

#include "temp_machine.h"

#include <gtest/gtest.h>

using testing_support::TempMachine;

namespace {

TEST(SimwinModules, ProgramPathIsCutToTheBufferAndTerminated) {
  TempMachine machine(nlohmann::json{{"modulePath", "C:\\Agent\\agent.exe"}});
  WCHAR path[32];
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, 32), 18u);
  EXPECT_EQ(std::u16string(path), u"C:\\Agent\\agent.exe");
  std::u16string buffer(12, u'*');
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), 10), 10u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(buffer, std::u16string(u"C:\\Agent\\\0**", 12)) << "nine units and the terminator";
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), 0), 0u);
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(u"agent.exe"), path, 32), 18u);
}

TEST(SimwinModules, KernelModuleExportsIsWow64Process) {
  TempMachine machine(nlohmann::json{{"systemDirectory", "C:\\Windows\\System32"}});
  for (const char16_t* name : {u"kernel32.dll", u"KERNEL32", u"C:\\Windows\\System32\\kernel32.dll"})
    EXPECT_NE(GetModuleHandleW(name), nullptr) << std::string(name, name + std::char_traits<char16_t>::length(name));
  EXPECT_EQ(GetModuleHandleW(u"user32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
  WCHAR path[64];
  EXPECT_EQ(std::u16string(path, GetModuleFileNameW(kernel, path, 64)), u"C:\\Windows\\System32\\kernel32.dll");
  EXPECT_NE(GetProcAddress(kernel, "IsWow64Process"), nullptr);
  EXPECT_EQ(GetProcAddress(kernel, "iswow64process"), nullptr) << "export names match exactly";
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(nullptr), "IsWow64Process"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

// TRUE only for a 32-bit process on a platform that runs it under WOW64:
// never for a 64-bit one, nor on a 32-bit platform.
TEST(SimwinModules, Wow64AnswerIsTrueOnlyForA32BitBuildOnA64BitPlatform) {
  struct Case {
    nlohmann::json machine;
    BOOL answer;
  };
  const Case cases[] = {
      {{{"wow64", true}, {"processBits", 32}}, TRUE},
      {{{"wow64", false}, {"processBits", 32}}, FALSE},
      {{{"processBits", 32}}, FALSE},
      {{{"wow64", true}, {"processBits", 64}}, FALSE},
      {{{"wow64", true}}, FALSE},  // the build's own bits: 64
      {nlohmann::json::object(), FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine.dump());
    TempMachine machine(c.machine);
    BOOL answer = 7;
    EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &answer));
    EXPECT_EQ(answer, c.answer);
    answer = 7;
    EXPECT_FALSE(IsWow64Process(reinterpret_cast<HANDLE>(0x1234), &answer));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(answer, 7) << "a refused call writes no answer";
  }
}

}  // namespace
