#include "agent/printers/tool_config.h"

#include "agent/common/full_path.h"
#include "agent/common/shared_texts.h"
#include "agent/common/text_length.h"
#include "agent/common/platform_guards.h"
#include "agent/log/diagnostic_log.h"
#include "agent/log/heap_buffer.h"
#include "agent/printers/printer_queries.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

static_assert(TextLength(kToolConfigLocatorSection) <= 13);
static_assert(TextLength(kToolConfigLocatorKey) <= 7);
static_assert(TextLength(kSectionCommandKey) <= 5);
static_assert(TextLength(kSectionCommandFormatByName) <= 5);
static_assert(TextLength(kSectionCommandFormatByDriver) <= 9);
static_assert(TextLength(kSectionCommandNewText) <= 1);

namespace {

using LocalTextBlock = LocalBlock<WCHAR*>;

LocalTextBlock NewLocalTextBlock(DWORD capacity) {
  return LocalTextBlock(static_cast<WCHAR*>(LocalAlloc(LMEM_ZEROINIT, static_cast<SIZE_T>(capacity) * sizeof(WCHAR))));
}

// _wsplitpath_s parts: a drive of at most 2 units, a directory of at most
// 255, each with its terminator.
constexpr size_t kDriveCapacity = 3;
constexpr size_t kDirectoryCapacity = 256;

// GetModuleFolder's attempts: from 64 units up to 1024.
constexpr DWORD kModulePathFirst = 64;
constexpr DWORD kModulePathLimit = 1024;

// How one attempt of a growing read came out.
enum class Attempt { kWhole, kCut, kFailed };

// Calls `attempt` (capacity) with a capacity of `first` units and then twice
// as many each time, until it says that the answer was whole (true), that it
// failed, or that it was cut with no doubling left within `limit` (false).
// Doubling keeps any answer to a few reads whose sizes add up to at most
// four times its own: a fixed step would read an answer of n units n / step
// times over, a cost that grows with the square of n.
template <typename Read>
bool ReadGrowing(DWORD first, DWORD limit, Read attempt) {
  for (DWORD capacity = first;; capacity *= 2) {
    Attempt outcome = attempt(capacity);
    if (outcome != Attempt::kCut) return outcome == Attempt::kWhole;
    if (capacity > limit / 2) return false;
  }
}

// Whether the part before the last separator fits: the platform's
// _wsplitpath_s answers a part that does not fit by calling the runtime's
// invalid-parameter handler, which may end the process, so it is never
// handed one.
bool PartsFit(WideString::View path) {
  size_t start = path.size() >= 2 && path[1] == TEXT(':') ? 2 : 0;
  size_t separator = path.find_last_of(TEXT("\\/"));
  size_t directory = separator == WideString::View::npos || separator < start ? 0 : separator + 1 - start;
  return directory < kDirectoryCapacity;
}

}  // namespace

WideString ReadIniString(const WideString& file, const WideString& section, const WideString& key) {
  WideString value;
  ReadGrowing(kIniReadFirstCapacity, kIniReadNoLimit, [&](DWORD capacity) {
    // Not filled first: only what the call writes is ever read, so a long
    // value's buffer costs no more than the units written into it.
    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[capacity]);
    if (!buffer) return Attempt::kFailed;
    DWORD length =
        GetPrivateProfileStringW(section.CStr(), key.CStr(), kEmptyText, buffer.get(), capacity, file.CStr());
    // A value that filled the buffer may have been cut: read it again with
    // more room.
    if (length == capacity - 1 || length == capacity - 2) return Attempt::kCut;
    WideString::View text(buffer.get(), std::min(length, capacity - 1));
    value = WideString(text.substr(0, text.find(WCHAR(0))));
    return Attempt::kWhole;
  });
  return value;
}

std::int32_t ListIniSectionNames(std::vector<WideString>& names, const WideString& file) {
  DWORD capacity = 0;
  DWORD result = 0;
  LocalTextBlock list;
  bool read = ReadGrowing(kIniReadFirstCapacity, kIniReadNoLimit, [&](DWORD attempt) {
    list.Reset();
    list = NewLocalTextBlock(attempt);
    if (!list) return Attempt::kFailed;
    capacity = attempt;
    std::memset(list.Get(), 0, static_cast<size_t>(capacity) * sizeof(WCHAR));
    result = GetPrivateProfileSectionNamesW(list.Get(), capacity, file.CStr());
    // A list that is cut says capacity - 2.
    return result == capacity - 2 ? Attempt::kCut : Attempt::kWhole;
  });
  if (!read || result == 0) return 0;
  LocalTextBlock name = NewLocalTextBlock(capacity);
  if (!name) return 0;

  std::int32_t count = 0;
  for (const WCHAR* cursor = list.Get(); *cursor; cursor += std::char_traits<WCHAR>::length(cursor) + 1) ++count;
  const WCHAR* cursor = list.Get();
  for (std::int32_t i = 0; i < count; ++i) {
    StringCchCopyW(name.Get(), capacity, cursor);
    names.emplace_back(name.Get());
    cursor += std::char_traits<WCHAR>::length(cursor) + 1;
  }
  return names.size() == static_cast<size_t>(count) ? count : -1;
}

