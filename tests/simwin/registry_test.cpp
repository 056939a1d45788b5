// simwin's registry: registry.json's format both ways, letter case, rights,
// a file that cannot be parsed, and writers in many processes at once.
#include "registry_store.h"

#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using testing_support::TempMachine;

namespace {

std::string ReadRegistryFile(const TempMachine& machine) {
  std::ifstream in(machine.Folder() / "registry.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

nlohmann::json RegistryJson(const TempMachine& machine) { return nlohmann::json::parse(ReadRegistryFile(machine)); }

void WriteRegistryFile(const TempMachine& machine, const std::string& text) {
  std::ofstream(machine.Folder() / "registry.json") << text;
}

HKEY Create(const char16_t* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                            disposition),
            ERROR_SUCCESS);
  return key;
}

LSTATUS SetText(HKEY key, const char16_t* name, std::u16string_view text, bool terminated = true) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                        static_cast<DWORD>((text.size() + (terminated ? 1 : 0)) * 2));
}

std::string Query(HKEY key, const char16_t* name, DWORD* type = nullptr) {
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  if (status != ERROR_SUCCESS) return "error " + std::to_string(status);
  std::string bytes(size, '\0');
  status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size);
  if (status != ERROR_SUCCESS) return "error " + std::to_string(status);
  return bytes;
}

