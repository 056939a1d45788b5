// How a path is made whole (on Windows under Wine, the platform's own
// GetFullPathNameW; on linux simwin's), what the platform then finds under
// a name with trailing dots and blanks, and which names the agent takes in
// a folder. The same table runs on both targets, so simwin and the
// platform agree on every line of it.
#include "agent/common/full_path.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::TestFiles;

namespace {

WideString Wide(const std::string& text) { return WideString::FromUtf8(text); }

TEST(MakeWholePath, FoldsAndTrimsAsThePlatformDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\a\\b\\..\\c", "C:\\a\\c"},
      {"C:\\a\\b\\..\\..\\..\\c", "C:\\c"},  // never above the root
      {"C:/a/b/c.exe", "C:\\a\\b\\c.exe"},
      {"C:\\a\\\\b//c", "C:\\a\\b\\c"},
      {"C:\\a\\\\\\server\\share\\x", "C:\\a\\server\\share\\x"},
      // The last part loses every trailing dot and blank...
      {"C:\\a\\tool.exe.", "C:\\a\\tool.exe"},
      {"C:\\a\\tool.exe. . .", "C:\\a\\tool.exe"},
      {"C:\\a\\tool.exe  ", "C:\\a\\tool.exe"},
      {"C:\\a\\...", "C:\\a\\"},
      {"C:\\a\\b\\ ", "C:\\a\\b\\"},
      // ...a part before it one trailing dot, and no blank.
      {"C:\\a.\\b", "C:\\a\\b"},
      {"C:\\a..\\b", "C:\\a.\\b"},
      {"C:\\a \\b", "C:\\a \\b"},
      {"C:\\a . \\b", "C:\\a . \\b"},
      // Dots and blanks are no "..": only the exact texts fold, and a part
      // of three dots is a step up in the text once its dot goes.
      {"C:\\a\\b\\.. \\c", "C:\\a\\b\\.. \\c"},
      {"C:\\a\\b\\.. .\\c", "C:\\a\\b\\.. \\c"},
      {"C:\\a\\b\\...\\c", "C:\\a\\b\\..\\c"},
      {"C:\\a\\b\\..", "C:\\a"},
      {"C:\\a\\b\\..\\", "C:\\a\\"},
      {"C:\\a\\b\\.", "C:\\a\\b"},
      // A device name in the last part is the device.
      {"C:\\a\\nul", "\\\\.\\nul"},
      {"C:\\a\\nul.txt", "\\\\.\\nul"},
      {"C:\\a\\COM1.ini", "\\\\.\\COM1"},
      {"C:\\a\\lpt1 .x", "\\\\.\\lpt1"},
      {"C:\\a\\CONIN$", "\\\\.\\CONIN$"},
      // A stream or a drive further on is text like any other.
      {"C:\\a\\x:stream", "C:\\a\\x:stream"},
      {"C:\\a\\C:\\b", "C:\\a\\C:\\b"},
      {"\\\\server\\share\\..\\..\\x", "\\\\server\\share\\x"},
      {"\\\\.\\C:\\a\\..\\b", "\\\\.\\C:\\b"},
      {"//./C:/a/../b", "\\\\.\\C:\\b"},
      // Not fully qualified: no whole path.
      {"C:x", ""},
      {"\\x\\y", ""},
      {"x\\y", ""},
      {"", ""},
  };
  for (const auto& [path, whole] : cases) EXPECT_EQ(MakeWholePath(Wide(path)).ToUtf8(), whole) << path;
}

TEST(MakeWholePath, AsksForRoomAsThePlatformAnswers) {
  // The size query counts the terminator, the filled call does not; the
  // last part is pointed at unless the path ends in a separator.
  WCHAR buffer[16];
  LPWSTR filePart = nullptr;
  EXPECT_EQ(GetFullPathNameW(TEXT("C:/a/tool.exe."), 0, nullptr, nullptr), 14u);
  EXPECT_EQ(GetFullPathNameW(TEXT("C:/a/tool.exe."), 13, buffer, nullptr), 14u);
  ASSERT_EQ(GetFullPathNameW(TEXT("C:/a/tool.exe."), 14, buffer, &filePart), 13u);
  EXPECT_EQ(WideString(buffer).ToUtf8(), "C:\\a\\tool.exe");
  EXPECT_EQ(filePart, buffer + 5);
  ASSERT_EQ(GetFullPathNameW(TEXT("C:\\a\\b\\"), 16, buffer, &filePart), 7u);
  EXPECT_EQ(filePart, nullptr);
  std::string long_(600, 'x');
  EXPECT_EQ(MakeWholePath(Wide("C:\\" + long_ + "\\y.")).ToUtf8(), "C:\\" + long_ + "\\y");
}