WideString GetFolderOfPath(const WideString& path) {
  if (path.IsEmpty() || !PartsFit(path.AsView())) return WideString();
  WCHAR drive[kDriveCapacity] = {};
  WCHAR directory[kDirectoryCapacity] = {};
  if (_wsplitpath_s(path.CStr(), drive, kDriveCapacity, directory, kDirectoryCapacity, nullptr, 0, nullptr, 0) != 0)
    return WideString();
  return WideString(drive) + directory;
}

WideString GetModuleFolder() {
  WideString folder;
  ReadGrowing(kModulePathFirst, kModulePathLimit, [&](DWORD capacity) {
    HeapBuffer buffer(static_cast<size_t>(capacity) * sizeof(WCHAR));
    if (!buffer) return Attempt::kFailed;
    DWORD length = GetModuleFileNameW(nullptr, buffer.As<WCHAR>(), capacity);
    // A path that fills the buffer was cut.
    if (length == 0 || length == capacity) return Attempt::kCut;
    WideString path(buffer.As<WCHAR>(), static_cast<int>(length));
    int backslash = path.ReverseFind(TEXT('\\'));
    folder = backslash == WideString::kNotFound ? path : path.Left(backslash);
    return Attempt::kWhole;
  });
  return folder;
}

FolderPath PathInFolderOf(const WideString& file, const WideString& name) {
  // The folder keeps its separator here, so a bare drive ("C:", from
  // "C:name") is the drive's current folder, not its root.
  WideString folder = GetFolderOfPath(file);
  if (!IsFullyQualifiedPath(folder.AsView())) {
    FolderPath none;
    none.problem = FolderPathProblem::kNoFolder;
    return none;
  }
  return ResolvePathInFolder(folder, name);
}

void LogPathNotTaken(const FolderPath& taken, const WideString& dataFile, const WideString& name,
                     const WCHAR* noFolderFormat, const WCHAR* refusedFormat) {
  if (taken.problem == FolderPathProblem::kNoFolder)
    gDiagnosticLog.WriteFormatted(noFolderFormat, dataFile.CStr(), name.CStr());
  else if (RefusesPath(taken.problem))
    gDiagnosticLog.WriteFormatted(refusedFormat, name.CStr(), GetFolderOfPath(dataFile).CStr(),
                                  FolderPathReason(taken.problem), taken.whole.CStr());
}

void EnsureTrailingBackslash(WideString& text) {
  if (!text.IsEmpty() && text.Last() != TEXT('\\')) text += kPathSeparator;
}

ConfigSource ConfigSource::ForPrinter(const WideString& printerName, FolderPath* located) {
  ConfigSource source;
  source.name = printerName;
  WideString dataFile = GetDriverDataFileOfPrinter(printerName);
  if (dataFile.IsEmpty()) return source;
  WideString relative =
      ReadIniString(dataFile, WideString(kToolConfigLocatorSection), WideString(kToolConfigLocatorKey));
  if (relative.IsEmpty()) return source;
  FolderPath config = PathInFolderOf(dataFile, relative);
  source.iniPath = config.path;
  if (located) *located = config;
  LogPathNotTaken(config, dataFile, relative, kLogConfigFolderMissing, kLogConfigRefused);
  return source;
}

ConfigSource ConfigSource::ForModuleFile(const WideString& name, const WideString& fileName) {
  ConfigSource source;
  source.name = name;
  WideString folder = GetModuleFolder();
  source.iniPath = JoinFullPath(folder, fileName);
  if (source.iniPath.IsEmpty()) gDiagnosticLog.WriteFormatted(kLogModuleFolderMissing, folder.CStr(), fileName.CStr());
  return source;
}

WideString ConfigSource::ReadValue(const WideString& section, const WideString& key) const {
  // No file located, none read: an empty name would have the platform look
  // for one in the Windows folder.
  if (iniPath.IsEmpty()) return WideString();
  return ReadIniString(iniPath, section, key);
}

WideString ConfigSource::BuildSectionCommand(const WideString& section, const WideString& extra,
                                             std::int32_t useName) const {
  WideString result;
  WideString value = ReadValue(section, WideString(kSectionCommandKey));
  if (useName != 0) {
    if (!name.IsEmpty() && !value.IsEmpty())
      result = WideString::Format(kSectionCommandFormatByName, name.CStr(), value.CStr(), extra.CStr());
  } else if (!name.IsEmpty() && !value.IsEmpty() && !extra.IsEmpty()) {
    WideString driver = GetDriverNameOfPrinter(name);
    result = WideString::Format(kSectionCommandFormatByDriver, driver.CStr(), value.CStr(), extra.CStr());
  }
  result.Replace(WideString(kSectionCommandOldText), WideString(kSectionCommandNewText));
  return result;
}
