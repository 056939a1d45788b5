// The two platform queries on both targets.
#include "agent/printers/system_utils.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

using testing_support::TestFiles;

namespace {

TEST(NewGuidText, GivesBracedUpperCaseVersion4Guids) {
  TestFiles files;
  std::regex shape("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string text = NewGuidText().ToUtf8();
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    EXPECT_EQ(text.size(), 38u);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 20u) << "every call makes a new one";
}

TEST(NewGuidText, LeavesTheThreadAsItFoundIt) {
  TestFiles files;
  std::thread([] {
    EXPECT_FALSE(NewGuidText().IsEmpty());
    // Balanced: the thread is not in an apartment any more, so another
    // model can be entered.
    HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(result, S_OK);
    if (SUCCEEDED(result)) CoUninitialize();
  }).join();
}

TEST(NewGuidText, ThreadInAnotherApartmentGetsEmptyTextAndKeepsItsApartment) {
  TestFiles files;
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_TRUE(NewGuidText().IsEmpty());
    // The failed initialisation was not undone: the thread is still in the
    // multithreaded apartment, counted once.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK) << "both initialisations undone";
    CoUninitialize();
  }).join();
}

TEST(IsRunningUnderWow64, IsZeroForA64BitBuild) {
  TestFiles files;
  static_assert(sizeof(void*) == 8, "the agent is built for the 64-bit platform");
  EXPECT_EQ(IsRunningUnderWow64(), 0);
}

TEST(IsRunningUnderWow64, TheKernelExportsTheQuery) {
  HMODULE kernel = GetModuleHandleW(kKernelModuleName);
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(GetProcAddress(kernel, kWow64FunctionName), nullptr);
  EXPECT_EQ(GetProcAddress(kernel, "NoSuchFunctionAnywhere"), nullptr);
}

}  // namespace
