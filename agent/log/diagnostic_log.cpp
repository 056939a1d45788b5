#include "agent/log/diagnostic_log.h"

#include "agent/common/full_path.h"
#include "agent/common/platform_guards.h"
#include "agent/common/shared_texts.h"
#include "agent/common/text_length.h"
#include "agent/log/heap_buffer.h"
#include "platform/text.h"

#include <new>

namespace {

constexpr size_t kFolderBufferUnits = 261;
// The longest path the platform knows; a final path beyond it is no path.
constexpr DWORD kLongestPathUnits = 32767;
// GetFinalPathNameByHandleW puts it before a drive path.
inline constexpr const WCHAR* kLongPathPrefix = TEXT("\\\\?\\");

// The path by which the platform reaches an open file or folder, every link
// on the way resolved, in the drive form ("C:\...") when it has one; empty
// when it cannot be had within `capacity` units.
WideString FinalPathOf(HANDLE file, DWORD capacity) {
  WideString path;
  DWORD length = GetFinalPathNameByHandleW(file, path.GetBuffer(static_cast<int>(capacity)), capacity,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  path.ReleaseBuffer(length > 0 && length < capacity ? static_cast<int>(length) : 0);
  constexpr int kPrefixLength = static_cast<int>(TextLength(kLongPathPrefix));
  if (path.AsView().starts_with(kLongPathPrefix) && path.Length() > kPrefixLength + 2 &&
      path.At(kPrefixLength + 1) == TEXT(':'))
    path = path.Mid(kPrefixLength);
  return path;
}

// The folder where it really is, behind any link: empty when it cannot be
// opened or named.
WideString ResolvedFolder(const WideString& folder) {
  FileHandle handle(CreateFileW(folder.CStr(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return WideString();
  WideString resolved = FinalPathOf(handle.Get(), kLongestPathUnits);
  // A drive's root comes back with its backslash; the suffix brings one.
  if (!resolved.IsEmpty() && resolved.Last() == TEXT('\\')) resolved = resolved.Left(resolved.Length() - 1);
  return resolved;
}

// Kept free below kLogSizeLimit for the notices that entries were left out.
constexpr std::uint64_t kLogNoticeReserve = 256;

// A descriptor from its text form, freed with the guard; none when the text
// cannot be had.
class SecurityText {
 public:
  explicit SecurityText(const WCHAR* text) {
    // A failed conversion hands out nothing to free, whatever it wrote.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, descriptor_.Put(), nullptr))
      descriptor_.Detach();
    attributes_.lpSecurityDescriptor = descriptor_.Get();
  }
  SecurityText(const SecurityText&) = delete;
  SecurityText& operator=(const SecurityText&) = delete;

  bool IsValid() const { return descriptor_.IsValid(); }
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  LocalBlock<PSECURITY_DESCRIPTOR> descriptor_;
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

struct BoundaryTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle boundary) { DeleteBoundaryDescriptor(boundary); }
};
using BoundaryHandle = UniqueResource<BoundaryTraits>;

// Bounds the turn's namespace by the local system account; false when it
// cannot. The call may move the descriptor.
bool BoundByLocalSystem(BoundaryHandle& boundary) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &size)) return false;
  HANDLE handle = boundary.Detach();
  const bool bounded = AddSIDToBoundaryDescriptor(&handle, sid);
  boundary.Reset(handle);
  return bounded;
}

// Whether the object's owner is the one this process gives the objects it
// makes: then this account made it (or an administrator, who could
// anyway).
bool MadeByThisAccount(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  LocalBlock<> held(descriptor);
  KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put())) return false;
  union {
    TOKEN_OWNER record;
    BYTE bytes[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
  } ours;
  DWORD size = 0;
  if (!GetTokenInformation(token.Get(), TokenOwner, &ours, sizeof ours, &size)) return false;
  return owner && EqualSid(owner, ours.record.Owner);
}

// How often an agent comes back to a namespace that another agent made
// and closed between this one's making and opening it.
constexpr int kNamespaceTries = 3;

}  // namespace

