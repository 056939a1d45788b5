#include "agent/printers/tool_config.h"

#include "agent/common/shared_texts.h"
#include "agent/common/text_length.h"
#include "agent/common/unique_resource.h"
#include "agent/log/heap_buffer.h"
#include "agent/printers/printer_queries.h"

#include <cstring>
#include <string>

static_assert(TextLength(kToolConfigLocatorSection) <= 13);
static_assert(TextLength(kToolConfigLocatorKey) <= 7);
static_assert(TextLength(kSectionCommandKey) <= 5);
static_assert(TextLength(kSectionCommandFormatByName) <= 5);
static_assert(TextLength(kSectionCommandFormatByDriver) <= 9);
static_assert(TextLength(kSectionCommandNewText) <= 1);

namespace {

struct LocalBlockTraits {
  using Handle = WCHAR*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle block) { LocalFree(block); }
};
using LocalTextBlock = UniqueResource<LocalBlockTraits>;

LocalTextBlock NewLocalTextBlock(DWORD capacity) {
  return LocalTextBlock(static_cast<WCHAR*>(LocalAlloc(LMEM_ZEROINIT, static_cast<SIZE_T>(capacity) * sizeof(WCHAR))));
}

// _wsplitpath_s parts: a drive of at most 2 units, a directory of at most
// 255, each with its terminator.
constexpr size_t kDriveCapacity = 3;
constexpr size_t kDirectoryCapacity = 256;

// GetModuleFolder's attempts: 64 units more each time, up to 1024.
constexpr DWORD kModulePathStep = 64;
constexpr DWORD kModulePathLimit = 1024;

// Appends a backslash unless the folder already ends in one; an empty folder
// gets none, so the name is then taken as it stands.
void JoinFolderAndName(WideString& folder, const WideString& name) {
  if (folder.ReverseFind(TEXT('\\')) != folder.Length() - 1) folder += kPathSeparator;
  folder += name;
}

}  // namespace

WideString ReadIniString(const WideString& file, const WideString& section, const WideString& key) {
  DWORD capacity = kIniReadChunk;
  std::basic_string<WCHAR> buffer;
  for (;;) {
    buffer.assign(capacity, 0);
    DWORD length =
        GetPrivateProfileStringW(section.CStr(), key.CStr(), kEmptyText, buffer.data(), capacity, file.CStr());
    // A value that filled the buffer may have been cut: read it again with
    // more room.
    if (length == capacity - 1 || length == capacity - 2) {
      capacity += kIniReadChunk;
      continue;
    }
    return WideString(buffer.c_str());
  }
}

std::int32_t ListIniSectionNames(std::vector<WideString>& names, const WideString& file) {
  DWORD capacity = kIniReadChunk;
  LocalTextBlock list = NewLocalTextBlock(capacity);
  if (!list) return 0;
  DWORD result;
  for (;;) {
    std::memset(list.Get(), 0, static_cast<size_t>(capacity) * sizeof(WCHAR));
    result = GetPrivateProfileSectionNamesW(list.Get(), capacity, file.CStr());
    if (result != capacity - 2) break;
    list.Reset();
    capacity += kIniReadChunk;
    list = NewLocalTextBlock(capacity);
    if (!list) return 0;
  }
  if (result == 0) return 0;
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
  if (path.IsEmpty()) return WideString();
  WCHAR drive[kDriveCapacity] = {};
  WCHAR directory[kDirectoryCapacity] = {};
  if (_wsplitpath_s(path.CStr(), drive, kDriveCapacity, directory, kDirectoryCapacity, nullptr, 0, nullptr, 0) != 0)
    return WideString();
  return WideString(drive) + directory;
}

WideString GetModuleFolder() {
  for (DWORD capacity = kModulePathStep; capacity <= kModulePathLimit; capacity += kModulePathStep) {
    HeapBuffer buffer(static_cast<size_t>(capacity) * sizeof(WCHAR));
    if (!buffer) return WideString();
    DWORD length = GetModuleFileNameW(nullptr, buffer.As<WCHAR>(), capacity);
    if (length > 0 && length != capacity) {
      WideString path(buffer.As<WCHAR>(), static_cast<int>(length));
      int backslash = path.ReverseFind(TEXT('\\'));
      return backslash == WideString::kNotFound ? path : path.Left(backslash);
    }
  }
  return WideString();
}

void EnsureTrailingBackslash(WideString& text) {
  if (!text.IsEmpty() && text.Last() != TEXT('\\')) text += kPathSeparator;
}

ConfigSource ConfigSource::ForPrinter(const WideString& printerName) {
  ConfigSource source;
  source.name = printerName;
  WideString dataFile = GetDriverDataFileOfPrinter(printerName);
  if (dataFile.IsEmpty()) return source;
  WideString relative =
      ReadIniString(dataFile, WideString(kToolConfigLocatorSection), WideString(kToolConfigLocatorKey));
  if (relative.IsEmpty()) return source;
  source.iniPath = GetFolderOfPath(dataFile);
  JoinFolderAndName(source.iniPath, relative);
  return source;
}

ConfigSource ConfigSource::ForModuleFile(const WideString& name, const WideString& fileName) {
  ConfigSource source;
  source.name = name;
  source.iniPath = GetModuleFolder();
  EnsureTrailingBackslash(source.iniPath);
  source.iniPath += fileName;
  return source;
}

WideString ConfigSource::ReadValue(const WideString& section, const WideString& key) const {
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
