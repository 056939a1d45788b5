// simwin's files by handle: how CreateFileW opens, creates and shares, what
// it makes of host links, what the handle queries answer, and the C
// runtime's streams on such a handle.
#include "internal.h"

#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using testing_support::TempMachine;

namespace {

struct FileHandle {
  explicit FileHandle(HANDLE h) : handle(h) {}
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  HANDLE handle;
};

HANDLE Open(const char16_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

std::u16string FinalPath(HANDLE file, DWORD flags = VOLUME_NAME_DOS) {
  WCHAR buffer[512];
  DWORD length = GetFinalPathNameByHandleW(file, buffer, 512, flags);
  return length && length < 512 ? std::u16string(buffer, length) : std::u16string();
}

BY_HANDLE_FILE_INFORMATION Information(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  EXPECT_TRUE(GetFileInformationByHandle(file, &information));
  return information;
}

// The host's special files as the platform's closest cases, and an open
// that never waits: a FIFO is a named pipe (busy while nobody reads it), a
// character device a device; each handle says what it is.
TEST(SimwinFiles, PipesAndDevicesOpenWithoutWaitingAndSayWhatTheyAre) {
  TempMachine machine;
  machine.WriteFile("C:\\Data\\plain.txt", "abc");
  fs::path fifo = machine.Host("C:\\Data\\fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory_symlink("/dev", machine.Host("C:\\Devices"));
  fs::create_directory(machine.Host("C:\\Data\\folder"));

  FileHandle nobodyReads(Open(u"C:\\Data\\fifo", FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING));
  EXPECT_EQ(nobodyReads.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    const char16_t* path;
    DWORD access;
    DWORD flags;
    DWORD type;
  } cases[] = {
      {u"C:\\Data\\plain.txt", FILE_APPEND_DATA, 0, FILE_TYPE_DISK},
      {u"C:\\Data\\folder", FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS, FILE_TYPE_DISK},
      {u"C:\\Data\\fifo", FILE_APPEND_DATA, 0, FILE_TYPE_PIPE},
      {u"C:\\Data\\fifo", GENERIC_READ, 0, FILE_TYPE_PIPE},
      {u"C:\\Data\\fifo", FILE_READ_ATTRIBUTES, 0, FILE_TYPE_PIPE},
      {u"C:\\Devices\\null", FILE_APPEND_DATA, 0, FILE_TYPE_CHAR},
  };
  for (const Case& c : cases) {
    FileHandle file(Open(c.path, c.access, FILE_SHARE_READ, OPEN_EXISTING, c.flags));
    ASSERT_NE(file.handle, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(GetFileType(file.handle), c.type);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  }
  ::close(reader);
  // A folder has no hard links on the platform, whatever the host counts.
  {
    FileHandle folder(Open(u"C:\\Data\\folder", FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    EXPECT_EQ(Information(folder.handle).nNumberOfLinks, 1u);
  }
  EXPECT_EQ(GetFileType(nullptr), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(simwin::OutstandingResources()["fileHandles"], 0);
}

TEST(SimwinFiles, DispositionsOpenCreateAndTruncateAsThePlatformDoes) {
  TempMachine machine;
  machine.WriteFile("C:\\Data\\a.txt", "abc");
  struct Case {
    DWORD disposition;
    std::string path;
    bool opens;
    DWORD error;
    const char* content;  // afterwards; null: no such file
  } cases[] = {
      {OPEN_EXISTING, "C:\\Data\\a.txt", true, ERROR_SUCCESS, "abc"},
      {OPEN_EXISTING, "C:\\Data\\missing.txt", false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, "C:\\Missing\\b.txt", false, ERROR_PATH_NOT_FOUND, nullptr},
      {CREATE_NEW, "C:\\Data\\a.txt", false, ERROR_FILE_EXISTS, "abc"},
      {CREATE_NEW, "C:\\Data\\new.txt", true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, "C:\\Data\\a.txt", true, ERROR_ALREADY_EXISTS, "abc"},
      {CREATE_ALWAYS, "C:\\Data\\a.txt", true, ERROR_ALREADY_EXISTS, ""},
      {TRUNCATE_EXISTING, "C:\\Data\\missing.txt", false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    std::u16string path(c.path.begin(), c.path.end());
    SetLastError(12345);
    {
      FileHandle file(Open(path.c_str(), GENERIC_WRITE, 0, c.disposition));
      EXPECT_EQ(file.handle != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " " << c.path;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.disposition << " " << c.path;
    }
    if (c.content) {
      EXPECT_EQ(machine.ReadFile(c.path), c.content) << c.disposition << " " << c.path;
    } else {
      EXPECT_FALSE(fs::exists(machine.Host(c.path))) << c.disposition << " " << c.path;
    }
  }
  EXPECT_EQ(simwin::OutstandingResources()["fileHandles"], 0);
}

TEST(SimwinFiles, AFolderOpensOnlyWithBackupSemantics) {
  TempMachine machine;
  machine.WriteFile("C:\\Data\\a.txt", "");
  EXPECT_EQ(Open(u"C:\\Data", 0, 7, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  FileHandle folder(Open(u"C:\\data", 0, 7, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  ASSERT_NE(folder.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Information(folder.handle).dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(FinalPath(folder.handle), u"\\\\?\\C:\\Data") << "the letter case as stored";
  FileHandle root(Open(u"C:\\", 0, 7, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  EXPECT_EQ(FinalPath(root.handle), u"\\\\?\\C:\\");
}

// Deny-write sharing against a second opener, and against the runtime's
// deny-write streams, in both orders.
TEST(SimwinFiles, AWriterThatDoesNotShareWritingHoldsOffOtherWriters) {
  TempMachine machine;
  machine.WriteFile("C:\\Data\\log.txt", "");
  const char16_t* path = u"C:\\Data\\log.txt";
  {
    FileHandle writer(Open(path, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_NE(writer.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(path, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(_wfsopen(path, u"a", _SH_DENYWR), nullptr);
    FileHandle reader(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    EXPECT_NE(reader.handle, INVALID_HANDLE_VALUE) << "a reader that shares writing may look";
    FileHandle asking(Open(path, 0, 0, OPEN_EXISTING));
    EXPECT_NE(asking.handle, INVALID_HANDLE_VALUE) << "an open without data access is never refused";
  }
  FILE* stream = _wfsopen(path, u"a", _SH_DENYWR);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(Open(path, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  fclose(stream);
  FileHandle again(Open(path, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING));
  EXPECT_NE(again.handle, INVALID_HANDLE_VALUE) << "free again once the stream is closed";
}

TEST(SimwinFiles, HardLinksAreCountedAndTheFileIsTheSame) {
  TempMachine machine;
  machine.WriteFile("C:\\Data\\a.txt", "abc");
  FileHandle alone(Open(u"C:\\Data\\a.txt", GENERIC_READ, 7, OPEN_EXISTING));
  EXPECT_EQ(Information(alone.handle).nNumberOfLinks, 1u);
  EXPECT_EQ(Information(alone.handle).nFileSizeLow, 3u);
  fs::create_hard_link(machine.Host("C:\\Data\\a.txt"), machine.Host("C:\\Data\\b.txt"));
  FileHandle other(Open(u"C:\\Data\\b.txt", GENERIC_READ, 7, OPEN_EXISTING));
  BY_HANDLE_FILE_INFORMATION first = Information(alone.handle), second = Information(other.handle);
  EXPECT_EQ(first.nNumberOfLinks, 2u);
  EXPECT_EQ(second.nNumberOfLinks, 2u);
  EXPECT_EQ(first.nFileIndexLow, second.nFileIndexLow);
  EXPECT_EQ(first.dwVolumeSerialNumber, second.dwVolumeSerialNumber);
  EXPECT_EQ(FinalPath(other.handle), u"\\\\?\\C:\\Data\\b.txt") << "each name is a path of its own";
}

TEST(SimwinFiles, LinksAreFollowedUnlessTheLinkItselfIsAskedFor) {
  TempMachine machine;
  machine.WriteFile("C:\\Real\\target.txt", "abc");
  fs::create_symlink(machine.Host("C:\\Real\\target.txt"), machine.Host("C:\\Real") / "file.lnk");
  fs::create_directory_symlink(machine.Host("C:\\Real"), machine.Folder() / "drives/c/Linked");

  FileHandle followed(Open(u"C:\\Real\\file.lnk", GENERIC_READ, 7, OPEN_EXISTING));
  EXPECT_EQ(Information(followed.handle).dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(FinalPath(followed.handle), u"\\\\?\\C:\\Real\\target.txt");

  FileHandle link(Open(u"C:\\Real\\file.lnk", FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT));
  ASSERT_NE(link.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Information(link.handle).dwFileAttributes,
            static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(FinalPath(link.handle), u"\\\\?\\C:\\Real\\file.lnk") << "the link stands where it is";
  int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(link.handle), _O_WRONLY | _O_APPEND);
  link.handle = INVALID_HANDLE_VALUE;
  ASSERT_NE(descriptor, -1);
  EXPECT_LT(::write(descriptor, "x", 1), 0) << "nothing is written through a link opened itself";
  _close(descriptor);
  EXPECT_EQ(machine.ReadFile("C:\\Real\\target.txt"), "abc");

  // Through a folder link the final path is where the file really is, even
  // when the link itself is asked for: only the last place is not followed.
  FileHandle through(Open(u"C:\\Linked\\target.txt", GENERIC_READ, 7, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
  EXPECT_EQ(Information(through.handle).dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(FinalPath(through.handle), u"\\\\?\\C:\\Real\\target.txt");
  EXPECT_EQ(FinalPath(through.handle, VOLUME_NAME_NONE), u"\\Real\\target.txt");
  FileHandle folderLink(Open(u"C:\\Linked", 0, 7, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  EXPECT_EQ(Information(folderLink.handle).dwFileAttributes,
            static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

TEST(SimwinFiles, AFileOutsideTheMachineHasNoFinalPath) {
  TempMachine machine;
  fs::path outside = machine.Folder() / "outside.txt";  // beside drives/, on no drive
  std::ofstream(outside) << "x";
  fs::create_directories(machine.Host("C:\\Data"));
  fs::create_symlink(outside, machine.Host("C:\\Data") / "out.txt");
  FileHandle file(Open(u"C:\\Data\\out.txt", GENERIC_READ, 7, OPEN_EXISTING));
  ASSERT_NE(file.handle, INVALID_HANDLE_VALUE);
  WCHAR buffer[64];
  EXPECT_EQ(GetFinalPathNameByHandleW(file.handle, buffer, 64, VOLUME_NAME_DOS), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(SimwinFiles, FinalPathTooLongForTheBufferGivesTheSizeItNeeds) {
  TempMachine machine;
  machine.WriteFile("C:\\Data\\a.txt", "");
  FileHandle file(Open(u"C:\\Data\\a.txt", GENERIC_READ, 7, OPEN_EXISTING));
  std::u16string expected = u"\\\\?\\C:\\Data\\a.txt";
  WCHAR buffer[32];
  auto size = static_cast<DWORD>(expected.size());
  EXPECT_EQ(GetFinalPathNameByHandleW(file.handle, buffer, size, VOLUME_NAME_DOS), size + 1) << "terminator counted";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GetFinalPathNameByHandleW(file.handle, nullptr, 0, VOLUME_NAME_DOS), size + 1);
  EXPECT_EQ(GetFinalPathNameByHandleW(file.handle, buffer, size + 1, VOLUME_NAME_DOS), size);
  EXPECT_EQ(std::u16string(buffer), expected);
  EXPECT_EQ(GetFinalPathNameByHandleW(file.handle, buffer, 32, VOLUME_NAME_NT), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(SimwinFiles, AStreamOnTheHandleAppendsAndOwnsIt) {
  TempMachine machine;
  machine.WriteFile("C:\\Data\\log.txt", "first\n");
  HANDLE file = Open(u"C:\\Data\\log.txt", FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(simwin::OutstandingResources()["fileHandles"], 1);
  int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_APPEND | _O_TEXT);
  ASSERT_NE(descriptor, -1);
  EXPECT_EQ(simwin::OutstandingResources()["fileHandles"], 0) << "the descriptor owns the file now";
  EXPECT_FALSE(CloseHandle(file)) << "the handle is no longer the caller's";
  FILE* stream = _wfdopen(descriptor, u"at");
  ASSERT_NE(stream, nullptr);
  std::fputs("second\n", stream);
  EXPECT_EQ(Open(u"C:\\Data\\log.txt", FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE)
      << "still held through the stream";
  fclose(stream);
  EXPECT_EQ(machine.ReadFile("C:\\Data\\log.txt"), "first\nsecond\n");
  EXPECT_EQ(_open_osfhandle(0x1234, 0), -1);
}

TEST(SimwinFiles, FailingCallsFailAndHoldNothing) {
  TempMachine machine;
  machine.WriteFile("C:\\Data\\a.txt", "");
  simwin::SetFailures("CreateFileW@1");
  EXPECT_EQ(Open(u"C:\\Data\\a.txt", GENERIC_READ, 7, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  simwin::SetFailures("GetFileInformationByHandle,GetFinalPathNameByHandleW,_open_osfhandle,_wfdopen");
  {
    FileHandle file(Open(u"C:\\Data\\a.txt", GENERIC_WRITE, 0, OPEN_EXISTING));
    BY_HANDLE_FILE_INFORMATION information;
    EXPECT_FALSE(GetFileInformationByHandle(file.handle, &information));
    EXPECT_TRUE(FinalPath(file.handle).empty());
    EXPECT_EQ(_open_osfhandle(reinterpret_cast<std::intptr_t>(file.handle), _O_WRONLY), -1);
    EXPECT_EQ(simwin::OutstandingResources()["fileHandles"], 1) << "a failed take-over leaves the handle";
  }
  EXPECT_EQ(_wfdopen(0, u"r"), nullptr);
  simwin::SetFailures("");
  EXPECT_EQ(simwin::OutstandingResources()["fileHandles"], 0);
}

}  // namespace
