// The log is written only to the regular file in the log folder, on both
// targets: a symbolic link in its place, a link or junction for the log
// folder, a hard link, a folder of that name or a file removed meanwhile
// all mean that the entry is dropped and nothing is written anywhere,
// whether the link was there at the decision or put there later; the plain
// file is written before and after.
//
// On linux the links are the host's (simwin takes a host symbolic link for
// every kind of the platform's links). On Windows they are made with the
// platform's calls; under Wine, which reports success for symbolic links
// but makes none and cannot make junctions, only the hard-link cases run
// (log_links_wine.sh puts host links in the Wine prefix instead).
#include "agent/log/diagnostic_log.h"

#include "log_capture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#ifdef _WIN32
#include <winioctl.h>
#endif

namespace fs = std::filesystem;
using testing_support::LogCapture;
using testing_support::TestFiles;

namespace {

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteHost(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

#ifdef _WIN32
inline constexpr const char* kLineEnd = "\r\n";
#else
inline constexpr const char* kLineEnd = "\n";
#endif

enum class Link { kFileSymbolic, kFolderSymbolic, kFolderJunction, kHardLink, kFolderInPlace, kRemoved };

// Whether a link could be made here, and why not.
struct Made {
  bool made;
  std::string why;
};

#ifdef _WIN32

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

bool IsLink(const fs::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Made SymbolicLink(const fs::path& target, const fs::path& link, bool folder) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && IsLink(link)) return {true, ""};
  if (UnderWine()) return {false, "Wine reports success for CreateSymbolicLinkW but makes no link"};
  return {false, "symbolic links need developer mode or the privilege here"};
}

// A junction: a mount-point reparse point on an empty folder.
Made Junction(const fs::path& target, const fs::path& link) {
  if (UnderWine()) return {false, "Wine cannot make junctions"};
  fs::create_directory(link);
  HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return {false, "the folder for the junction cannot be opened"};
  std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  struct MountPoint {
    DWORD tag;
    WORD dataLength, reserved;
    WORD substituteOffset, substituteLength, printOffset, printLength;
    WCHAR path[MAX_PATH * 2];
  } data = {};
  auto bytes = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  data.tag = IO_REPARSE_TAG_MOUNT_POINT;
  data.substituteLength = bytes;
  data.printOffset = static_cast<WORD>(bytes + sizeof(WCHAR));
  std::copy(substitute.begin(), substitute.end(), data.path);
  data.dataLength = static_cast<WORD>(4 * sizeof(WORD) + bytes + 2 * sizeof(WCHAR));
  DWORD returned = 0;
  BOOL set = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &data, 8 + data.dataLength, nullptr, 0, &returned,
                             nullptr);
  CloseHandle(folder);
  if (!set) return {false, "the junction could not be set"};
  return {true, ""};
}

Made HardLink(const fs::path& target, const fs::path& link) {
  if (!CreateHardLinkW(link.c_str(), target.c_str(), nullptr)) return {false, "no hard links on this volume"};
  return {true, ""};
}

#else

Made SymbolicLink(const fs::path& target, const fs::path& link, bool folder) {
  if (folder) fs::create_directory_symlink(target, link);
  else fs::create_symlink(target, link);
  return {true, ""};
}

// The host has one kind of link; the folder symbolic link stands for it.
Made Junction(const fs::path&, const fs::path&) { return {false, "simwin's junctions are symbolic links"}; }

Made HardLink(const fs::path& target, const fs::path& link) {
  fs::create_hard_link(target, link);
  return {true, ""};
}

#endif

struct LinkCase {
  const char* name;
  Link link;
  bool atDecision;  // in place when the log decides, or put there after
  bool outsideTheMachine = false;  // linux: the target is no file of the machine's drives
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name << (c.atDecision ? " at the decision" : " later"); }

class LogLinks : public ::testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    logFile = log.HostPath();
    logFolder = logFile.parent_path();
    if (GetParam().outsideTheMachine) {
#ifdef _WIN32
      GTEST_SKIP() << "every file of the platform is on the machine";
#else
      outside = fs::temp_directory_path() / ("pa-outside-" + std::to_string(std::random_device()()));
      elsewhere = outside / "System";
#endif
    } else {
      elsewhere = files.HostPath("System");
    }
    // What a user would aim the log at: a file of the system's with the
    // log's own name, in a folder of its own.
    target = elsewhere / logFile.filename();
    WriteHost(target, "system file\n");
  }

  void TearDown() override {
    std::error_code ignored;
    if (fs::is_symlink(logFolder) || (fs::exists(logFolder) && !fs::is_directory(logFolder))) fs::remove(logFolder);
#ifdef _WIN32
    RemoveDirectoryW(logFolder.c_str());  // a junction goes, a real folder with files stays
#endif
    if (fs::is_symlink(logFile) || fs::is_directory(logFile)) fs::remove_all(logFile, ignored);
    if (!outside.empty()) fs::remove_all(outside, ignored);
  }

  Made PutInPlace(Link link) {
    switch (link) {
      case Link::kFileSymbolic:
        fs::remove(logFile);
        return SymbolicLink(target, logFile, false);
      case Link::kFolderSymbolic:
      case Link::kFolderJunction:
        fs::remove_all(logFolder);
        return link == Link::kFolderSymbolic ? SymbolicLink(elsewhere, logFolder, true) : Junction(elsewhere, logFolder);
      case Link::kHardLink:
        fs::remove(logFile);
        return HardLink(target, logFile);
      case Link::kFolderInPlace:
        fs::remove(logFile);
        fs::create_directory(logFile);
        return {true, ""};
      case Link::kRemoved:
        fs::remove(logFile);
        return {true, ""};
    }
    return {false, "unknown case"};
  }

  // The plain log file back in its plain folder.
  void Restore() {
    if (fs::is_symlink(logFolder)) fs::remove(logFolder);
#ifdef _WIN32
    if (GetParam().link == Link::kFolderJunction) RemoveDirectoryW(logFolder.c_str());
#endif
    if (fs::is_symlink(logFile) || fs::is_directory(logFile)) fs::remove_all(logFile);
    fs::remove(logFile);
    WriteHost(logFile, "");
  }

  TestFiles files;
  LogCapture log;
  fs::path logFile, logFolder, outside, elsewhere, target;
};