TEST(WholePathsOnThePlatform, TrailingDotsAndBlanksOfTheLastPartGo) {
  TestFiles files;
  files.Write("dir/t.ini", "[s]\r\nk=v\r\n");
  std::string folder = WideString(files.FolderPath().c_str()).ToUtf8();
  struct {
    std::string path;
    bool found;
  } cases[] = {
      {"\\dir\\t.ini", true},       {"\\dir\\t.ini.", true},     {"\\dir\\t.ini ", true},
      {"\\dir\\t.ini. .", true},    {"\\DIR\\T.INI.", true},     {"/dir/t.ini", true},
      {"\\dir.\\t.ini", true},      {"\\dir \\t.ini", false},    {"\\dir. \\t.ini", false},
      {"\\dir\\.. \\dir\\t.ini", false},
  };
  for (const auto& each : cases) {
    WideString path = Wide(folder + each.path);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.CStr(), &found);
    EXPECT_EQ(search != INVALID_HANDLE_VALUE, each.found) << each.path;
    if (search != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(WideString(found.cFileName).ToUtf8(), "t.ini") << each.path;
      FindClose(search);
    }
    WCHAR value[8] = {};
    GetPrivateProfileStringW(TEXT("s"), TEXT("k"), TEXT(""), value, 8, path.CStr());
    EXPECT_EQ(WideString(value).ToUtf8(), each.found ? "v" : "") << each.path;
  }
}

struct FolderCase {
  const char* name;
  FolderPathProblem problem;
  const char* path;  // the whole path taken, for kNone
};

