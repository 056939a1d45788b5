// Registry calls below HKEY_LOCAL_MACHINE, on registry.json.
#include "registry_store.h"

#include <cstring>
#include <iterator>

using namespace simwin::detail;

namespace {

struct OpenKey : HandleObject {
  std::u16string path;  // normalised, in the case of the caller
  REGSAM access = 0;
};

constexpr REGSAM kIgnoredAccess = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
constexpr REGSAM kChangingAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

// The key a handle refers to: the predefined root or an open key.
struct KeyReference {
  std::u16string path;
  REGSAM access = 0;
};

std::optional<KeyReference> Resolve(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return KeyReference{u"", KEY_ALL_ACCESS};
  auto open = Lookup<OpenKey>(reinterpret_cast<HANDLE>(key), Resource::RegistryKey);
  if (!open) return std::nullopt;
  return KeyReference{open->path, open->access};
}

HKEY NewKeyHandle(const std::u16string& path, REGSAM access) {
  auto open = std::make_shared<OpenKey>();
  open->path = path;
  open->access = access & ~kIgnoredAccess;
  return reinterpret_cast<HKEY>(NewHandle(Resource::RegistryKey, open));
}

// The full path of a sub-key of an open key, or nullopt when malformed.
std::optional<std::u16string> SubKeyPath(const KeyReference& parent, LPCWSTR subKey) {
  auto relative = NormaliseKeyPath(Terminated(subKey));
  if (!relative) return std::nullopt;
  return JoinKeyPath(parent.path, *relative);
}

// A key's or value's name into the caller's buffer, as the enumerations
// give it: the length comes in as the buffer's, terminator included, and
// goes out as the name's, without it. False when it does not fit.
bool CopyName(const std::u16string& found, LPWSTR name, LPDWORD nameLength) {
  if (*nameLength <= found.size()) return false;
  std::memcpy(name, found.data(), found.size() * sizeof(WCHAR));
  name[found.size()] = 0;
  *nameLength = static_cast<DWORD>(found.size());
  return true;
}

}  // namespace

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (ShouldFail("RegOpenKeyExW")) return ERROR_ACCESS_DENIED;
  auto parent = Resolve(key);
  if (!parent) return ERROR_INVALID_HANDLE;
  auto path = SubKeyPath(*parent, subKey);
  if (!path) return ERROR_BAD_PATHNAME;
  if ((desired & kChangingAccess) && !AccountIsAdministrator()) return ERROR_ACCESS_DENIED;
  auto data = LoadRegistry();
  if (!data || !data->KeyExists(ToLowerAscii(*path))) return ERROR_FILE_NOT_FOUND;
  *result = NewKeyHandle(*path, desired);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                               const SECURITY_ATTRIBUTES* securityAttributes, PHKEY result, LPDWORD disposition) {
  if (!result || !subKey || reserved != 0) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (ShouldFail("RegCreateKeyExW")) return ERROR_ACCESS_DENIED;
  auto parent = Resolve(key);
  if (!parent) return ERROR_INVALID_HANDLE;
  auto path = SubKeyPath(*parent, subKey);
  if (!path) return ERROR_BAD_PATHNAME;
  std::u16string lowerPath = ToLowerAscii(*path);
  auto data = LoadRegistry();
  bool exists = data && data->KeyExists(lowerPath);
  if ((!exists || (desired & kChangingAccess)) && !AccountIsAdministrator()) return ERROR_ACCESS_DENIED;
  if (!exists) {
    DWORD status = ChangeRegistry([&](RegistryData& current, bool& changed) -> DWORD {
      if (current.KeyExists(lowerPath)) return ERROR_SUCCESS;
      RegistryKeyData& created = current.keys[lowerPath];
      created.path = *path;
      changed = true;
      return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return static_cast<LSTATUS>(status);
  }
  if (disposition) *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = NewKeyHandle(*path, desired);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  if (ShouldFail("RegQueryValueExW")) return ERROR_ACCESS_DENIED;
  auto reference = Resolve(key);
  if (!reference) return ERROR_INVALID_HANDLE;
  if (!(reference->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  auto registry = LoadRegistry();
  const RegistryValue* value =
      registry ? registry->FindValue(ToLowerAscii(reference->path), Terminated(valueName)) : nullptr;
  if (!value) return ERROR_FILE_NOT_FOUND;
  if (type) *type = value->type;
  DWORD size = static_cast<DWORD>(value->bytes.size());
  if (!data) {
    if (dataSize) *dataSize = size;
    return ERROR_SUCCESS;
  }
  if (*dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  if (size) std::memcpy(data, value->bytes.data(), size);
  *dataSize = size;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR keyClass,
                             LPDWORD classLength, PFILETIME lastWriteTime) {
  if (!name || !nameLength || reserved || (keyClass && !classLength)) return ERROR_INVALID_PARAMETER;
  if (ShouldFail("RegEnumKeyExW")) return ERROR_ACCESS_DENIED;
  auto reference = Resolve(key);
  if (!reference) return ERROR_INVALID_HANDLE;
  if (!(reference->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  auto registry = LoadRegistry();
  if (!registry) return ERROR_NO_MORE_ITEMS;
  std::vector<std::u16string> names = registry->SubKeyNames(ToLowerAscii(reference->path));
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  if (!CopyName(names[index], name, nameLength)) return ERROR_MORE_DATA;
  if (keyClass && *classLength > 0) keyClass[0] = 0;
  if (classLength) *classLength = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{};
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                             LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (!valueName || !valueNameLength || reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  if (ShouldFail("RegEnumValueW")) return ERROR_ACCESS_DENIED;
  auto reference = Resolve(key);
  if (!reference) return ERROR_INVALID_HANDLE;
  if (!(reference->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  auto registry = LoadRegistry();
  const std::map<std::u16string, RegistryValue>* values =
      registry ? registry->Values(ToLowerAscii(reference->path)) : nullptr;
  if (!values || index >= values->size()) return ERROR_NO_MORE_ITEMS;
  const RegistryValue& found = std::next(values->begin(), index)->second;
  if (!CopyName(found.name, valueName, valueNameLength)) return ERROR_MORE_DATA;
  if (type) *type = found.type;
  if (dataSize) {
    DWORD needed = static_cast<DWORD>(found.bytes.size());
    bool fits = !data || *dataSize >= needed;
    if (data && fits && needed) std::memcpy(data, found.bytes.data(), needed);
    *dataSize = needed;
    if (!fits) return ERROR_MORE_DATA;
  }
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  if (ShouldFail("RegSetValueExW")) return ERROR_ACCESS_DENIED;
  auto reference = Resolve(key);
  if (!reference) return ERROR_INVALID_HANDLE;
  if (!(reference->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::u16string lowerPath = ToLowerAscii(reference->path);
  RegistryValue value;
  value.name = std::u16string(Terminated(valueName));
  value.type = type;
  if (dataSize) value.bytes.assign(reinterpret_cast<const char*>(data), dataSize);
  return static_cast<LSTATUS>(ChangeRegistry([&](RegistryData& current, bool& changed) -> DWORD {
    // Another process may have removed the key since it was opened.
    if (!current.KeyExists(lowerPath)) return ERROR_KEY_DELETED;
    current.SetValue(lowerPath, reference->path, value);
    changed = true;
    return ERROR_SUCCESS;
  }));
}

LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  if (ShouldFail("RegDeleteTreeW")) return ERROR_ACCESS_DENIED;
  auto reference = Resolve(key);
  if (!reference) return ERROR_INVALID_HANDLE;
  auto path = subKey ? SubKeyPath(*reference, subKey) : std::optional<std::u16string>(reference->path);
  if (!path) return ERROR_BAD_PATHNAME;
  if (!AccountIsAdministrator()) return ERROR_ACCESS_DENIED;
  std::u16string lowerPath = ToLowerAscii(*path);
  bool removeKey = subKey != nullptr && !lowerPath.empty();
  return static_cast<LSTATUS>(ChangeRegistry([&](RegistryData& current, bool& changed) -> DWORD {
    if (!current.KeyExists(lowerPath)) return ERROR_FILE_NOT_FOUND;
    std::u16string prefix = lowerPath.empty() ? std::u16string() : lowerPath + u"\\";
    for (auto it = current.keys.lower_bound(prefix); it != current.keys.end() && it->first.starts_with(prefix);)
      it = current.keys.erase(it);
    auto self = current.keys.find(lowerPath);
    if (removeKey) {
      if (self != current.keys.end()) current.keys.erase(self);
    } else if (self != current.keys.end()) {
      self->second.values.clear();
    } else if (!lowerPath.empty()) {
      // The key was implied by its sub-keys alone: it stays, now listed.
      current.keys[lowerPath].path = *path;
    }
    changed = true;
    return ERROR_SUCCESS;
  }));
}

LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  if (ShouldFail("RegDeleteKeyW")) return ERROR_ACCESS_DENIED;
  auto reference = Resolve(key);
  if (!reference) return ERROR_INVALID_HANDLE;
  auto path = SubKeyPath(*reference, subKey);
  if (!path || path->empty()) return ERROR_BAD_PATHNAME;
  if (!AccountIsAdministrator()) return ERROR_ACCESS_DENIED;
  std::u16string lowerPath = ToLowerAscii(*path);
  return static_cast<LSTATUS>(ChangeRegistry([&](RegistryData& current, bool& changed) -> DWORD {
    if (!current.KeyExists(lowerPath)) return ERROR_FILE_NOT_FOUND;
    if (current.HasSubKeys(lowerPath)) return ERROR_ACCESS_DENIED;
    current.keys.erase(lowerPath);
    changed = true;
    return ERROR_SUCCESS;
  }));
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  return CloseHandleOfKind(reinterpret_cast<HANDLE>(key), Resource::RegistryKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
