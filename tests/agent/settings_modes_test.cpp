// The agent's registry modes run as a user would, on both targets: under
// Wine against the prefix's own registry, on linux against the test
// machine's. The settings key is removed again.
#include "agent/registry/registry_settings.h"

#include "child_process.h"
#include "log_capture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <regex>

using testing_support::LogCapture;
using testing_support::RunProgram;
using testing_support::TestFiles;

namespace {

class SettingsModes : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, SettingsKeyPath().CStr()); }
  void TearDown() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, SettingsKeyPath().CStr());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSettingsKeyPathHead);
  }
  int Agent(const std::string& argument) { return RunProgram(PA_AGENT_EXE, {argument}, files.ChildEnvironment()); }

  TestFiles files;
};

TEST_F(SettingsModes, RegStoresTheTextAndNumExitsWithTheNumber) {
  ASSERT_EQ(Agent("/reg:Some Text"), 0);
  EXPECT_EQ(RegistryKey::OpenForRead(SettingsKeyPath()).ReadString(WideString(TEXT("AgentKey")), WideString()).ToUtf8(),
            "Some Text");

  files.Write("limits.ini", "[Agent]\r\nNumber=42\r\n");
  {
    RegistryKey key = RegistryKey::OpenForWrite(SettingsKeyPath());
    ASSERT_TRUE(key.IsOpened());
    WideString path(files.PathOf("limits.ini").c_str());
    ASSERT_EQ(RegSetValueExW(key.Handle(), TEXT("Limits"), 0, REG_SZ, reinterpret_cast<const BYTE*>(path.CStr()),
                             static_cast<DWORD>((path.Length() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(Agent("/num:Limits"), 42);
  EXPECT_EQ(Agent("/num:Missing"), 0);
}

// The platform's white space around the value goes, inside it stays: the
// same text is stored on both targets.
TEST_F(SettingsModes, RegTrimsThePlatformsWhiteSpaceAroundTheValue) {
  ASSERT_EQ(Agent("/reg:\u00a0 Some\u00a0Text\u3000\u2003"), 0);
  EXPECT_EQ(RegistryKey::OpenForRead(SettingsKeyPath()).ReadString(WideString(TEXT("AgentKey")), WideString()),
            WideString(TEXT("Some\u00a0Text")));
}

TEST_F(SettingsModes, UtilLogsAGuid) {
  LogCapture log;
  ASSERT_EQ(Agent("/util:guid"), 0);
  std::regex guid(".*guid: \\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
  bool found = false;
  for (const std::string& line : log.Lines()) found = found || std::regex_match(line, guid);
  EXPECT_TRUE(found) << log.Text();
}

}  // namespace
