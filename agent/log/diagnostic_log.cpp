#include "agent/log/diagnostic_log.h"

#include "agent/common/full_path.h"
#include "agent/common/shared_texts.h"
#include "agent/common/text_length.h"
#include "agent/log/heap_buffer.h"
#include "platform/text.h"

#include <cstring>

namespace {

constexpr size_t kFolderBufferUnits = 261;
// The longest path the platform knows; a final path beyond it is no path.
constexpr DWORD kLongestPathUnits = 32767;
// GetFinalPathNameByHandleW puts it before a drive path.
inline constexpr const WCHAR* kLongPathPrefix = TEXT("\\\\?\\");

struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle file) { CloseHandle(file); }
};
using FileHandle = UniqueResource<FileHandleTraits>;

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

// Deny-write sharing as ever: readers may look at the log while an entry is
// being written, but a second writer's open is refused. Agents that the
// spooler starts together meet here: a refused open is tried again, for
// kLogSharingRetryMs in all, before the entry is dropped.
FileHandle OpenLogHandle(const WideString& path, bool& met) {
  met = false;
  auto open = [&path] {
    return CreateFileW(path.CStr(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE file = open();
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
    met = true;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      // A millisecond's sleep, not a yield, at first: the writer that holds
      // the file needs the processor more than the ones that wait for it.
      // Who has waited for long only yields between its tries, and so comes
      // before those that came later: nearly first come, first served.
      Sleep(GetTickCount64() - start < kLogSharingRetryMs / 2 ? 1 : 0);
      file = open();
      if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
      if (GetTickCount64() - start >= kLogSharingRetryMs) break;
    }
  }
  return FileHandle(file);
}

// Writes the text through a text-mode descriptor of the runtime, which
// takes the handle over and closes it (line feeds become the platform's
// line ends, as a text stream writes them).
void WriteThroughDescriptor(FileHandle& file, const std::string& text) {
  // kLogOpenMode's mode: appending, as text.
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_WRONLY | _O_APPEND | _O_TEXT);
  if (descriptor == -1) return;
  file.Detach();  // the descriptor closes it now
  if (!text.empty()) _write(descriptor, text.data(), static_cast<unsigned>(text.size()));
  _close(descriptor);
}

// The entry, or when it would take the log past its limit the notice that
// it was left out, appended to the plain log file; nothing when neither
// fits.
void AppendEntry(const WideString& path, const std::string& entry) {
  bool met = false;
  FileHandle file = OpenLogHandle(path, met);
  if (!file) return;
  std::uint64_t size = 0;
  if (!IsPlainLogFile(file.Get(), path, &size)) return;
  std::size_t bytes = platform::TextFileBytes(entry);
  std::string notice;
  const std::string* text = &entry;
  if (size + bytes > kLogSizeLimit - kLogNoticeReserve) {
    WideString leftOut = WideString::Format(kLogPrefixFormat, static_cast<unsigned>(GetCurrentThreadId())) +
                         WideString::Format(kLogEntryLeftOut, static_cast<unsigned long long>(bytes),
                                            static_cast<unsigned long long>(kLogSizeLimit));
    notice = leftOut.ToUtf8();
    if (size + platform::TextFileBytes(notice) > kLogSizeLimit) return;
    text = &notice;
  }
  WriteThroughDescriptor(file, *text);
  // Whoever had to wait for the file lets the others have a turn before its
  // next entry: a writer that has just let go would otherwise take the file
  // again at once, ahead of those that sleep between their tries.
  if (met) Sleep(1);
}

std::string PrefixedEntry(const WCHAR* format, va_list args) {
  WideString prefix = WideString::Format(kLogPrefixFormat, static_cast<unsigned>(GetCurrentThreadId()));
  return prefix.ToUtf8() + platform::ToUtf8(platform::FormatWide(format, args));
}

// The machine-wide application-data folder as the shell names it; empty
// when it cannot be had.
WideString ApplicationDataFolder() {
  WideString result;
  HANDLE heap = GetProcessHeap();
  if (!heap) return result;
  // The block goes back to the heap it came from: the process heap is the
  // same for the life of the process, so it need not be asked for again.
  struct FolderBlock {
    HANDLE heap;
    void* block;
    ~FolderBlock() {
      if (block) HeapFree(heap, 0, block);
    }
  } buffer{heap, HeapAlloc(heap, 0, kFolderBufferUnits * sizeof(WCHAR))};
  if (!buffer.block) return result;
  std::memset(buffer.block, 0, HeapSize(heap, 0, buffer.block));
  auto* folder = static_cast<WCHAR*>(buffer.block);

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

WideString GetLogFolder() {
  WideString folder = ApplicationDataFolder();
  if (!folder.IsEmpty()) folder += kLogFolderSuffix;
  return folder;
}

DiagnosticLog::DiagnosticLog() { BuildLogFilePath(); }

DiagnosticLog::~DiagnosticLog() = default;

bool DiagnosticLog::BuildLogFilePath() {
  logFilePath.Clear();
  WideString appData = ApplicationDataFolder();
  // Never a log found from the current folder.
  if (!IsFullyQualifiedPath(appData.AsView())) return false;
  WideString path = appData + kLogFolderSuffix + kLogFileName;

  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path.CStr(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);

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
  AppendEntry(logFilePath, entry);
}

void DiagnosticLog::WriteText(const WCHAR* text) {
  if (logFilePath.IsEmpty()) return;
  AppendEntry(logFilePath, WideString::Format(kLogTextFormat, text ? text : TEXT("")).ToUtf8());
}
