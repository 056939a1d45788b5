#include "agent/log/diagnostic_log.h"

#include "agent/common/shared_texts.h"
#include "agent/log/heap_buffer.h"
#include "platform/text.h"

#include <cstring>

namespace {

constexpr size_t kFolderBufferUnits = 261;

struct LogStreamTraits {
  using Handle = FILE*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle stream) { fclose(stream); }
};
using LogStream = UniqueResource<LogStreamTraits>;

// Deny-write sharing: readers may look at the log while an entry is being
// written, but a second writer's open is refused and its entry is lost.
LogStream OpenLog(const WideString& path) { return LogStream(_wfsopen(path.CStr(), kLogOpenMode, _SH_DENYWR)); }

}  // namespace

DiagnosticLog gDiagnosticLog;

WideString GetLogFolder() {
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

  if (!result.IsEmpty()) result += kLogFolderSuffix;
  return result;
}

DiagnosticLog::DiagnosticLog() { BuildLogFilePath(); }

DiagnosticLog::~DiagnosticLog() = default;

bool DiagnosticLog::BuildLogFilePath() {
  logFilePath.Clear();
  WideString folder = GetLogFolder();
  if (folder.IsEmpty()) return false;
  logFilePath = folder;
  if (logFilePath.Last() != TEXT('\\')) logFilePath += kPathSeparator;
  logFilePath += kLogFileName;

  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(logFilePath.CStr(), &found);
  if (search == INVALID_HANDLE_VALUE) logFilePath.Clear();
  else FindClose(search);
  return !logFilePath.IsEmpty();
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
