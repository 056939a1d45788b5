#include "agent/check/printer_keys.h"

#include "agent/check/check_support.h"
#include "agent/check/file_causes.h"
#include "agent/common/unique_resource.h"
#include "agent/printers/printer_queries.h"
#include "agent/printers/tool_config.h"

#include <algorithm>

namespace check {

namespace {

// The spooler keeps each local printer's data below this registry key,
// one key of it per data key of the printer.
constexpr const WCHAR* kSpoolerPrinters = TEXT("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\");
// The data key whose values GetPrinterDataW reads: the agent's.
constexpr const WCHAR* kAgentDataKey = TEXT("PrinterDriverData");
// Enough for any printer a packager sets up; a walk never ends otherwise.
constexpr size_t kMostDataKeys = 256;
constexpr int kDeepestDataKey = 8;

struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle key) { RegCloseKey(key); }
};
using OpenRegistryKey = UniqueResource<RegistryKeyTraits>;

WideString TextOf(const std::vector<BYTE>& bytes) {
  std::vector<WCHAR> units(bytes.size() / sizeof(WCHAR) + 1, 0);
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<BYTE*>(units.data()));
  return WideString(units.data());
}

// The sub-keys of a printer-data key ("" for the top), by the spooler's own
// listing; false when the spooler cannot list them (Wine's does not).
bool SpoolerSubKeys(HANDLE printer, const WideString& key, std::vector<WideString>& names) {
  DWORD needed = 0;
  DWORD result = EnumPrinterKeyW(printer, key.CStr(), nullptr, 0, &needed);
  if (result == ERROR_FILE_NOT_FOUND) return true;
  if (result != ERROR_MORE_DATA && result != ERROR_SUCCESS) return false;
  std::vector<WCHAR> list(needed / sizeof(WCHAR) + 2, 0);
  result = EnumPrinterKeyW(printer, key.CStr(), list.data(), needed, &needed);
  if (result != ERROR_SUCCESS) return false;
  for (const WCHAR* name = list.data(); *name; name += WideString(name).Length() + 1) names.emplace_back(name);
  return true;
}

// The values of the printer's data key whose names come near the agent's:
// read where the spooler keeps them (the registry), since not every
// spooler lists a key's values (Wine's EnumPrinterDataW lists none).
std::vector<KeyValue> MisnamedKeys(const WideString& printerName) {
  std::vector<KeyValue> found;
  WideString path = WideString(kSpoolerPrinters) + printerName + TEXT("\\") + kAgentDataKey;
  OpenRegistryKey open;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.CStr(), 0, KEY_QUERY_VALUE, open.Put()) != ERROR_SUCCESS) return found;
  WideString wanted(kPrinterKeyValueName);
  for (DWORD index = 0; index < kMostDataKeys; ++index) {
    WCHAR name[256];
    DWORD length = 256, type = 0, size = 0;
    if (RegEnumValueW(open.Get(), index, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    WideString valueName(name, static_cast<int>(length));
    if (WideString::EqualsIgnoringCase(valueName.AsView(), wanted.AsView())) continue;
    if (!LookAlike(valueName, wanted) && !OneSlipApart(valueName, wanted)) continue;
    std::vector<BYTE> bytes(size);
    DWORD read = size;
    length = 256;
    if (size && RegEnumValueW(open.Get(), index, name, &length, nullptr, &type, bytes.data(), &read) != ERROR_SUCCESS)
      continue;
    found.push_back({valueName, type, TextOf(bytes)});
  }
  return found;
}

// The same from the registry key where the spooler keeps them.
void RegistrySubKeys(const WideString& printerName, const WideString& key, std::vector<WideString>& names) {
  WideString path = WideString(kSpoolerPrinters) + printerName;
  if (!key.IsEmpty()) path += WideString(TEXT("\\")) + key;
  OpenRegistryKey open;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.CStr(), 0, KEY_ENUMERATE_SUB_KEYS, open.Put()) != ERROR_SUCCESS) return;
  for (DWORD index = 0; index < kMostDataKeys; ++index) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(open.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, static_cast<int>(length));
  }
}

}  // namespace

std::string RegistryTypeName(DWORD type) {
  static const char* const kNames[] = {"REG_NONE",
                                       "REG_SZ",
                                       "REG_EXPAND_SZ",
                                       "REG_BINARY",
                                       "REG_DWORD",
                                       "REG_DWORD_BIG_ENDIAN",
                                       "REG_LINK",
                                       "REG_MULTI_SZ",
                                       "REG_RESOURCE_LIST",
                                       "REG_FULL_RESOURCE_DESCRIPTOR",
                                       "REG_RESOURCE_REQUIREMENTS_LIST",
                                       "REG_QWORD"};
  std::string number = std::to_string(type);
  return type < std::size(kNames) ? std::string(kNames[type]) + " (" + number + ")" : "type " + number;
}

