// Locating and reading the initialisation files that describe the tools and
// commands of the agent: the ConfigSource record, value and section reads,
// section commands and the path helpers that they need.
#pragma once

#include "agent/common/full_path.h"
#include "agent/common/wide_string.h"

#include <cstdint>
#include <vector>

// In a printer's driver data file: the section and key whose value is the
// tool configuration file's path, relative to the data file's folder.
inline constexpr const WCHAR* kToolConfigLocatorSection = TEXT("AgentTools");
inline constexpr const WCHAR* kToolConfigLocatorKey = TEXT("Config");
// Read from each section to build its command.
inline constexpr const WCHAR* kSectionCommandKey = TEXT("Cmd");
// The name and the key's value (the extra text is passed but not used).
inline constexpr const WCHAR* kSectionCommandFormatByName = TEXT("%s %s");
// The driver name, the key's value and the extra text.
inline constexpr const WCHAR* kSectionCommandFormatByDriver = TEXT("%s %s %s");
// A command travels as one line of words: tabs become blanks.
inline constexpr const WCHAR* kSectionCommandOldText = TEXT("\t");
inline constexpr const WCHAR* kSectionCommandNewText = TEXT(" ");

// Why no configuration file is read: the data file or the agent's own
// executable gives no full folder to read it from.
inline constexpr const WCHAR* kLogConfigFolderMissing =
    TEXT("tool configuration: no full folder in the data file's path '%s', so '%s' is not read\n");
// A Config value that would lead out of the data file's folder: the value,
// the folder, the reason (kFolderPathRules) and the whole path it makes.
inline constexpr const WCHAR* kLogConfigRefused =
    TEXT("tool configuration '%s' is not read, it must stay in the data file's folder '%s': %s (whole: '%s')\n");
inline constexpr const WCHAR* kLogModuleFolderMissing =
    TEXT("module file: no full folder in the agent's path '%s', so '%s' is not read\n");

// First capacity of the initialisation-file reads, in units; each read that
// comes back cut is made again with twice the capacity, without limit.
inline constexpr DWORD kIniReadFirstCapacity = 1024;
inline constexpr DWORD kIniReadNoLimit = 0xFFFFFFFF;

// A value of an initialisation file, or empty (kEmptyText is the default).
// Reads of any length: the buffer grows until the value fits.
WideString ReadIniString(const WideString& file, const WideString& section, const WideString& key);
// Appends the file's section names: their count, 0 on failure, -1 when the
// array does not then hold exactly that many names.
std::int32_t ListIniSectionNames(std::vector<WideString>& names, const WideString& file);
// Drive and directory, ending in a backslash; empty for an empty path or one
// whose parts do not fit (a directory part of more than 255 units).
WideString GetFolderOfPath(const WideString& path);
// The name in the folder of `file` (as GetFolderOfPath gives it), made
// whole and kept within that folder (ResolvePathInFolder); no path
// (kNoFolder) when that folder is empty or not fully qualified, so that
// nothing is ever looked for from the current folder.
FolderPath PathInFolderOf(const WideString& file, const WideString& name);
// Logs why a name that the data file gives was not taken in the data
// file's folder (PathInFolderOf): `noFolderFormat` (the data file, the name)
// when that folder is no full path, `refusedFormat` (the name, the folder,
// the reason, the whole path) when the name is refused; nothing when it
// was taken.
void LogPathNotTaken(const FolderPath& taken, const WideString& dataFile, const WideString& name,
                     const WCHAR* noFolderFormat, const WCHAR* refusedFormat);
// The folder of the agent's executable, without a trailing backslash.
WideString GetModuleFolder();
void EnsureTrailingBackslash(WideString& text);

struct ConfigSource {
  WideString name;     // a printer or a caller-given name
  WideString iniPath;  // empty when the file was not located

  // The printer's tool configuration file, named by its driver data file;
  // none when the data file's folder cannot be had as a full path or the
  // name would lead out of it (PathInFolderOf). `located`, when given,
  // receives what PathInFolderOf made of the name (left as it was when the
  // data file or the name is missing).
  static ConfigSource ForPrinter(const WideString& printerName, FolderPath* located = nullptr);
  // A file beside the agent's executable; no file (an empty iniPath) when
  // the executable's folder gives no full path.
  static ConfigSource ForModuleFile(const WideString& name, const WideString& fileName);

  WideString ReadValue(const WideString& section, const WideString& key) const;
  // The section's kSectionCommandKey value with the name (useName nonzero)
  // or with the printer's driver name and the extra text (useName zero,
  // which needs all three); empty when a part is missing.
  WideString BuildSectionCommand(const WideString& section, const WideString& extra, std::int32_t useName) const;
};
