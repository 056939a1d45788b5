// What simwin keeps of the files that it reads again and again
// (initialisation files, registry.json): each is read once per change, and
// no change is missed, whoever makes it and however: in place or by a
// rename, through another name, from another process, by a folder put in
// its place, within one tick of a coarse file-system clock.
#include <gtest/gtest.h>
#include <simwin/control.h>
#include <simwin/simwin.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "temp_machine.h"

using testing_support::TempMachine;

namespace {

constexpr char kOld[] = "[S]\r\nk=old\r\n";
constexpr char kNew[] = "[S]\r\nk=new\r\n";  // the same size

// File times that tell nothing: the file system's clock is taken to tick
// once a century, so that every change of a test falls within one tick, as
// two writes within one tick of a coarse clock do.
class TimesTellNothing {
 public:
  TimesTellNothing() { simwin::SetFileTimeGranularity(std::chrono::hours(24 * 365 * 100)); }
  ~TimesTellNothing() { simwin::SetFileTimeGranularity(std::chrono::nanoseconds(0)); }
};

std::u16string Value(const char16_t* file) {
  char16_t buffer[64] = {};
  DWORD length = GetPrivateProfileStringW(u"S", u"k", u"<default>", buffer, 64, file);
  return std::u16string(buffer, length);
}

void WriteHost(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs `work` in a child process made by fork and waits for it.
void InChild(const std::function<void()>& work) {
  pid_t child = fork();
  if (child == 0) {
    work();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct Change {
  const char* name;
  std::function<void(const std::filesystem::path& file)> apply;  // kOld becomes kNew
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class ChangesAreSeen : public ::testing::TestWithParam<Change> {};

TEST_P(ChangesAreSeen, TheNextReadGivesTheNewValue) {
  TempMachine machine;
  machine.WriteFile("C:\\Tools\\tools.ini", kOld);
  std::filesystem::path host = simwin::HostPath(u"C:\\Tools\\tools.ini");
  TimesTellNothing times;
  ASSERT_EQ(Value(u"C:\\Tools\\tools.ini"), u"old");
  ASSERT_EQ(Value(u"C:\\Tools\\tools.ini"), u"old");
  ASSERT_EQ(simwin::FileLoads(host), 1) << "the second read is served from what was kept";

  GetParam().apply(host);
  EXPECT_EQ(Value(u"C:\\Tools\\tools.ini"), u"new");
  EXPECT_EQ(simwin::FileLoads(host), 2);
  EXPECT_EQ(Value(u"C:\\Tools\\tools.ini"), u"new");
  EXPECT_EQ(simwin::FileLoads(host), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangesAreSeen,
    ::testing::Values(Change{"RewrittenInPlace", [](const std::filesystem::path& file) { WriteHost(file, kNew); }},
                      Change{"OverwrittenWithoutTruncation",
                             [](const std::filesystem::path& file) {
                               std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
                               out.seekp(7);
                               out << "new";
                             }},
                      Change{"ReplacedByRename",
                             [](const std::filesystem::path& file) {
                               std::filesystem::path temporary = file.parent_path() / "tools.ini.tmp";
                               WriteHost(temporary, kNew);
                               std::filesystem::rename(temporary, file);
                             }},
                      Change{"WrittenThroughAnotherName",
                             [](const std::filesystem::path& file) {
                               std::filesystem::path link = file.parent_path() / "link.ini";
                               std::filesystem::create_hard_link(file, link);
                               WriteHost(link, kNew);
                             }},
                      Change{"WrittenByAnotherProcess",
                             [](const std::filesystem::path& file) { InChild([&] { WriteHost(file, kNew); }); }},
                      Change{"FolderPutInItsPlace",
                             [](const std::filesystem::path& file) {
                               // The old file lives on under the moved folder: no change
                               // ever happens to it.
                               std::filesystem::path folder = file.parent_path();
                               std::filesystem::rename(folder, folder.parent_path() / "moved");
                               std::filesystem::create_directory(folder);
                               WriteHost(file, kNew);
                             }},
                      Change{"ReplacedByAnotherFilesLink",
                             [](const std::filesystem::path& file) {
                               std::filesystem::path other = file.parent_path() / "other.ini";
                               WriteHost(other, kNew);
                               std::filesystem::remove(file);
                               std::filesystem::create_hard_link(other, file);
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimwinFileCache, EveryCallOfAnUnchangedFileIsAnsweredFromOneRead) {
  TempMachine machine;
  std::string text;
  for (int s = 0; s < 40; ++s)
    text += "[Tool" + std::to_string(s) + "]\r\nKey=value " + std::to_string(s) + "\r\nn=" + std::to_string(s) + "\r\n";
  machine.WriteFile("C:\\Tools\\tools.ini", text);
  std::filesystem::path host = simwin::HostPath(u"C:\\Tools\\tools.ini");
  for (int round = 0; round < 100; ++round) {
    char16_t buffer[1024];
    ASSERT_EQ(GetPrivateProfileStringW(u"tool39", u"KEY", u"", buffer, 1024, u"C:\\Tools\\tools.ini"), 8u);
    ASSERT_EQ(std::u16string(buffer), u"value 39");
    ASSERT_EQ(GetPrivateProfileSectionNamesW(buffer, 1024, u"c:\\tools\\TOOLS.INI"), 40u * 6 + 30u);
    ASSERT_EQ(GetPrivateProfileIntW(u"Tool7", u"n", 0, u"C:\\Tools\\tools.ini"), 7u);
  }
  EXPECT_EQ(simwin::FileLoads(host), 1);
}

TEST(SimwinFileCache, AFileThatAppearsOrGoesIsSeen) {
  TempMachine machine;
  machine.WriteFile("C:\\Tools\\keep.txt", "");
  EXPECT_EQ(Value(u"C:\\Tools\\tools.ini"), u"<default>");
  machine.WriteFile("C:\\Tools\\tools.ini", kOld);
  EXPECT_EQ(Value(u"C:\\Tools\\tools.ini"), u"old");
  std::filesystem::remove(simwin::HostPath(u"C:\\Tools\\tools.ini"));
  SetLastError(0);
  EXPECT_EQ(Value(u"C:\\Tools\\tools.ini"), u"<default>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A child made by fork without exec shares the parent's inotify instance:
// what it read there would be lost to the parent.
TEST(SimwinFileCache, AChildMadeByForkLeavesTheParentItsNews) {
  TempMachine machine;
  machine.WriteFile("C:\\Tools\\tools.ini", kOld);
  machine.WriteFile("C:\\Tools\\other.ini", kOld);
  TimesTellNothing times;
  ASSERT_EQ(Value(u"C:\\Tools\\tools.ini"), u"old");
  WriteHost(simwin::HostPath(u"C:\\Tools\\tools.ini"), kNew);
  InChild([] {
    // Its own reads, of both files, the changed one included.
    if (Value(u"C:\\Tools\\other.ini") != u"old" || Value(u"C:\\Tools\\tools.ini") != u"new") _exit(1);
  });
  EXPECT_EQ(Value(u"C:\\Tools\\tools.ini"), u"new");
}

TEST(SimwinFileCache, ARegistryFileRewrittenInPlaceIsReadAgain) {
  TempMachine machine;
  std::filesystem::path file = machine.Folder() / "registry.json";
  auto registry = [](const char* text) {
    return nlohmann::json{{"SOFTWARE\\Example", {{"Name", {{"type", 1}, {"text", text}}}}}}.dump();
  };
  WriteHost(file, registry("old"));
  TimesTellNothing times;
  auto query = [] {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Example", 0, KEY_READ, &key) != ERROR_SUCCESS)
      return std::u16string();
    char16_t text[16] = {};
    DWORD size = sizeof text - sizeof(char16_t);
    LSTATUS status = RegQueryValueExW(key, u"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::u16string(text) : std::u16string();
  };
  ASSERT_EQ(query(), u"old");
  ASSERT_EQ(query(), u"old");
  ASSERT_EQ(simwin::FileLoads(file), 1);
  WriteHost(file, registry("new"));
  EXPECT_EQ(query(), u"new");
}

}  // namespace
