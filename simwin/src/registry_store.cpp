// registry.json: reading with a cache, and changes by atomic replace under a
// lock file.
#include "registry_store.h"
#include "security.h"

#include "file_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace simwin::detail {
namespace {

constexpr const char* kRegistryFile = "registry.json";
constexpr const char* kLockFile = "registry.json.lock";

std::string UnitsToBytes(std::u16string_view units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "41 00 42": two hexadecimal digits a byte, separated by blanks.
std::optional<std::string> ParseHex(const std::string& text) {
  std::string bytes;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == ',') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

std::string HexText(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ' ';
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// The text form of a string value, when its bytes are exactly UTF-16LE
// units and one terminator that survive the trip through UTF-8.
std::optional<std::string> AsText(const RegistryValue& value) {
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return std::nullopt;
  const std::string& bytes = value.bytes;
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units +=
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  if (units.back() != 0) return std::nullopt;
  units.pop_back();
  if (units.find(u'\0') != std::u16string::npos) return std::nullopt;
  std::string text = ToUtf8(units);
  if (FromUtf8(text) != units) return std::nullopt;
  return text;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::shared_ptr<const RegistryData>& EmptyRegistry() {
  static const std::shared_ptr<const RegistryData> empty = std::make_shared<RegistryData>();
  return empty;
}

// The registry that the file's text gives; null (told once) for a text
// that cannot be read or parsed.
std::shared_ptr<const RegistryData> RegistryFromText(const std::string* text) {
  if (!text) {
    ReportMachineProblem(kRegistryFile, "cannot be read: every registry read finds nothing and nothing is written");
    return nullptr;
  }
  std::string whyNot;
  std::shared_ptr<RegistryData> data = ParseRegistryText(*text, &whyNot);
  if (!data) {
    ReportMachineProblem(kRegistryFile, "cannot be read (" + whyNot +
                                            "): every registry read finds nothing and nothing is written");
    return nullptr;
  }
  for (const std::string& problem : data->problems) ReportMachineProblem(kRegistryFile, problem);
  return data;
}

// The file's content now: empty data for a missing file, null for one that
// cannot be parsed.
std::shared_ptr<const RegistryData> ReadRegistryFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return EmptyRegistry();
  auto text = ReadWholeFile(path);
  return RegistryFromText(text ? &*text : nullptr);
}

// The lock file held for the lifetime of the object. flock locks belong to
// the open file description, so they also keep the threads of this process
// apart.
class RegistryLock {
 public:
  explicit RegistryLock(const std::filesystem::path& folder) {
    descriptor = ::open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor >= 0 && ::flock(descriptor, LOCK_EX) != 0) {
      ::close(descriptor);
      descriptor = -1;
    }
  }
  ~RegistryLock() {
    if (descriptor >= 0) {
      ::flock(descriptor, LOCK_UN);
      ::close(descriptor);
    }
  }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  bool Held() const { return descriptor >= 0; }

 private:
  int descriptor = -1;
};

}  // namespace

bool RegistryData::KeyExists(const std::u16string& lowerPath) const {
  if (lowerPath.empty()) return true;
  if (keys.count(lowerPath)) return true;
  return HasSubKeys(lowerPath);
}

bool RegistryData::HasSubKeys(const std::u16string& lowerPath) const {
  std::u16string prefix = lowerPath.empty() ? std::u16string() : lowerPath + u"\\";
  auto next = keys.lower_bound(prefix);
  if (next != keys.end() && next->first == prefix) ++next;  // the root's own entry
  return next != keys.end() && next->first.size() > prefix.size() && next->first.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::u16string> RegistryData::SubKeyNames(const std::u16string& lowerPath) const {
  std::u16string prefix = lowerPath.empty() ? std::u16string() : lowerPath + u"\\";
  std::map<std::u16string, std::u16string> children;  // lower-case name: as written
  for (auto at = keys.lower_bound(prefix); at != keys.end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at) {
    if (at->first.size() == prefix.size()) continue;
    // A listed key below a child implies the child; its name comes from
    // the path as written (lowering keeps every unit in its place).
    size_t end = at->first.find(u'\\', prefix.size());
    size_t length = (end == std::u16string::npos ? at->first.size() : end) - prefix.size();
    children.emplace(at->first.substr(prefix.size(), length), at->second.path.substr(prefix.size(), length));
  }
  std::vector<std::u16string> names;
  for (auto& [lower, name] : children) names.push_back(std::move(name));
  return names;
}

void RegistryData::BuildIndex() {
  index.keys.clear();
  index.keys.reserve(keys.size());
  for (const auto& [lowerPath, key] : keys) index.keys.emplace(lowerPath, &key);
}

const std::map<std::u16string, RegistryValue>* RegistryData::Values(const std::u16string& lowerPath) const {
  const RegistryKeyData* key = nullptr;
  if (!index.keys.empty()) {
    auto found = index.keys.find(lowerPath);
    key = found == index.keys.end() ? nullptr : found->second;
  } else {
    auto found = keys.find(lowerPath);
    key = found == keys.end() ? nullptr : &found->second;
  }
  return key ? &key->values : nullptr;
}

const RegistryValue* RegistryData::FindValue(const std::u16string& lowerPath, std::u16string_view name) const {
  const std::map<std::u16string, RegistryValue>* values = Values(lowerPath);
  if (!values) return nullptr;
  auto value = values->find(ToLowerAscii(name));
  return value == values->end() ? nullptr : &value->second;
}

void RegistryData::SetValue(const std::u16string& lowerPath, const std::u16string& path, RegistryValue value) {
  RegistryKeyData& key = keys[lowerPath];
  if (key.path.empty()) key.path = path;
  std::u16string lowerName = ToLowerAscii(value.name);
  auto existing = key.values.find(lowerName);
  if (existing != key.values.end()) value.name = existing->second.name;
  key.values[lowerName] = std::move(value);
}

std::optional<std::u16string> NormaliseKeyPath(std::u16string_view path) {
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return std::u16string();
  std::u16string result;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end == start) return std::nullopt;  // leading or doubled separator
    if (!result.empty()) result += u'\\';
    result.append(path.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::u16string JoinKeyPath(const std::u16string& parent, const std::u16string& child) {
  if (parent.empty()) return child;
  if (child.empty()) return parent;
  return parent + u"\\" + child;
}

namespace {

// One value of registry.json: {"type": N, "text": "..."} or {"type": N,
// "hex": "41 00"}; nullopt (and why) for anything else.
std::optional<RegistryValue> ParseValue(const std::string& name, const nlohmann::json& value, std::string& why) {
  if (!value.is_object()) {
    why = "is not an object with \"type\" and \"text\" or \"hex\"";
    return std::nullopt;
  }
  RegistryValue entry;
  entry.name = FromUtf8(name);
  auto type = value.find("type");
  if (type == value.end() || !type->is_number_unsigned()) {
    why = "has no \"type\" that is the platform's value type number";
    return std::nullopt;
  }
  entry.type = type->get<DWORD>();
  auto textMember = value.find("text");
  auto hexMember = value.find("hex");
  if (textMember != value.end() && textMember->is_string()) {
    entry.bytes = UnitsToBytes(FromUtf8(textMember->get<std::string>())) + std::string(2, '\0');
  } else if (hexMember != value.end() && hexMember->is_string()) {
    auto bytes = ParseHex(hexMember->get<std::string>());
    if (!bytes) {
      why = "has a \"hex\" that is not two hexadecimal digits a byte";
      return std::nullopt;
    }
    entry.bytes = *bytes;
  } else {
    why = "has neither a \"text\" nor a \"hex\"";
    return std::nullopt;
  }
  return entry;
}

}  // namespace

std::shared_ptr<RegistryData> ParseRegistryText(const std::string& text, std::string* whyNot) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const std::exception& error) {
    if (whyNot) *whyNot = error.what();
    return nullptr;
  }
  if (!document.is_object()) {
    if (whyNot) *whyNot = "not a JSON object of keys";
    return nullptr;
  }
  auto data = std::make_shared<RegistryData>();
  for (auto& [keyPath, values] : document.items()) {
    auto path = NormaliseKeyPath(FromUtf8(keyPath));
    if (!values.is_object() || !path) {
      data->untaken[keyPath] = values;
      data->problems.push_back("key \"" + keyPath + "\" is left out: " +
                               (path ? "its values are not an object" : "its path has an empty component"));
      continue;
    }
    RegistryKeyData& key = data->keys[ToLowerAscii(*path)];
    if (key.path.empty()) key.path = *path;
    for (auto& [valueName, value] : values.items()) {
      std::string why;
      auto entry = ParseValue(valueName, value, why);
      if (!entry) {
        data->untaken[keyPath][valueName] = value;
        data->problems.push_back("value \"" + valueName + "\" of key \"" + keyPath + "\" is left out: it " + why);
        continue;
      }
      key.values[ToLowerAscii(entry->name)] = std::move(*entry);
    }
  }
  data->BuildIndex();
  return data;
}

std::string RegistryText(const RegistryData& data) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [lowerPath, key] : data.keys) {
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [lowerName, value] : key.values) {
      nlohmann::json entry = {{"type", value.type}};
      if (auto text = AsText(value))
        entry["text"] = *text;
      else
        entry["hex"] = HexText(value.bytes);
      values[ToUtf8(value.name)] = entry;
    }
    document[ToUtf8(key.path)] = values;
  }
  for (const auto& [keyPath, entry] : data.untaken.items()) {
    auto existing = document.find(keyPath);
    if (existing == document.end()) {
      document[keyPath] = entry;
    } else if (existing->is_object() && entry.is_object()) {
      for (const auto& [valueName, value] : entry.items())
        if (!existing->contains(valueName)) (*existing)[valueName] = value;
    }
  }
  return document.dump(2) + "\n";
}

