// The tests' companion tool: a program that the agent starts as a printer's
// tool. It writes down how it was started, its arguments one a line, the
// account it runs as and (on Windows) the whole command line it was given,
// as one record appended to "<its own name>-record.txt" beside itself, and
// ends. Every start adds its record after the ones before it, each begun
// with its number:
//
//   start: 1
//   argument: /printer
//   argument: Office Laser
//   user: alice
//   command line: "C:\...\statusmon.exe" /printer "Office Laser"
//
// The file appears whole: the records so far and the new one are written
// beside it and then moved into its place, under a lock beside it
// ("<record>.lock") that one start at a time holds, so that two starts at
// once lose no record. A reader under Wine holds the same lock, shared,
// while it has the record open (scenario_target_wine.cpp): Wine does not
// replace a file that a reader holds open.
//
// On linux simwin starts it as a real process, which has no command line of
// its own (simwin's journal keeps it); the account is the one the
// environment that simwin built for the session's user names.
#include "platform/entry.h"
#include "platform/text.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

std::filesystem::path OwnPath() {
#ifdef _WIN32
  wchar_t path[MAX_PATH * 2];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  return std::filesystem::path(std::wstring(path, length));
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

std::string Account() {
#ifdef _WIN32
  wchar_t name[256];
  DWORD length = 256;
  if (!GetUserNameW(name, &length)) return std::string();
  return platform::ToUtf8(reinterpret_cast<const WCHAR*>(name));
#else
  const char* name = std::getenv("USERNAME");
  return name ? name : "";
#endif
}

// Held while a start adds its record: the platform's byte-range lock on
// Windows (LockFileEx waits until every other holder has let go), the
// host's lock on linux.
class RecordLock {
 public:
  explicit RecordLock(const std::filesystem::path& path) {
#ifdef _WIN32
    handle = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED whole{};
    if (handle != INVALID_HANDLE_VALUE && !LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
      CloseHandle(handle);
      handle = INVALID_HANDLE_VALUE;
    }
#else
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor >= 0) ::flock(descriptor, LOCK_EX);
#endif
  }
  ~RecordLock() {
#ifdef _WIN32
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
#else
    if (descriptor >= 0) ::close(descriptor);
#endif
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
#ifdef _WIN32
  HANDLE handle = INVALID_HANDLE_VALUE;
#else
  int descriptor = -1;
#endif
};

int Record(const platform::Arguments& arguments) {
  std::filesystem::path self = OwnPath();
  std::filesystem::path record = self.parent_path() / (self.stem().string() + "-record.txt");
  std::filesystem::path partial = record, lock = record;
  partial += ".partial";
  lock += ".lock";
  RecordLock held(lock);
  std::string before;
  {
    std::ifstream in(record, std::ios::binary);
    before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int starts = 0;
  for (size_t at = before.find("start: "); at != std::string::npos; at = before.find("\nstart: ", at + 1)) ++starts;
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << before << "start: " << starts + 1 << '\n';
    for (const auto& argument : arguments) out << "argument: " << platform::ToUtf8(argument) << '\n';
    out << "user: " << Account() << '\n';
#ifdef _WIN32
    out << "command line: " << platform::ToUtf8(reinterpret_cast<const WCHAR*>(GetCommandLineW())) << '\n';
#endif
    if (!out) return 2;
  }
  // No reader holds the record now: each takes the lock first.
  std::error_code error;
  std::filesystem::rename(partial, record, error);
  return error ? 3 : 0;
}

}  // namespace

PLATFORM_PROGRAM_ENTRY(Record)
