// Registry settings on both targets: under Wine in the prefix's own registry,
// on linux in the test machine's registry.json. Every key a test creates is
// removed again.
#include "agent/registry/registry_settings.h"

#include "agent/printers/printer_queries.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using testing_support::TestFiles;

namespace {

WideString Wide(const std::string& utf8) { return WideString::FromUtf8(utf8); }

// A key of the test's own below HKEY_LOCAL_MACHINE, and the settings key,
// both removed at the end.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    testKey = Wide("SOFTWARE\\PrintAgentTests\\" + std::to_string(seed()));
    RemoveKeys();
  }
  void TearDown() override {
    RemoveKeys();
    // The parents too, unless something else lives there.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\PrintAgentTests"));
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSettingsKeyPathHead);
  }

  void RemoveKeys() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, testKey.CStr());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, SettingsKeyPath().CStr());
  }

  // Stores raw bytes as a value, bypassing the agent.
  void SetRaw(const WideString& key, const WCHAR* name, DWORD type, const std::string& bytes) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.CStr(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                              &handle, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(handle, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(handle);
  }

  std::string GetRaw(const WideString& key, const WCHAR* name, DWORD* type) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.CStr(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return "<no key>";
    BYTE data[512] = {};
    DWORD size = sizeof data;
    LSTATUS status = RegQueryValueExW(handle, name, nullptr, type, data, &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return "<no value>";
    return std::string(reinterpret_cast<const char*>(data), size);
  }

  // The settings initialisation file that a registry value names.
  void NameSettingsFile(const WCHAR* valueName, const WideString& path) {
    SetRaw(SettingsKeyPath(), valueName, REG_SZ,
           std::string(reinterpret_cast<const char*>(path.CStr()), (path.Length() + 1) * sizeof(WCHAR)));
  }

  TestFiles files;
  WideString testKey;
};

std::string Utf16(const std::string& ascii, bool terminated) {
  std::string bytes;
  for (char c : ascii) bytes += std::string{c, '\0'};
  if (terminated) bytes += std::string(2, '\0');
  return bytes;
}

TEST_F(RegistryTest, MissingKeyIsNotOpenedAndReadsGiveTheDefault) {
  RegistryKey key = RegistryKey::OpenForRead(testKey);
  EXPECT_FALSE(key.IsOpened());
  EXPECT_EQ(key.Handle(), nullptr);
  EXPECT_EQ(key.Access(), static_cast<REGSAM>(KEY_READ));
  EXPECT_EQ(key.ReadString(Wide("Anything"), Wide("fallback")).ToUtf8(), "fallback");
  EXPECT_EQ(key.WriteKeyValue(Wide("text")), 0);
}

TEST_F(RegistryTest, WriteStoresTheTextWithItsTerminatorAsAgentKey) {
  {
    RegistryKey key = RegistryKey::OpenForWrite(testKey);
    ASSERT_TRUE(key.IsOpened());
    EXPECT_EQ(key.Access(), static_cast<REGSAM>(KEY_WRITE));
    EXPECT_EQ(key.WriteKeyValue(Wide("KEY-1")), 1);
  }
  DWORD type = 0;
  EXPECT_EQ(GetRaw(testKey, kPrinterKeyValueName, &type), Utf16("KEY-1", true));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  RegistryKey reader = RegistryKey::OpenForRead(testKey);
  ASSERT_TRUE(reader.IsOpened());
  EXPECT_EQ(reader.ReadString(WideString(kPrinterKeyValueName), Wide("d")).ToUtf8(), "KEY-1");
  // A second write replaces the value; an empty text stores one terminator.
  RegistryKey writer = RegistryKey::OpenForWrite(testKey);
  EXPECT_EQ(writer.WriteKeyValue(WideString()), 1);
  EXPECT_EQ(GetRaw(testKey, kPrinterKeyValueName, &type), Utf16("", true));
}

TEST_F(RegistryTest, KeyPathsAndValueNamesIgnoreLetterCase) {
  SetRaw(testKey, TEXT("Path"), REG_SZ, Utf16("C:\\x.ini", true));
  WideString upper = testKey.Uppered();
  RegistryKey key = RegistryKey::OpenForRead(upper);
  ASSERT_TRUE(key.IsOpened());
  EXPECT_EQ(key.ReadString(Wide("PATH"), WideString()).ToUtf8(), "C:\\x.ini");
}

struct StoredCase {
  const char* name;
  DWORD type;
  std::string bytes;
  std::string expected;
};

// Whatever bytes a value holds are read as text up to the first terminator,
// a terminator being there or not, an odd byte count included.
TEST_F(RegistryTest, ReadStringTakesAnyStoredBytesAsText) {
  const StoredCase cases[] = {
      {"Terminated", REG_SZ, Utf16("abc", true), "abc"},
      {"WithoutTerminator", REG_SZ, Utf16("abc", false), "abc"},
      {"OddByteCount", REG_SZ, std::string("A\0B\0C", 5), "ABC"},
      {"OneByte", REG_SZ, std::string("A", 1), "A"},
      {"EmbeddedTerminator", REG_SZ, Utf16("ab", true) + Utf16("cd", true), "ab"},
      {"TypeIsNotExamined", REG_BINARY, Utf16("bin", false), "bin"},
      {"ExpandableText", REG_EXPAND_SZ, Utf16("%TEMP%", true), "%TEMP%"},
  };
  for (const StoredCase& c : cases) SetRaw(testKey, Wide(c.name).CStr(), c.type, c.bytes);
  RegistryKey key = RegistryKey::OpenForRead(testKey);
  ASSERT_TRUE(key.IsOpened());
  for (const StoredCase& c : cases) EXPECT_EQ(key.ReadString(Wide(c.name), Wide("d")).ToUtf8(), c.expected) << c.name;
}

TEST_F(RegistryTest, ReadStringGivesTheDefaultForWhatItCannotRead) {
  SetRaw(testKey, TEXT("Empty"), REG_SZ, "");
  SetRaw(testKey, TEXT("Text"), REG_SZ, Utf16("value", true));
  RegistryKey reader = RegistryKey::OpenForRead(testKey);
  EXPECT_EQ(reader.ReadString(Wide("Missing"), Wide("d")).ToUtf8(), "d");
  EXPECT_EQ(reader.ReadString(Wide("Empty"), Wide("d")).ToUtf8(), "d") << "a size of 0 gives the default";
  // A key opened for writing cannot be queried.
  RegistryKey writer = RegistryKey::OpenForWrite(testKey);
  ASSERT_TRUE(writer.IsOpened());
  EXPECT_EQ(writer.ReadString(Wide("Text"), Wide("d")).ToUtf8(), "d");
  // And one opened for reading cannot be written.
  EXPECT_EQ(reader.WriteKeyValue(Wide("x")), 0);
}

TEST_F(RegistryTest, SettingsFileNumberFollowsTheValueToTheFile) {
  files.Write("settings.ini", "[Agent]\r\nNumber=42\r\n");
  files.Write("negative.ini", "[Agent]\r\nNumber=-7\r\n");
  files.Write("nosection.ini", "[Other]\r\nNumber=5\r\n");
  files.Write("nokey.ini", "[Agent]\r\nCount=5\r\n");
  NameSettingsFile(TEXT("Settings"), WideString(files.PathOf("settings.ini").c_str()));
  NameSettingsFile(TEXT("Negative"), WideString(files.PathOf("negative.ini").c_str()));
  NameSettingsFile(TEXT("NoSection"), WideString(files.PathOf("nosection.ini").c_str()));
  NameSettingsFile(TEXT("NoKey"), WideString(files.PathOf("nokey.ini").c_str()));
  NameSettingsFile(TEXT("NoFile"), WideString(files.PathOf("absent.ini").c_str()));
  NameSettingsFile(TEXT("Empty"), WideString());

  EXPECT_EQ(ReadSettingsFileNumber(Wide("Settings")), 42);
  EXPECT_EQ(ReadSettingsFileNumber(Wide("settings")), 42);
  EXPECT_EQ(ReadSettingsFileNumber(Wide("Negative")), -7);
  EXPECT_EQ(ReadSettingsFileNumber(Wide("NoSection")), 0);
  EXPECT_EQ(ReadSettingsFileNumber(Wide("NoKey")), 0);
  EXPECT_EQ(ReadSettingsFileNumber(Wide("NoFile")), 0);
  EXPECT_EQ(ReadSettingsFileNumber(Wide("Empty")), 0);
  EXPECT_EQ(ReadSettingsFileNumber(Wide("Missing")), 0);
}

TEST_F(RegistryTest, SettingsFileNumberWithoutTheKeyIsZero) {
  for (const char* name : {"Settings", "", "Anything"}) EXPECT_EQ(ReadSettingsFileNumber(Wide(name)), 0) << name;
}

TEST_F(RegistryTest, SettingsKeyPathIsHeadThenTail) {
  EXPECT_EQ(SettingsKeyPath().ToUtf8(), "SOFTWARE\\PrintAgent\\Settings");
}

}  // namespace