std::shared_ptr<const RegistryData> LoadRegistry() {
  const Machine& machine = CurrentMachine();
  if (machine.folder.empty()) return EmptyRegistry();
  std::filesystem::path path = machine.folder / kRegistryFile;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return EmptyRegistry();
  // Parsed once per change of the file (file_cache.h).
  static FileCache<RegistryData> registries;
  return registries.Get(path, RegistryFromText);
}

DWORD ChangeRegistry(const std::function<DWORD(RegistryData&, bool& changed)>& change) {
  const Machine& machine = CurrentMachine();
  if (machine.folder.empty()) return ERROR_ACCESS_DENIED;
  RegistryLock lock(machine.folder);
  if (!lock.Held()) return ERROR_CANTWRITE;
  std::filesystem::path path = machine.folder / kRegistryFile;
  // What another process wrote a moment ago counts: read afresh under the lock.
  std::shared_ptr<const RegistryData> current = ReadRegistryFile(path);
  if (!current) return ERROR_BADDB;
  RegistryData data = *current;
  bool changed = false;
  DWORD result = change(data, changed);
  if (result != ERROR_SUCCESS || !changed) return result;

  std::string text = RegistryText(data);
  std::filesystem::path temporary = machine.folder / ("registry.json." + std::to_string(::getpid()) + "." +
                                                      std::to_string(GetCurrentThreadId()) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return ERROR_CANTWRITE;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

bool AccountIsAdministrator() { return IsAdministrator(ProcessAccount()); }

}  // namespace simwin::detail