// The namespace's boundary holds the local system account and its
// descriptor lets that account alone open it, so no other account can make
// it before the agents, open it or hold their turn. (Tries of the file's
// open between sleeps left the first to come to it unserved while later
// ones got it, and under Wine every try is a request to the one server
// process that the writer holding the file needs too: hence a turn, and
// not only the file's sharing.)
bool TurnPlace::Take(bool& owned) {
  owned = false;
  Close();
  BoundaryHandle boundary(CreateBoundaryDescriptorW(kLogTurnSpace, 0));
  // No boundary at all: the platform has no private namespaces, and nothing
  // else of them may be called (Wine ends a program that calls them).
  if (!boundary) return TakeMachineWide(owned);
  if (!BoundByLocalSystem(boundary)) return false;
  SecurityText access(kLogTurnAccess);
  if (!access.IsValid()) return false;
  for (int tries = 0; tries < kNamespaceTries && !space_; ++tries) {
    space_ = CreatePrivateNamespaceW(access.Attributes(), boundary.Get(), kLogTurnSpace);
    // Refused for any other reason (not the local system account): no turn.
    if (space_ || GetLastError() != ERROR_ALREADY_EXISTS) break;
    space_ = OpenPrivateNamespaceW(boundary.Get(), kLogTurnSpace);
  }
  if (!space_) return false;
  mutex_ = CreateMutexW(access.Attributes(), TRUE, kLogTurnName);
  if (!mutex_) {
    Close();
    return false;
  }
  // Whoever makes the turn's mutex has the turn at once.
  owned = GetLastError() != ERROR_ALREADY_EXISTS;
  return true;
}

bool TurnPlace::TakeMachineWide(bool& owned) {
  SecurityText access(kLogMachineTurnAccess);
  if (!access.IsValid()) return false;
  mutex_ = CreateMutexW(access.Attributes(), TRUE, kLogMachineTurnName);
  if (!mutex_) return false;
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    owned = true;
    return true;
  }
  if (MadeByThisAccount(mutex_)) return true;
  Close();
  return false;
}

void TurnPlace::Close() {
  if (mutex_) CloseHandle(mutex_);
  if (space_) ClosePrivateNamespace(space_, 0);
  mutex_ = space_ = nullptr;
}

namespace {

// An entry's turn: taken in the run's place, or in one of the entry's own
// while no run keeps one, waiting at most `limitMs`; given back with the
// guard. None while the run's wait is spent: the file's own sharing decides.
class EntryTurn {
 public:
  EntryTurn(TurnPlace* runPlace, bool mayWait, DWORD limitMs) {
    if (!mayWait) return;
    TurnPlace* place = runPlace;
    bool owned = false;
    if (!place) {
      if (!own_.Take(owned)) return;
      place = &own_;
    }
    mutex_ = place->Mutex();
    if (!mutex_) return;
    if (!owned) {
      // A free turn is had at once; one that another agent has is waited for.
      DWORD taken = WaitForSingleObject(mutex_, 0);
      if (taken == WAIT_TIMEOUT) {
        met_ = true;
        taken = WaitForSingleObject(mutex_, limitMs);
        ranOut_ = taken == WAIT_TIMEOUT;
      }
      // An agent that ended in its turn gave the turn up with its end.
      owned = taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED;
    }
    owned_ = owned;
  }
  ~EntryTurn() {
    if (owned_) ReleaseMutex(mutex_);
  }
  EntryTurn(const EntryTurn&) = delete;
  EntryTurn& operator=(const EntryTurn&) = delete;

  // Whether it waited for the turn (another agent may have had it), and
  // whether that wait ran out.
  bool Met() const { return met_; }
  bool RanOut() const { return ranOut_; }