TEST_P(LogLinks, NothingIsWrittenThroughItAndThePlainFileIsWrittenAgain) {
  const LinkCase& c = GetParam();
  gDiagnosticLog.WriteFormatted(TEXT("before\n"));
  EXPECT_EQ(log.Text().substr(log.Text().find("] ") + 2), std::string("before") + kLineEnd);

  Made made = PutInPlace(c.link);
  if (!made.made) GTEST_SKIP() << made.why;
  if (c.atDecision) gDiagnosticLog.BuildLogFilePath();
  gDiagnosticLog.WriteFormatted(TEXT("through the link %d\n"), 1);
  gDiagnosticLog.WriteText(TEXT("text through the link\n"));

  EXPECT_EQ(ReadHost(target), "system file\n") << "the file aimed at is untouched";
  if (c.link == Link::kRemoved) {
    EXPECT_FALSE(fs::exists(logFile)) << "the log never creates its file";
  }
  if (c.link == Link::kFolderInPlace) {
    EXPECT_TRUE(fs::is_empty(logFile));
  }
  if (c.link == Link::kFolderSymbolic || c.link == Link::kFolderJunction) {
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1)
        << "nothing new in the folder aimed at";
  }

  Restore();
  if (c.atDecision) gDiagnosticLog.BuildLogFilePath();
  gDiagnosticLog.WriteFormatted(TEXT("after\n"));
  EXPECT_EQ(testing_support::WithoutPrefixes(log.Lines()), std::vector<std::string>{"after"});
  EXPECT_EQ(ReadHost(target), "system file\n");
}

// The checks of an open log handle, each on its own: a handle of a link
// opened itself and one of a folder are refused by their attributes alone
// (the one name and the expected final path that they also have would let
// them pass), the plain file is taken.
class LogFileCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    logFile = log.HostPath();
    path = gDiagnosticLog.LogFilePath();
    ASSERT_FALSE(path.IsEmpty());
  }
  void TearDown() override {
    std::error_code ignored;
    if (fs::is_symlink(logFile) || fs::is_directory(logFile)) fs::remove_all(logFile, ignored);
  }

  // Opened as each write of the log opens it, or as a folder.
  HANDLE Open(bool folder) const {
    return CreateFileW(path.CStr(), folder ? FILE_READ_ATTRIBUTES : FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0),
                       nullptr);
  }

  TestFiles files;
  LogCapture log;
  fs::path logFile;
  WideString path;
};

TEST_F(LogFileCheck, TakesThePlainFile) {
  HANDLE file = Open(false);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(IsPlainLogFile(file, path));
  CloseHandle(file);
}

TEST_F(LogFileCheck, RefusesALinkOpenedItself) {
  fs::path target = files.HostPath("System") / "events.log";
  WriteHost(target, "system file\n");
  fs::remove(logFile);
  Made made = SymbolicLink(target, logFile, false);
  if (!made.made) GTEST_SKIP() << made.why;
  HANDLE file = Open(false);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  BY_HANDLE_FILE_INFORMATION information;
  ASSERT_TRUE(GetFileInformationByHandle(file, &information));
  EXPECT_TRUE(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) << "the link itself is open";
  EXPECT_EQ(information.nNumberOfLinks, 1u);
  EXPECT_FALSE(IsPlainLogFile(file, path));
  CloseHandle(file);
}

TEST_F(LogFileCheck, RefusesAFolder) {
  fs::remove(logFile);
  fs::create_directory(logFile);
  HANDLE folder = Open(true);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE) << GetLastError();
  BY_HANDLE_FILE_INFORMATION information;
  ASSERT_TRUE(GetFileInformationByHandle(folder, &information));
  EXPECT_TRUE(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(IsPlainLogFile(folder, path));
  CloseHandle(folder);
}

std::vector<LinkCase> Cases() {
  std::vector<LinkCase> cases;
  const std::pair<const char*, Link> kinds[] = {
      {"FileSymbolicLink", Link::kFileSymbolic},   {"FolderSymbolicLink", Link::kFolderSymbolic},
      {"FolderJunction", Link::kFolderJunction},   {"HardLink", Link::kHardLink},
      {"FolderInPlace", Link::kFolderInPlace},
  };
  for (const auto& [name, link] : kinds) {
#ifndef _WIN32
    if (link == Link::kFolderJunction) continue;  // the folder symbolic link is the host's one kind
#endif
    cases.push_back({name, link, false});
    cases.push_back({name, link, true});
  }
  cases.push_back({"Removed", Link::kRemoved, false});
#ifndef _WIN32
  cases.push_back({"FileSymbolicLinkOutOfTheMachine", Link::kFileSymbolic, false, true});
  cases.push_back({"FolderSymbolicLinkOutOfTheMachine", Link::kFolderSymbolic, true, true});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Links, LogLinks, ::testing::ValuesIn(Cases()), [](const auto& info) {
  return std::string(info.param.name) + (info.param.atDecision ? "AtTheDecision" : "PutThereLater");
});

}  // namespace
