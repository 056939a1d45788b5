// The agent's diagnostics log: one global object, built during static
// initialisation. Logging is on only when the log file already exists at
// start-up; the file is opened and closed around every single write, so
// nothing is ever held open or buffered. A write goes only to the regular
// file in the log folder: never through a link, never to a file with other
// names, never to a file that it would have to create.
#pragma once

#include "agent/common/wide_string.h"

#include <cstdint>

// Below the machine-wide application-data folder (which the shell returns
// without a trailing separator), hence the leading backslash.
inline constexpr const WCHAR* kLogFolderSuffix = TEXT("\\PrintAgent\\");
inline constexpr const WCHAR* kLogFileName = TEXT("events.log");
inline constexpr const WCHAR* kLogOpenMode = TEXT("a");
// Opens every formatted entry with the writing thread's identifier.
inline constexpr const WCHAR* kLogPrefixFormat = TEXT("[%u] ");
inline constexpr const WCHAR* kLogTextFormat = TEXT("%s");

// The largest the log grows (16 MiB): an entry that would take the file
// past it is left out; a notice (kLogEntryLeftOut, with the entry's size)
// takes its place while the notice fits.
inline constexpr std::uint64_t kLogSizeLimit = 16ull * 1024 * 1024;
inline constexpr const WCHAR* kLogEntryLeftOut = TEXT("log full: an entry of %llu bytes left out, the log holds at most %llu bytes\n");
// How long, in all, an open that another writer refused is tried again
// before the entry is dropped. Twelve agents started at once under Wine,
// each writing a run's entries, lost 0.7 % of them with 50 ms and none with
// 80 ms (bench/log_contention.sh): a process start-up on the machine can
// hold the writer that has the file for tens of milliseconds.
inline constexpr DWORD kLogSharingRetryMs = 80;

// The machine-wide application-data folder with kLogFolderSuffix appended,
// or empty.
WideString GetLogFolder();

class DiagnosticLog {
 public:
  DiagnosticLog();
  virtual ~DiagnosticLog();

  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  // Decides logFilePath (below where the application-data folder really
  // is); true when logging is on. The constructor runs it once; tests that
  // switch machines run it again.
  bool BuildLogFilePath();

  // A prefix with the thread identifier, then the caller's format and
  // arguments (the platform's wide printf rules). The line end, where one
  // is wanted, belongs to the caller's format.
  void WriteFormatted(const WCHAR* format, ...);
  // The text unchanged, without a prefix; a percent sign in it is harmless.
  void WriteText(const WCHAR* text);

  // Logging off for the rest of the run, whatever the file: for a program on
  // the agent's code that must leave no trace of its own (agent-check).
  void SwitchOff() { logFilePath.Clear(); }

  const WideString& LogFilePath() const { return logFilePath; }
  bool IsOn() const { return !logFilePath.IsEmpty(); }

 private:
  WideString logFilePath;
};

// Whether an open handle is the plain log file at `path`: a file on disk
// (no pipe or device), no folder, no link opened itself, one name only,
// reached by exactly that path. `size`, when given, receives its size.
bool IsPlainLogFile(HANDLE file, const WideString& path, std::uint64_t* size = nullptr);

// The one log of the process.
extern DiagnosticLog gDiagnosticLog;