 private:
  TurnPlace own_;
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
  bool met_ = false;
  bool ranOut_ = false;
};

// How the open of the log file went.
struct FileOpening {
  bool met = false;      // another writer held it at first
  bool ranOut = false;   // and still when the wait was over
  bool refused = false;  // held by another writer at the last try
};

// Deny-write sharing as ever: readers may look at the log while an entry is
// being written, but a second writer's open is refused. A writer that is no
// agent, or an agent whose turn did not come, meets the refusal: the open is
// tried again for `limitMs` (0: tried once) before the entry is left out.
FileHandle OpenLogHandle(const WideString& path, DWORD limitMs, FileOpening& opening) {
  auto open = [&path] {
    return CreateFileW(path.CStr(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE file = open();
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
    opening.met = true;
    const ULONGLONG start = GetTickCount64();
    while (limitMs > 0) {
      // A sleep, never a bare yield: the writer that holds the file needs
      // the processor (and under Wine the server) more than those that wait.
      Sleep(1);
      file = open();
      if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
      if (limitMs != INFINITE && GetTickCount64() - start >= limitMs) {
        opening.ranOut = true;
        break;
      }
    }
    opening.refused = file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
  }
  return FileHandle(file);
}

// Writes the text through a text-mode descriptor of the runtime, which
// takes the handle over and closes it (line feeds become the platform's
// line ends, as a text stream writes them). Answers whether it was written.
bool WriteThroughDescriptor(FileHandle& file, const std::string& text) {
  // kLogOpenMode's mode: appending, as text.
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_WRONLY | _O_APPEND | _O_TEXT);
  if (descriptor == -1) return false;
  file.Detach();  // the descriptor closes it now
  // In text mode the count that comes back may be that of the bytes with
  // their line ends: only -1 is a failure.
  bool written = text.empty() || _write(descriptor, text.data(), static_cast<unsigned>(text.size())) != -1;
  _close(descriptor);
  return written;
}

std::string Prefixed(const WideString& text) {
  return (WideString::Format(kLogPrefixFormat, static_cast<unsigned>(GetCurrentThreadId())) + text).ToUtf8();
}

std::string PrefixedEntry(const WCHAR* format, va_list args) {
  WideString prefix = WideString::Format(kLogPrefixFormat, static_cast<unsigned>(GetCurrentThreadId()));
  platform::WideText text = platform::FormatWide(format, args);
  // Values are others' texts (a printer's name, a registry value): a line
  // break in one would start a line that reads as an entry of its own, and
  // an escape would act on the terminal that shows the log. The format's
  // own line end, which comes last, stays.
  size_t kept = format && *format && format[std::char_traits<WCHAR>::length(format) - 1] == TEXT('\n') &&
                        !text.empty() && text.back() == TEXT('\n')
                    ? text.size() - 1
                    : text.size();
  for (size_t i = 0; i < kept; ++i) text[i] = LoggedUnit(text[i]);
  return prefix.ToUtf8() + platform::ToUtf8(text);
}

// The machine-wide application-data folder as the shell names it; empty
// when it cannot be had.
WideString ApplicationDataFolder() {
  WideString result;
  // None when the process heap cannot be had or refuses. The heap zeroes
  // the whole block, the size it reports for it being the size asked for,
  // and the block goes back to the heap it came from.
  HeapBuffer buffer(kFolderBufferUnits * sizeof(WCHAR));
  if (!buffer) return result;
  auto* folder = buffer.As<WCHAR>();

  BOOL found = SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, TRUE);
  size_t length = 0;
  if (found == 1) {
    if (SUCCEEDED(StringCchLengthW(folder, kFolderBufferUnits, &length)) && length > 0)
      result = WideString(folder, static_cast<int>(length));
  } else if (SUCCEEDED(StringCchLengthW(folder, kFolderBufferUnits, &length))) {
    // Normally empty: the block was zero-filled before the call. Read within
    // the block even if the call left it unterminated.
    result = WideString(folder, static_cast<int>(length));
  }

  return result;
}

}  // namespace

DiagnosticLog gDiagnosticLog;

void DiagnosticLog::Append(const std::string& entry) {
  const bool mayWait = !waitSpent.load();
  EntryTurn turn(runPlace.load(), mayWait, turnWaitMs);
  FileOpening opening;
  FileHandle file = OpenLogHandle(logFilePath, mayWait && !turn.RanOut() ? fileWaitMs : 0, opening);
  if (turn.RanOut() || opening.ranOut) waitSpent.store(true);
  if (!file) {
    if (opening.refused && !entry.empty()) ++entriesLeftOut;
    return;
  }
  std::uint64_t size = 0;
  if (!IsPlainLogFile(file.Get(), logFilePath, &size)) return;

  // The entries left out before, told in a notice of its own ahead of this
  // entry, while the log has room for it.
  std::string text;
  const unsigned leftOut = entriesLeftOut.exchange(0);
  if (leftOut > 0) {
    std::string notice = Prefixed(WideString::Format(kLogEntriesLeftOut, leftOut));
    if (size + platform::TextFileBytes(notice) <= kLogSizeLimit) {
      text = notice;
      size += platform::TextFileBytes(notice);
    }
  }
  if (!entry.empty()) {
    std::size_t bytes = platform::TextFileBytes(entry);
    if (size + bytes <= kLogSizeLimit - kLogNoticeReserve) {
      text += entry;
    } else {
      std::string notice = Prefixed(WideString::Format(kLogEntryLeftOut, static_cast<unsigned long long>(bytes),
                                                       static_cast<unsigned long long>(kLogSizeLimit)));
      if (size + platform::TextFileBytes(notice) <= kLogSizeLimit) text += notice;
    }
  }
  if (!text.empty() && !WriteThroughDescriptor(file, text) && leftOut > 0) entriesLeftOut += leftOut;
  file.Reset();
  // Whoever had to wait lets the others have the next turns, once its own
  // is over: a writer that has just let go would otherwise come back at
  // once, ahead of those that wait.
  if (turn.Met() || opening.met) Sleep(1);
}