StoredKey ReadStoredKey(const WideString& printer) {
  StoredKey key;
  key.printer = printer;
  key.value.dataKey = WideString(kAgentDataKey);
  PrinterHandle handle = OpenPrinterWithAccess(printer, kPrinterReadAccess);
  if (!handle) return key;
  DWORD type = 0, size = 0;
  DWORD result =
      GetPrinterDataW(handle.Get(), const_cast<LPWSTR>(kPrinterKeyValueName), &type, nullptr, 0, &size);
  key.stored = result == ERROR_SUCCESS || result == ERROR_MORE_DATA;
  key.value.type = type;
  key.value.text = ReadPrinterKeyText(printer);
  if (!key.stored) key.misnamed = MisnamedKeys(printer);

  // Every data key of the printer, depth first, by the spooler's listing
  // where it has one, else by the registry where it keeps them.
  std::vector<std::pair<WideString, int>> pending{{WideString(), 0}};
  bool bySpooler = true;
  size_t seen = 0;
  while (!pending.empty() && seen < kMostDataKeys) {
    auto [dataKey, depth] = pending.back();
    pending.pop_back();
    std::vector<WideString> names;
    if (bySpooler && !SpoolerSubKeys(handle.Get(), dataKey, names)) {
      bySpooler = false;
      names.clear();
    }
    if (!bySpooler) RegistrySubKeys(printer, dataKey, names);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      WideString path = dataKey.IsEmpty() ? *name : dataKey + TEXT("\\") + *name;
      if (++seen > kMostDataKeys) break;
      if (depth + 1 < kDeepestDataKey) pending.emplace_back(path, depth + 1);
      if (WideString::EqualsIgnoringCase(path.AsView(), WideString(kAgentDataKey).AsView())) continue;
      DWORD valueType = 0, needed = 0;
      DWORD found = GetPrinterDataExW(handle.Get(), path.CStr(), kPrinterKeyValueName, &valueType, nullptr, 0, &needed);
      if (found != ERROR_SUCCESS && found != ERROR_MORE_DATA) continue;
      std::vector<BYTE> bytes(needed);
      if (needed && GetPrinterDataExW(handle.Get(), path.CStr(), kPrinterKeyValueName, &valueType, bytes.data(), needed,
                                      &needed) != ERROR_SUCCESS)
        continue;
      key.elsewhere.push_back({path, valueType, TextOf(bytes)});
    }
  }
  return key;
}

void WarnAboutStoredKey(CheckReport& report, const StoredKey& key, const WideString& given) {
  Place place;
  place.printer = U8(key.printer);
  place.key = U8(WideString(kPrinterKeyValueName));
  bool everything = given.IsEmpty();
  std::string setKey = AgentCommand(WideString(TEXT("/setkey:")) + key.printer + TEXT(",") + key.value.text.Trimmed());
  if (key.stored && key.value.type != REG_SZ && (everything || key.value.text == given))
    report
        .Warn("key-not-text", place,
              "the AgentKey is stored as " + RegistryTypeName(key.value.type) +
                  ", not as REG_SZ text; the agent reads its bytes as text up to the first terminator, which gives "
                  "the value shown")
        .Read(U8(key.value.text))
        .Fix("store the key as REG_SZ text, with agent /setkey or SetPrinterData");
  if (key.stored && key.value.text.IsEmpty() && everything)
    report
        .Warn("key-empty", place,
              "the AgentKey is there, stored as " + RegistryTypeName(key.value.type) +
                  ", but holds no text before its first terminator, so the agent reads no key: no /launch finds "
                  "this printer, and its commands have no key text to end with")
        .Read(std::string())
        .Fix("store the key as REG_SZ text, with " +
             AgentCommand(WideString(TEXT("/setkey:")) + key.printer + TEXT(",KEY")));
  if (key.stored && key.value.text.Trimmed() != key.value.text && (everything || key.value.text.Trimmed() == given))
    report
        .Warn("key-blanks", place,
              "the AgentKey has blanks at its ends; the agent removes the blanks at the ends of the key that /launch "
              "gives it, so no /launch finds this printer")
        .Read(U8(key.value.text))
        .Fix("store " + Quoted(key.value.text.Trimmed()) + " (" + setKey + ")");
  std::string invisible = InvisibleIn(key.value.text);
  // On the road of /launch a look-alike of the key given says more
  // (key-look-alike); the printer's own check tells every such key.
  if (key.stored && key.value.type == REG_SZ && everything && report.form != Form::kLaunch && !invisible.empty())
    report
        .Warn("key-invisible", place,
              "the AgentKey holds " + invisible + ", which nobody sees and nobody types: no /launch key that looks "
                                                  "the same matches it")
        .Read(U8(key.value.text))
        .Fix("store the key again, typed afresh, with agent /setkey");
  for (const KeyValue& other : key.misnamed) {
    if (!everything && other.text != given && other.text.Trimmed() != given) continue;
    report
        .Warn("key-misnamed", place,
              "the printer has no value named AgentKey, but a value " + Quoted(other.dataKey) + ", which " +
                  (LookAlike(other.dataKey, WideString(kPrinterKeyValueName))
                       ? "looks the same (it differs in blanks or invisible characters)"
                       : std::string("is a slip of a character away")) +
                  ": the agent reads the value named AgentKey only")
        .Read(U8(other.text))
        .Fix("store the key as AgentKey, with " +
             AgentCommand(WideString(TEXT("/setkey:")) + key.printer + TEXT(",") + other.text.Trimmed()));
  }
  for (const KeyValue& other : key.elsewhere) {
    if (!everything && other.text != given && other.text.Trimmed() != given) continue;
    std::string found = !key.stored ? "where the printer has none" : "where it finds " + Quoted(key.value.text);
    report
        .Warn("key-elsewhere", place,
              "an AgentKey is stored under the printer's data key " + Quoted(other.dataKey) +
                  ", which the agent never reads: it reads the AgentKey of " + Quoted(key.value.dataKey) +
                  " only (GetPrinterDataW), " + found)
        .Read(U8(other.text))
        .Fix("store the key under " + Quoted(key.value.dataKey) + ", with agent /setkey or SetPrinterData");
  }
}

}  // namespace check
