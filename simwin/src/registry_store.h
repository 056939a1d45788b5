// The registry of the machine, HKEY_LOCAL_MACHINE, as registry.json keeps
// it: key paths and value names compare without regard to letter case and
// keep the case in which they were first written. Shared by the registry
// and spooler calls (printer data values live in the registry).
#pragma once

#include "internal.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace simwin::detail {

struct RegistryValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::string bytes;
};

struct RegistryKeyData {
  std::u16string path;                             // as first written
  std::map<std::u16string, RegistryValue> values;  // by lower-case name
};

// A hash index of a registry that is read, not changed: a printer search
// looks up one key per printer, and that should not cost more on a machine
// with many printers. A copy starts without an index (it is made to be
// changed).
struct RegistryKeyIndex {
  std::unordered_map<std::u16string, const RegistryKeyData*> keys;
  RegistryKeyIndex() = default;
  RegistryKeyIndex(const RegistryKeyIndex&) {}
  RegistryKeyIndex& operator=(const RegistryKeyIndex&) {
    keys.clear();
    return *this;
  }
};

struct RegistryData {
  std::map<std::u16string, RegistryKeyData> keys;  // by lower-case path; parents are implied
  RegistryKeyIndex index;                          // filled once the data is complete
  // Entries of the file that could not be taken, as the file holds them
  // (key path -> the key's untaken values, or the whole key when its path
  // or its values could not be read). Written back as they are, so that a
  // change never loses them; `problems` says what is wrong with each.
  nlohmann::json untaken = nlohmann::json::object();
  std::vector<std::string> problems;

  void BuildIndex();

  // A key exists when it is listed or lies above a listed key; the root
  // always exists.
  bool KeyExists(const std::u16string& lowerPath) const;
  bool HasSubKeys(const std::u16string& lowerPath) const;
  // The names of a key's direct sub-keys, in the case first written, in
  // the order of their lower-case names.
  std::vector<std::u16string> SubKeyNames(const std::u16string& lowerPath) const;
  const RegistryValue* FindValue(const std::u16string& lowerPath, std::u16string_view name) const;
  // The key's values in the order of their lower-case names; null for a
  // key that holds none.
  const std::map<std::u16string, RegistryValue>* Values(const std::u16string& lowerPath) const;
  // Stores the value in the key, which is listed with `path` (the spelling
  // it keeps) when it is not yet. A value keeps the spelling of its name
  // that it was first given. For data being changed (no index).
  void SetValue(const std::u16string& lowerPath, const std::u16string& path, RegistryValue value);
};

// A key path below HKEY_LOCAL_MACHINE with its components checked: no
// leading separator, no empty component (a trailing separator is dropped).
// nullopt for a malformed path.
std::optional<std::u16string> NormaliseKeyPath(std::u16string_view path);
std::u16string JoinKeyPath(const std::u16string& parent, const std::u16string& child);

// The registry as the file holds it now; null when the file cannot be
// parsed (then every read finds nothing). Entries that cannot be taken are
// left out of the reads and told once (ReportMachineProblem). Cached by the
// file's identity.
std::shared_ptr<const RegistryData> LoadRegistry();

// Runs `change` under the registry's lock file on what the file holds at
// that moment and, when it returns ERROR_SUCCESS and says that something
// changed, replaces the file atomically. ERROR_BADDB when the file cannot
// be parsed (it is left as it is), ERROR_CANTWRITE when it cannot be
// written.
DWORD ChangeRegistry(const std::function<DWORD(RegistryData&, bool& changed)>& change);

// The account the process runs as may change the machine: "SYSTEM" or an
// account listed in machine.json "administrators".
bool AccountIsAdministrator();

// Parsing and writing of registry.json's text, exposed for tests. Null for
// a text that is no JSON object (`whyNot` says why).
std::shared_ptr<RegistryData> ParseRegistryText(const std::string& text, std::string* whyNot = nullptr);
std::string RegistryText(const RegistryData& data);

}  // namespace simwin::detail