TEST(SimwinRegistry, ValuesAreWrittenAsTextOrAsExactBytes) {
  TempMachine machine;
  HKEY key = Create(u"SOFTWARE\\Example\\Agent");
  EXPECT_EQ(SetText(key, u"Name", u"Office \u00e9"), ERROR_SUCCESS);
  EXPECT_EQ(SetText(key, u"Unterminated", u"AB", false), ERROR_SUCCESS);
  const BYTE odd[] = {0x41, 0x00, 0x42};
  EXPECT_EQ(RegSetValueExW(key, u"Odd", 0, REG_SZ, odd, 3), ERROR_SUCCESS);
  const BYTE number[] = {0x2A, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, number, 4), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, u"Nothing", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  nlohmann::json expected = {{"SOFTWARE\\Example\\Agent",
                              {{"Name", {{"type", 1}, {"text", "Office \xC3\xA9"}}},
                               {"Unterminated", {{"type", 1}, {"hex", "41 00 42 00"}}},
                               {"Odd", {{"type", 1}, {"hex", "41 00 42"}}},
                               {"Count", {{"type", 4}, {"hex", "2a 00 00 00"}}},
                               {"Nothing", {{"type", 1}, {"hex", ""}}}}}};
  EXPECT_EQ(RegistryJson(machine), expected);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinRegistry, ReadsTheFileAsAPersonWritesIt) {
  TempMachine machine;
  WriteRegistryFile(machine, R"({"SOFTWARE\\Example\\Agent": {
      "Name": {"type": 1, "text": "abc"},
      "Raw": {"type": 3, "hex": "01 ff 7F"}}})");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\EXAMPLE\\agent", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_EQ(Query(key, u"name", &type), std::string("a\0b\0c\0\0\0", 8)) << "a text gets its terminator";
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(Query(key, u"RAW", &type), "\x01\xff\x7f");
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(Query(key, u"Missing"), "error 2");

  // A buffer too small: ERROR_MORE_DATA and the size needed.
  BYTE small[4] = {};
  DWORD size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  RegCloseKey(key);

  // Parents of a listed key exist; other keys do not.
  for (const char16_t* path : {u"SOFTWARE", u"Software\\Example", u""}) {
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Exam", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\SOFTWARE", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\\\Example", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinRegistry, KeysKeepTheSpellingTheyWereFirstGiven) {
  TempMachine machine;
  DWORD disposition = 0;
  HKEY first = Create(u"SOFTWARE\\Mixed\\Case", KEY_WRITE, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_EQ(SetText(first, u"Value", u"1"), ERROR_SUCCESS);
  HKEY second = Create(u"software\\MIXED\\case", KEY_WRITE, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(SetText(second, u"VALUE", u"2"), ERROR_SUCCESS);
  RegCloseKey(first);
  RegCloseKey(second);
  EXPECT_EQ(RegistryJson(machine),
            (nlohmann::json{{"SOFTWARE\\Mixed\\Case", {{"Value", {{"type", 1}, {"text", "2"}}}}}}));
}

TEST(SimwinRegistry, HandlesCarryTheirRights) {
  TempMachine machine;
  HKEY writer = Create(u"SOFTWARE\\Rights", KEY_WRITE);
  EXPECT_EQ(SetText(writer, u"V", u"x"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(writer, u"V", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rights", 0, KEY_READ, &reader), ERROR_SUCCESS);
  EXPECT_EQ(SetText(reader, u"V", u"y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Query(reader, u"V"), std::string("x\0\0\0", 4));
  RegCloseKey(writer);
  RegCloseKey(reader);
  EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE) << "closed once only";
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS) << "the predefined key is never closed";

  TempMachine user(nlohmann::json{{"account", "alice"}});
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mine", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED)
      << "only an administrator changes the machine's keys";
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"", 0, KEY_READ, &key), ERROR_SUCCESS) << "reading is for all";
  RegCloseKey(key);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinRegistry, AFileThatCannotBeParsedIsNeverOverwritten) {
  for (const char* text : {"{ not json", "[1, 2]"}) {
    TempMachine machine;
    WriteRegistryFile(machine, text);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND) << text;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\B", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_BADDB)
        << text;
    EXPECT_EQ(ReadRegistryFile(machine), text) << "left exactly as it was";
    EXPECT_EQ(simwin::TotalOutstanding(), 0);
    auto told = machine.Journal();
    ASSERT_EQ(told.size(), 1u) << text << ": said once, however often the registry is read";
    EXPECT_EQ(told[0]["event"], "machineFile");
    EXPECT_EQ(told[0]["file"], "registry.json");
  }
}

// One entry that cannot be taken costs that entry only: the rest is read,
// changes are written, and the entry stays in the file as it was.
TEST(SimwinRegistry, AnEntryThatCannotBeTakenLeavesTheRestWorking) {
  struct Case {
    const char* entry;       // the member of SOFTWARE\\A (or the key itself) as the file holds it
    bool keyOpens;           // SOFTWARE\\A exists without the entry
  } cases[] = {
      {R"("SOFTWARE\\A": {"V": {"type": 1}, "W": {"type": 1, "text": "kept"}})", true},
      {R"("SOFTWARE\\A": {"V": {"type": 1, "hex": "4"}, "W": {"type": 1, "text": "kept"}})", true},
      {R"("SOFTWARE\\A": {"V": {"type": "one", "text": "x"}, "W": {"type": 1, "text": "kept"}})", true},
      {R"("SOFTWARE\\A": "values")", false},
      {R"("SOFTWARE\\\\A": {"V": {"type": 1, "text": "x"}})", false},
  };
  for (const Case& each : cases) {
    TempMachine machine;
    std::string text = std::string("{") + each.entry + R"(, "SOFTWARE\\Good": {"N": {"type": 1, "text": "read"}}})";
    WriteRegistryFile(machine, text);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Good", 0, KEY_READ, &key), ERROR_SUCCESS) << each.entry;
    char16_t value[16] = {};
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, u"N", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(value), u"read");
    RegCloseKey(key);
    LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A", 0, KEY_READ, &key);
    EXPECT_EQ(opened, each.keyOpens ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND) << each.entry;
    if (opened == ERROR_SUCCESS) {
      EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(RegQueryValueExW(key, u"W", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
      RegCloseKey(key);
    }

    key = Create(u"SOFTWARE\\B");
    EXPECT_EQ(RegSetValueExW(key, u"New", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"x"), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    nlohmann::json original = nlohmann::json::parse(text);
    nlohmann::json written = RegistryJson(machine);
    EXPECT_EQ(written["SOFTWARE\\B"]["New"]["text"], "x") << "the change is made";
    for (auto& [path, values] : original.items()) {
      if (values.is_object())
        for (auto& [name, entry] : values.items()) EXPECT_EQ(written[path][name], entry) << path << " " << name;
      else
        EXPECT_EQ(written[path], values) << path;
    }
    EXPECT_EQ(simwin::TotalOutstanding(), 0);

    size_t told = 0;
    for (const nlohmann::json& event : machine.Journal())
      if (event["event"] == "machineFile" && event["file"] == "registry.json") ++told;
    EXPECT_EQ(told, 1u) << each.entry << ": said once, however often the registry is read";
  }
}

TEST(SimwinRegistry, AChangeMadeByAnotherProcessIsSeenAtOnce) {
  TempMachine machine;
  HKEY key = Create(u"SOFTWARE\\Seen");
  for (int round = 0; round < 20; ++round) {
    // Same size, same inode, within the same clock tick: only the content
    // differs.
    std::string text =
        "{\"SOFTWARE\\\\Seen\": {\"V\": {\"type\": 1, \"text\": \"" + std::to_string(round % 10) + "\"}}}";
    WriteRegistryFile(machine, text);
    EXPECT_EQ(Query(key, u"V"), std::string(1, static_cast<char>('0' + round % 10)) + std::string(3, '\0'));
  }
  RegCloseKey(key);
}

TEST(SimwinRegistry, DeletingTreesAndKeys) {
  TempMachine machine;
  for (const char16_t* path : {u"SOFTWARE\\T\\A", u"SOFTWARE\\T\\A\\B", u"SOFTWARE\\T\\C"}) RegCloseKey(Create(path));
  HKEY t = Create(u"SOFTWARE\\T");
  EXPECT_EQ(SetText(t, u"Own", u"v"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\A"), ERROR_ACCESS_DENIED) << "it has a sub-key";
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\C"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\C"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(t, nullptr), ERROR_SUCCESS) << "empties the key itself";
  EXPECT_EQ(RegistryJson(machine), (nlohmann::json{{"SOFTWARE\\T", nlohmann::json::object()}}));
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T"), ERROR_SUCCESS);
  EXPECT_EQ(RegistryJson(machine), nlohmann::json::object());
  EXPECT_EQ(SetText(t, u"Again", u"v"), ERROR_KEY_DELETED);
  RegCloseKey(t);
}

// A key's sub-keys one at a time: their names as first written, in the
// order of their lower-case names, implied parents too; the buffer's size
// in, the name's length out.
TEST(SimwinRegistry, EnumeratesTheSubKeysOfAKey) {
  TempMachine machine;
  for (const char16_t* path : {u"SOFTWARE\\T\\beta", u"SOFTWARE\\T\\Alpha\\Deep", u"SOFTWARE\\T\\Gamma",
                               u"SOFTWARE\\T!"})
    RegCloseKey(Create(path));
  HKEY t = Create(u"SOFTWARE\\T", KEY_READ);
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    char16_t name[32];
    DWORD length = 32;
    LSTATUS status = RegEnumKeyExW(t, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(length, std::u16string(name).size());
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"Gamma"}));
  char16_t exact[6];
  DWORD length = 5;
  EXPECT_EQ(RegEnumKeyExW(t, 0, exact, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA)
      << "Alpha needs six units with its terminator";
  length = 6;
  EXPECT_EQ(RegEnumKeyExW(t, 0, exact, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(exact), u"Alpha");
  EXPECT_EQ(length, 5u);
  HKEY noEnumeration = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", 0, KEY_QUERY_VALUE, &noEnumeration), ERROR_SUCCESS);
  length = 32;
  char16_t name[32];
  EXPECT_EQ(RegEnumKeyExW(noEnumeration, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(noEnumeration);
  RegCloseKey(t);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

// A key's values one at a time, as RegEnumValueW documents it: names as
// first written, in the order of their lower-case names; the name's buffer
// and the data's size in and out, ERROR_MORE_DATA when either does not fit.
TEST(SimwinRegistry, EnumeratesTheValuesOfAKey) {
  TempMachine machine;
  HKEY t = Create(u"SOFTWARE\\V");
  ASSERT_EQ(SetText(t, u"beta", u"b"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(t, u"Alpha", u"aa"), ERROR_SUCCESS);
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    char16_t name[32];
    DWORD length = 32, type = 0, size = 0;
    LSTATUS status = RegEnumValueW(t, index, name, &length, nullptr, &type, nullptr, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(length, std::u16string(name).size());
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta"}));
  char16_t name[6];
  DWORD length = 5;
  EXPECT_EQ(RegEnumValueW(t, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  length = 6;
  BYTE data[8] = {};
  DWORD size = 2;
  EXPECT_EQ(RegEnumValueW(t, 0, name, &length, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u) << "'aa' and its terminator";
  length = 6;
  EXPECT_EQ(RegEnumValueW(t, 0, name, &length, nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data)), u"aa");
  RegCloseKey(t);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinRegistry, FaultSwitchFailsEachCall) {
  TempMachine machine;
  HKEY key = nullptr;
  simwin::SetFailures("RegCreateKeyExW,RegOpenKeyExW,RegSetValueExW,RegQueryValueExW");
  EXPECT_NE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\F", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(key, nullptr);
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_NE(RegSetValueExW(HKEY_LOCAL_MACHINE, u"V", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_NE(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"V", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  simwin::SetFailures("");
  EXPECT_FALSE(std::filesystem::exists(machine.Folder() / "registry.json"));
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

// Eight processes, each setting values of its own in keys that they share,
// while the parent reads the file: every value lands and the file always
// parses.
TEST(SimwinRegistry, ConcurrentProcessesLoseNoWrite) {
  TempMachine machine;
  constexpr int kProcesses = 8;
  constexpr int kValuesEach = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      for (int v = 0; v < kValuesEach; ++v) {
        std::u16string keyPath = u"SOFTWARE\\Shared\\Key" + std::u16string(1, static_cast<char16_t>(u'0' + v % 3));
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        std::string name = "P" + std::to_string(p) + "V" + std::to_string(v);
        std::u16string wideName(name.begin(), name.end());
        if (SetText(key, wideName.c_str(), wideName) != ERROR_SUCCESS) ++failures;
        RegCloseKey(key);
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  int looks = 0, unreadable = 0;
  for (;;) {
    std::string text = ReadRegistryFile(machine);
    if (!text.empty()) {
      ++looks;
      if (nlohmann::json::parse(text, nullptr, false).is_discarded()) ++unreadable;
    }
    int status = 0;
    bool allDone = true;
    for (pid_t& child : children) {
      if (child == 0) continue;
      if (waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        child = 0;
      } else {
        allDone = false;
      }
    }
    if (allDone) break;
  }
  EXPECT_GT(looks, 0);
  EXPECT_EQ(unreadable, 0);
  nlohmann::json registry = RegistryJson(machine);
  size_t values = 0;
  for (const auto& [key, entries] : registry.items()) values += entries.size();
  EXPECT_EQ(values, static_cast<size_t>(kProcesses * kValuesEach));
  for (int p = 0; p < kProcesses; ++p)
    for (int v = 0; v < kValuesEach; ++v) {
      std::string name = "P" + std::to_string(p) + "V" + std::to_string(v);
      std::string key = "SOFTWARE\\Shared\\Key" + std::to_string(v % 3);
      EXPECT_EQ(registry[key][name]["text"], name);
    }
}

}  // namespace