TEST(ResolvePathInFolder, TakesOnlyNamesThatStayInTheFolder) {
  const char* folder = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
  using P = FolderPathProblem;
  const FolderCase cases[] = {
      {"tools\\status.exe", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\tools\\status.exe"},
      {"tools/status.exe", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\tools\\status.exe"},
      {"tools\\..\\status.exe", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\status.exe"},
      {"..\\3\\tools\\t.exe", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\tools\\t.exe"},
      {"..\\..\\X64\\3\\t.exe", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\X64\\3\\t.exe"},
      {"status.exe.", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\status.exe"},
      {"status.exe . ", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\status.exe"},
      {"\\tools\\\\status.exe", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\tools\\status.exe"},
      {"\\\\server\\share\\x.exe", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\server\\share\\x.exe"},
      {"STATUS~1\\statusmon.exe", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\STATUS~1\\statusmon.exe"},
      // Out of the folder, however written.
      {"..\\..\\..\\..\\..\\..\\Users\\Public\\evil.exe", P::kOutsideFolder, nullptr},
      {"../../../../../../Users/Public/evil.exe", P::kOutsideFolder, nullptr},
      {"..\\color\\evil.exe", P::kOutsideFolder, nullptr},
      {"..\\3x\\evil.exe", P::kOutsideFolder, nullptr},
      {"tools\\..\\..\\evil.exe", P::kOutsideFolder, nullptr},
      {".", P::kOutsideFolder, nullptr},
      {"tools\\..", P::kOutsideFolder, nullptr},
      // Drives and streams, devices, dots and characters no name holds.
      {"C:\\Users\\Public\\evil.exe", P::kDriveOrStream, nullptr},
      {"C:evil.exe", P::kDriveOrStream, nullptr},
      {"status.exe:evil", P::kDriveOrStream, nullptr},
      {"status.exe::$DATA", P::kDriveOrStream, nullptr},
      {"...\\...\\evil.exe", P::kDotsOnly, nullptr},
      {".. \\evil.exe", P::kDotsOnly, nullptr},
      {"tools\\. .\\evil.exe", P::kDotsOnly, nullptr},
      {"tools\\ ", P::kDotsOnly, nullptr},
      {"nul", P::kDeviceName, nullptr},
      {"tools\\NUL.exe", P::kDeviceName, nullptr},
      {"com1.ini", P::kDeviceName, nullptr},
      {"lpt9 .exe", P::kDeviceName, nullptr},
      {"CON\\x.exe", P::kDeviceName, nullptr},
      {"conout$", P::kDeviceName, nullptr},
      {"com\xC2\xB9.exe", P::kDeviceName, nullptr},
      {"tool*.exe", P::kReservedCharacter, nullptr},
      {"tool?.exe", P::kReservedCharacter, nullptr},
      {"a<b", P::kReservedCharacter, nullptr},
      {"a\"b", P::kReservedCharacter, nullptr},
      {"a|b", P::kReservedCharacter, nullptr},
      {"a\tb", P::kReservedCharacter, nullptr},
      {"\\\\?\\C:\\evil.exe", P::kReservedCharacter, nullptr},
      // Names that only look like those.
      {"console.exe", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\console.exe"},
      {"com10.exe", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\com10.exe"},
      {"..x.exe", P::kNone, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\..x.exe"},
  };
  for (const FolderCase& each : cases) {
    FolderPath taken = ResolvePathInFolder(Wide(folder), Wide(each.name));
    EXPECT_EQ(taken.problem, each.problem) << each.name << ": " << WideString(FolderPathReason(taken.problem)).ToUtf8();
    EXPECT_EQ(taken.path.ToUtf8(), each.path ? each.path : "") << each.name;
  }
}

TEST(ResolvePathInFolder, BoundsEveryKindOfFolder) {
  using P = FolderPathProblem;
  const std::tuple<const char*, const char*, FolderPathProblem, const char*> cases[] = {
      // The root has nothing above it: the platform folds ".." away there.
      {"C:\\", "..\\x.exe", P::kNone, "C:\\x.exe"},
      {"C:", "x.exe", P::kNone, "C:\\x.exe"},
      {"\\\\server\\share\\drv\\", "..\\x.exe", P::kOutsideFolder, nullptr},
      {"\\\\server\\share\\drv", "t\\x.exe", P::kNone, "\\\\server\\share\\drv\\t\\x.exe"},
      {"C:/Drivers/x64/", "t/x.exe", P::kNone, "C:\\Drivers\\x64\\t\\x.exe"},
      {"C:\\Drivers\\.\\x64\\..\\x64\\", "t.exe", P::kNone, "C:\\Drivers\\x64\\t.exe"},
      {"\\\\.\\C:\\Drivers\\", "t.exe", P::kNoFolder, nullptr},
      {"\\\\?\\C:\\Drivers\\", "t.exe", P::kNoFolder, nullptr},
      {"Drivers\\", "t.exe", P::kNoFolder, nullptr},
      {"", "t.exe", P::kNoFolder, nullptr},
  };
  for (const auto& [folder, name, problem, path] : cases) {
    FolderPath taken = ResolvePathInFolder(Wide(folder), Wide(name));
    EXPECT_EQ(taken.problem, problem) << folder << " + " << name;
    EXPECT_EQ(taken.path.ToUtf8(), path ? path : "") << folder << " + " << name;
  }
}

// The agent's own folder, as /modcmds takes FILE in it (agent-check warns of
// module-file-outside by the same rule).
TEST(ResolvePathInFolder, TellsANameThatClimbsOutOfTheAgentsFolder) {
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"agent-commands.ini", true, "C:\\Program Files\\PrintAgent\\agent-commands.ini"},
      {"sub\\..\\x.ini", true, "C:\\Program Files\\PrintAgent\\x.ini"},
      {".\\.\\x.ini", true, "C:\\Program Files\\PrintAgent\\x.ini"},
      {"..x.ini", true, "C:\\Program Files\\PrintAgent\\..x.ini"},
      {"..\\PrintAgent\\x.ini", true, "C:\\Program Files\\PrintAgent\\x.ini"},
      {"..\\x.ini", false, "C:\\Program Files\\x.ini"},
      {"sub/../../x.ini", false, "C:\\Program Files\\x.ini"},
      {"a\\b\\..\\..\\..\\x.ini", false, "C:\\Program Files\\x.ini"},
      {"sub\\..\\..\\sub\\x.ini", false, "C:\\Program Files\\sub\\x.ini"},
      {"..\\PrintAgentX\\x.ini", false, "C:\\Program Files\\PrintAgentX\\x.ini"},
  };
  for (const auto& [name, inside, whole] : cases) {
    FolderPath taken = ResolvePathInFolder(Wide("C:\\Program Files\\PrintAgent"), Wide(name));
    EXPECT_EQ(taken.problem, inside ? FolderPathProblem::kNone : FolderPathProblem::kOutsideFolder) << name;
    EXPECT_EQ(taken.whole.ToUtf8(), whole) << name;
  }
}

TEST(FullPaths, TellDevicePathsAndBareNames) {
  for (const char* device : {"\\\\.\\C:\\x", "\\\\?\\C:\\x", "//./C:/x", "//?/C:/x", "\\??\\C:\\x", "\\\\.\\pipe\\p"})
    EXPECT_TRUE(IsDevicePath(Wide(device).AsView())) << device;
  for (const char* other : {"\\\\server\\share\\x", "C:\\x", "\\\\.", "\\\\.x\\y", "\\x"})
    EXPECT_FALSE(IsDevicePath(Wide(other).AsView())) << other;
  for (const char* bare : {"exlaser.ini", "a b.ini", ""}) EXPECT_TRUE(IsBareName(Wide(bare).AsView())) << bare;
  for (const char* path : {"c:/x/exlaser.ini", "x\\exlaser.ini", "c:exlaser.ini"})
    EXPECT_FALSE(IsBareName(Wide(path).AsView())) << path;
}

}  // namespace