LogRun::LogRun(DiagnosticLog& log) : log_(log) {
  log_.waitSpent.store(false);
  log_.entriesLeftOut.store(0);
  if (!log_.IsOn()) return;
  auto* place = new (std::nothrow) TurnPlace;
  if (!place) return;
  bool owned = false;
  if (!place->Take(owned)) {
    delete place;
    return;
  }
  if (owned) ReleaseMutex(place->Mutex());
  place_ = place;
  log_.runPlace.store(place_);
}

LogRun::~LogRun() {
  // The notice of entries that no later entry could tell, without a wait.
  if (log_.IsOn() && log_.entriesLeftOut.load() > 0) {
    log_.waitSpent.store(true);
    log_.Append(std::string());
  }
  log_.runPlace.store(nullptr);
  delete place_;
}

WCHAR LoggedUnit(WCHAR unit) {
  if (unit == TEXT('\t')) return unit;
  if (unit < 0x20) return static_cast<WCHAR>(0x2400 + unit);
  if (unit == 0x7F) return static_cast<WCHAR>(0x2421);
  // The line breaks of Unicode beyond those: next line, line and paragraph
  // separator, at which readers of text (editors, line splitters) end a line.
  if (unit == 0x0085 || unit == 0x2028 || unit == 0x2029) return static_cast<WCHAR>(0x2424);
  return unit;
}

WideString GetLogFolder() {
  WideString folder = ApplicationDataFolder();
  if (!folder.IsEmpty()) folder += kLogFolderSuffix;
  return folder;
}

DiagnosticLog::DiagnosticLog() { BuildLogFilePath(); }

DiagnosticLog::~DiagnosticLog() = default;

bool DiagnosticLog::BuildLogFilePath() {
  logFilePath.Clear();
  waitSpent.store(false);
  entriesLeftOut.store(0);
  WideString appData = ApplicationDataFolder();
  // Never a log found from the current folder.
  if (!IsFullyQualifiedPath(appData.AsView())) return false;
  WideString path = appData + kLogFolderSuffix + kLogFileName;

  WIN32_FIND_DATAW found;
  if (!FindSearch(FindFirstFileW(path.CStr(), &found))) return false;

  // Each write accepts the file only where the platform's final path for it
  // is this one. The application-data folder itself may lie behind a link
  // of the administrator's (users cannot make one there), so the path
  // starts where that folder really is; below it no link is accepted.
  WideString resolved = ResolvedFolder(appData);
  if (resolved.IsEmpty()) return false;
  logFilePath = resolved + kLogFolderSuffix + kLogFileName;
  return true;
}

bool IsPlainLogFile(HANDLE file, const WideString& path, std::uint64_t* size) {
  // A pipe or a device (a FIFO or a device node of the host, a device name)
  // is no file: it could hold the writer or take what is written elsewhere.
  if (GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return false;
  if (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (information.nNumberOfLinks != 1) return false;
  // A longer final path cannot be the expected one: room for the prefix and
  // the terminator is all it needs.
  DWORD capacity = static_cast<DWORD>(path.Length() + TextLength(kLongPathPrefix) + 1);
  // The file system matches names without regard to ASCII letter case; a
  // difference in any other unit is another path.
  if (!WideString::EqualsIgnoringCase(FinalPathOf(file, capacity).AsView(), path.AsView())) return false;
  if (size) *size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  return true;
}

void DiagnosticLog::WriteFormatted(const WCHAR* format, ...) {
  if (logFilePath.IsEmpty()) return;
  va_list args;
  va_start(args, format);
  std::string entry = PrefixedEntry(format, args);
  va_end(args);
  Append(entry);
}

void DiagnosticLog::WriteText(const WCHAR* text) {
  if (logFilePath.IsEmpty()) return;
  std::string entry = WideString::Format(kLogTextFormat, text ? text : TEXT("")).ToUtf8();
  // An empty text writes nothing.
  if (!entry.empty()) Append(entry);
}
