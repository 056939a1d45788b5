// The agent's machine-wide settings: keys below HKEY_LOCAL_MACHINE, read and
// written through RegistryKey, and the number that the settings
// initialisation file (named by a registry value) holds.
#pragma once

#include "agent/common/wide_string.h"
#include "platform/win32.h"

#include <cstdint>

inline constexpr const WCHAR* kSettingsKeyPathHead = TEXT("SOFTWARE\\PrintAgent");
inline constexpr const WCHAR* kSettingsKeyPathTail = TEXT("\\Settings");
inline constexpr const WCHAR* kSettingsIniSection = TEXT("Agent");
inline constexpr const WCHAR* kSettingsIniKey = TEXT("Number");

// The settings key path below HKEY_LOCAL_MACHINE.
WideString SettingsKeyPath();

// Holds one key of HKEY_LOCAL_MACHINE and closes it when it goes out of
// scope. Used as a local object.
class RegistryKey {
 public:
  // Opens an existing key with KEY_READ.
  static RegistryKey OpenForRead(const WideString& subKey);
  // Opens or creates the key with KEY_WRITE.
  static RegistryKey OpenForWrite(const WideString& subKey);
  virtual ~RegistryKey();

  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // The value's bytes as UTF-16 text up to the first terminator (its type is
  // not examined), or a copy of the default.
  WideString ReadString(const WideString& valueName, const WideString& defaultValue) const;
  // Stores the text with its terminator as the REG_SZ value
  // kPrinterKeyValueName: 1 on success, else 0.
  std::int32_t WriteKeyValue(const WideString& text) const;

  bool IsOpened() const { return opened != 0; }
  HKEY Handle() const { return keyHandle; }
  REGSAM Access() const { return access; }

 private:
  enum class OpenKind { kExisting, kCreate };
  RegistryKey(const WideString& subKey, OpenKind kind);

  HKEY keyHandle;
  std::int32_t opened;
  REGSAM access;
};

// The kSettingsIniKey number of kSettingsIniSection in the file that the
// settings key's value names; 0 when the key, value, file, section or key is
// missing.
std::int32_t ReadSettingsFileNumber(WideString valueName);
