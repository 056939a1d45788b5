// The tests' companion tool: a program that the agent starts as a printer's
// tool. It writes down how it was started, its arguments one a line, the
// account it runs as and (on Windows) the whole command line it was given,
// into "<its own name>-record.txt" beside itself, and ends. The record
// appears whole: written beside its place, then moved.
//
//   argument: /printer
//   argument: Office Laser
//   user: alice
//   command line: "C:\...\statusmon.exe" /printer "Office Laser"
//
// On linux simwin starts it as a real process, which has no command line of
// its own (simwin's journal keeps it); the account is the one the
// environment that simwin built for the session's user names.
#include "platform/entry.h"
#include "platform/text.h"

#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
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

int Record(const platform::Arguments& arguments) {
  std::filesystem::path self = OwnPath();
  std::filesystem::path record = self.parent_path() / (self.stem().string() + "-record.txt");
  std::filesystem::path partial = record;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    for (const auto& argument : arguments) out << "argument: " << platform::ToUtf8(argument) << '\n';
    out << "user: " << Account() << '\n';
#ifdef _WIN32
    out << "command line: " << platform::ToUtf8(reinterpret_cast<const WCHAR*>(GetCommandLineW())) << '\n';
#endif
    if (!out) return 2;
  }
  std::error_code error;
  std::filesystem::rename(partial, record, error);
  return error ? 3 : 0;
}

}  // namespace

PLATFORM_PROGRAM_ENTRY(Record)
