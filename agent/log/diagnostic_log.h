// The agent's diagnostics log: one global object, built during static
// initialisation. Logging is on only when the log file already exists at
// start-up; the file is opened and closed around every single write, so
// nothing is ever held open or buffered. A write goes only to the regular
// file in the log folder: never through a link, never to a file with other
// names, never to a file that it would have to create.
#pragma once

#include "agent/common/wide_string.h"

#include <atomic>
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
// Agents that run at once take turns at the log: each entry is written in
// its agent's turn, a mutex (kLogTurnName) in a private namespace whose
// boundary holds the local system account alone and which opens for that
// account alone (kLogTurnAccess). No other account can make the namespace,
// open it or hold the turn, as anyone could with a "Global\" mutex; where
// the platform makes no such namespace, or the agent is not the local
// system account, there is no turn and the file's own sharing decides.
inline constexpr const WCHAR* kLogTurnSpace = TEXT("PrintAgentLog");  // the boundary's name and the alias
inline constexpr const WCHAR* kLogTurnName = TEXT("PrintAgentLog\\Turn");
inline constexpr const WCHAR* kLogTurnAccess = TEXT("D:P(A;;GA;;;SY)");
// Where the platform makes no boundary at all (Wine has no private
// namespaces, and there the agent is not the local system account), the
// turn is a machine-wide mutex made for the local system account and the
// administrators, and an agent waits for it only while its owner is the
// one that this agent gives the objects it makes: a mutex of that name
// that another account made first is no turn of the agents'.
inline constexpr const WCHAR* kLogMachineTurnName = TEXT("Global\\PrintAgentLogTurn");
inline constexpr const WCHAR* kLogMachineTurnAccess = TEXT("D:P(A;;GA;;;SY)(A;;GA;;;BA)");
// A run waits at most once: for its turn up to kLogTurnWaitMs, for a file
// that another writer holds up to kLogFileWaitMs. Once a wait has run out,
// the run waits no more: an entry is written if the file is free at once,
// and left out otherwise; the next entry written is preceded by a notice of
// its own (kLogEntriesLeftOut) that counts those left out.
inline constexpr DWORD kLogTurnWaitMs = 1000;
inline constexpr DWORD kLogFileWaitMs = 80;
inline constexpr const WCHAR* kLogEntriesLeftOut = TEXT("log: entries left out while another writer held the file: %u\n");

// How a unit of a formatted entry is written: a control character (U+0000
// to U+001F, a tab aside, and U+007F) as its picture, U+2400 to U+241F and
// U+2421 ("Lab\n" is written "Lab\u240A"); Unicode's other line breaks
// (U+0085, U+2028, U+2029) as the newline's picture, U+2424; every other
// unit as it is.
WCHAR LoggedUnit(WCHAR unit);

// The machine-wide application-data folder with kLogFolderSuffix appended,
// or empty.
WideString GetLogFolder();

// A place among the agents' turns at the log: the turn's namespace, made
// by this agent or opened where another agent made it, and the turn's
// mutex in it.
class TurnPlace {
 public:
  TurnPlace() = default;
  ~TurnPlace() { Close(); }
  TurnPlace(const TurnPlace&) = delete;
  TurnPlace& operator=(const TurnPlace&) = delete;

  // Takes a place; false when there is none to be had (the process is not
  // the local system account, another account made the machine-wide
  // mutex, a call failed). `owned`: this agent made the turn's mutex, so the
  // turn is its own until it gives it back.
  bool Take(bool& owned);
  void Close();
  HANDLE Mutex() const { return mutex_; }

 private:
  bool TakeMachineWide(bool& owned);

  HANDLE space_ = nullptr;
  HANDLE mutex_ = nullptr;
};

class DiagnosticLog {
 public:
  DiagnosticLog();
  virtual ~DiagnosticLog();

  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  // Decides logFilePath (below where the application-data folder really
  // is); true when logging is on. The constructor runs it once; tests that
  // switch machines run it again. Each decision starts a run afresh: its
  // waits not spent, no entry left out.
  bool BuildLogFilePath();

  // A prefix with the thread identifier, then the caller's format and
  // arguments (the platform's wide printf rules). The line end, where one
  // is wanted, belongs to the caller's format: an entry is one line, and
  // every control character before the format's last line end (a tab
  // aside) is written as its picture (LoggedUnit), so that no value starts
  // a line of its own.
  void WriteFormatted(const WCHAR* format, ...);
  // The text unchanged, without a prefix; a percent sign in it is harmless.
  void WriteText(const WCHAR* text);

  // Logging off for the rest of the run, whatever the file: for a program on
  // the agent's code that must leave no trace of its own (agent-check).
  void SwitchOff() { logFilePath.Clear(); }

  const WideString& LogFilePath() const { return logFilePath; }
  bool IsOn() const { return !logFilePath.IsEmpty(); }

  // How long the run's one wait may last, for tests whose verdict must not
  // depend on the clock (INFINITE: without limit).
  void SetWaitLimits(DWORD turnMs, DWORD fileMs) {
    turnWaitMs = turnMs;
    fileWaitMs = fileMs;
  }
  // Whether the run has spent its wait, and how many entries wait to be
  // told in a notice.
  bool WaitSpent() const { return waitSpent.load(); }
  unsigned EntriesLeftOut() const { return entriesLeftOut.load(); }

 private:
  friend class LogRun;
  // One entry, bytes as the file takes them (empty: only the notice of
  // entries left out, if any), in the writer's turn, within the log's size.
  void Append(const std::string& entry);

  WideString logFilePath;
  DWORD turnWaitMs = kLogTurnWaitMs;
  DWORD fileWaitMs = kLogFileWaitMs;
  // A run's entries may come from several threads: these are atomic.
  std::atomic<bool> waitSpent{false};
  std::atomic<unsigned> entriesLeftOut{0};
  // The run's place among the agents' turns while a LogRun keeps it; each
  // entry takes one of its own otherwise.
  std::atomic<TurnPlace*> runPlace{nullptr};
};

// One run of a program at the log (RunAgent holds one for the agent's
// run): while it lasts the log keeps its place among the agents' turns, so
// that the run is one agent in the turns from its first entry to its last
// and an entry costs only its turn; at its end it tells in a notice the
// entries left out that no later entry could tell (one try, no wait), and
// gives its place back. Made and ended on the thread that runs the program,
// while no other thread writes.
class LogRun {
 public:
  explicit LogRun(DiagnosticLog& log);
  ~LogRun();
  LogRun(const LogRun&) = delete;
  LogRun& operator=(const LogRun&) = delete;

 private:
  DiagnosticLog& log_;
  TurnPlace* place_ = nullptr;
};

// Whether an open handle is the plain log file at `path`: a file on disk
// (no pipe or device), no folder, no link opened itself, one name only,
// reached by exactly that path. `size`, when given, receives its size.
bool IsPlainLogFile(HANDLE file, const WideString& path, std::uint64_t* size = nullptr);

// The one log of the process.
extern DiagnosticLog gDiagnosticLog;
