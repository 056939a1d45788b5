#include "agent/registry/registry_settings.h"

#include "agent/common/text_length.h"
#include "agent/printers/printer_queries.h"

#include <memory>
#include <new>

static_assert(TextLength(kSettingsKeyPathHead) <= 39);
static_assert(TextLength(kSettingsKeyPathTail) <= 9);
static_assert(TextLength(kSettingsIniSection) <= 7);
static_assert(TextLength(kSettingsIniKey) <= 13);

WideString SettingsKeyPath() { return WideString(kSettingsKeyPathHead) + kSettingsKeyPathTail; }

RegistryKey::RegistryKey(const WideString& subKey, OpenKind kind)
    : keyHandle(nullptr), opened(0), access(kind == OpenKind::kExisting ? KEY_READ : KEY_WRITE) {
  HKEY key = nullptr;
  LSTATUS status;
  if (kind == OpenKind::kExisting) {
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.CStr(), 0, access, &key);
  } else {
    DWORD disposition = 0;
    status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.CStr(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                             &key, &disposition);
  }
  if (status == ERROR_SUCCESS) {
    keyHandle = key;
    opened = 1;
  }
}

RegistryKey RegistryKey::OpenForRead(const WideString& subKey) { return RegistryKey(subKey, OpenKind::kExisting); }

RegistryKey RegistryKey::OpenForWrite(const WideString& subKey) { return RegistryKey(subKey, OpenKind::kCreate); }

RegistryKey::~RegistryKey() {
  if (keyHandle) {
    RegCloseKey(keyHandle);
    keyHandle = nullptr;
  }
  opened = 0;
}

WideString RegistryKey::ReadString(const WideString& valueName, const WideString& defaultValue) const {
  if (!opened) return defaultValue;
  WideString result = defaultValue;
  DWORD size = 0;
  RegQueryValueExW(keyHandle, valueName.CStr(), nullptr, nullptr, nullptr, &size);
  if (size == 0) return defaultValue;
  // Whatever the value holds, an odd byte count included, is followed by a
  // whole terminator inside the block.
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[TextBlockSize(size)]());
  if (!block) return defaultValue;
  if (RegQueryValueExW(keyHandle, valueName.CStr(), nullptr, nullptr, block.get(), &size) == ERROR_SUCCESS)
    result = WideString(reinterpret_cast<const WCHAR*>(block.get()));
  return result;
}

std::int32_t RegistryKey::WriteKeyValue(const WideString& text) const {
  if (!opened) return 0;
  DWORD byteCount = static_cast<DWORD>((text.Length() + 1) * sizeof(WCHAR));
  LSTATUS status =
      RegSetValueExW(keyHandle, kPrinterKeyValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.CStr()), byteCount);
  return status == ERROR_SUCCESS ? 1 : 0;
}

std::int32_t ReadSettingsFileNumber(WideString valueName) {
  RegistryKey key = RegistryKey::OpenForRead(SettingsKeyPath());
  if (!key.IsOpened()) return 0;
  WideString path = key.ReadString(valueName, WideString());
  if (path.IsEmpty()) return 0;
  return static_cast<std::int32_t>(GetPrivateProfileIntW(kSettingsIniSection, kSettingsIniKey, 0, path.CStr()));
}
