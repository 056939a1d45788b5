// The settings number on simwin, where the test sees which platform calls
// the read makes: a registry value that names no file asks nothing of the
// initialisation files.
#include "agent/registry/registry_settings.h"

#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

#include <string>

using testing_support::TempMachine;

namespace {

WideString Wide(const std::string& utf8) { return WideString::FromUtf8(utf8); }

void StoreSettingsValue(const WCHAR* name, const std::string& bytes) {
  RegistryKey key = RegistryKey::OpenForWrite(SettingsKeyPath());
  ASSERT_TRUE(key.IsOpened());
  ASSERT_EQ(RegSetValueExW(key.Handle(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

TEST(SettingsNumber, AnEmptyRegistryValueConsultsNoInitialisationFile) {
  TempMachine machine;
  // Where a file of no name would be looked for, a number that a read of
  // it would find.
  machine.WriteFile("C:\\Windows\\win.ini", "[Agent]\r\nNumber=5\r\n");
  machine.WriteFile("C:\\Settings\\agent.ini", "[Agent]\r\nNumber=42\r\n");
  WideString path = Wide("C:\\Settings\\agent.ini");
  StoreSettingsValue(TEXT("File"), std::string(reinterpret_cast<const char*>(path.CStr()),
                                               (path.Length() + 1) * sizeof(WCHAR)));
  StoreSettingsValue(TEXT("Terminator"), std::string(2, '\0'));
  StoreSettingsValue(TEXT("NoBytes"), "");

  simwin::SetFailures("");
  EXPECT_EQ(ReadSettingsFileNumber(Wide("File")), 42);
  EXPECT_EQ(simwin::CallCount("GetPrivateProfileIntW"), 1) << "a named file is read";
  for (const char* name : {"Terminator", "NoBytes"}) {
    SCOPED_TRACE(name);
    simwin::SetFailures("");
    EXPECT_EQ(ReadSettingsFileNumber(Wide(name)), 0);
    EXPECT_EQ(simwin::CallCount("GetPrivateProfileIntW"), 0);
    EXPECT_EQ(simwin::CallCount("GetPrivateProfileStringW"), 0);
  }
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

}  // namespace
