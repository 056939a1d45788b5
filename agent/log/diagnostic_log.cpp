#include "agent/log/diagnostic_log.h"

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

struct LogStreamTraits {
  using Handle = FILE*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle stream) { fclose(stream); }
};
using LogStream = UniqueResource<LogStreamTraits>;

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

// The agent runs as the system and the log folder may be open to users,
// who could put a link where the log is, to make the agent append to a file
// of the system's. So the file is opened only if it exists (never created),
// the open takes a link in its place as the link itself, and the open file
// must be a plain file with one name only, reached by exactly the expected
// path, with no link on the way. Deny-write sharing as ever: readers may
// look at the log while an entry is being written, but a second writer's
// open is refused and its entry is lost.
LogStream OpenLog(const WideString& path) {
  FileHandle file(CreateFileW(path.CStr(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return LogStream();
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file.Get(), &information)) return LogStream();
  if (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return LogStream();
  if (information.nNumberOfLinks != 1) return LogStream();
  // A longer final path cannot be the expected one: room for the prefix and
  // the terminator is all it needs.
  DWORD capacity = static_cast<DWORD>(path.Length() + TextLength(kLongPathPrefix) + 1);
  // The file system matches names without regard to ASCII letter case; a
  // difference in any other unit is another path.
  if (!WideString::EqualsIgnoringCase(FinalPathOf(file.Get(), capacity).AsView(), path.AsView())) return LogStream();
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_WRONLY | _O_APPEND | _O_TEXT);
  if (descriptor == -1) return LogStream();
  file.Detach();  // the descriptor closes it now
  FILE* stream = _wfdopen(descriptor, kLogOpenMode);
  if (!stream) _close(descriptor);
  return LogStream(stream);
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
  if (appData.IsEmpty()) return false;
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

void DiagnosticLog::WriteFormatted(const WCHAR* format, ...) {
  if (logFilePath.IsEmpty()) return;
  LogStream stream = OpenLog(logFilePath);
  if (!stream) return;
  platform::WriteFormattedUtf8(stream.Get(), kLogPrefixFormat, static_cast<unsigned>(GetCurrentThreadId()));
  va_list args;
  va_start(args, format);
  platform::WriteFormattedUtf8(stream.Get(), format, args);
  va_end(args);
}

void DiagnosticLog::WriteText(const WCHAR* text) {
  if (logFilePath.IsEmpty()) return;
  LogStream stream = OpenLog(logFilePath);
  if (!stream) return;
  platform::WriteFormattedUtf8(stream.Get(), kLogTextFormat, text ? text : TEXT(""));
}
