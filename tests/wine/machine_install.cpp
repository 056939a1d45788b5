#include "machine_install.h"

#include "agent/launch/section_commands.h"
#include "platform/text.h"

#include <windows.h>
#include <winspool.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace machine_fixture {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const wchar_t* kEnvironment = L"Windows x64";
constexpr const wchar_t* kPrinterDataKeyHead = L"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
constexpr const wchar_t* kPrinterDataKeyTail = L"\\PrinterDriverData";
// The agent's own settings key: what an agent wrote there in one case must
// not reach the next.
constexpr const wchar_t* kAgentSettingsKey = L"SOFTWARE\\PrintAgent";
constexpr const char* kComponentClassName = "SectionCommandComponent";
constexpr const wchar_t* kComponentFolder = L"C:\\Program Files\\PrintAgent Fixture";
constexpr const wchar_t* kManifestPath = L"C:\\ProgramData\\PrintAgent Fixture\\installed.json";

// The component's class key, from the identity the agent asks for, so that
// the two cannot drift apart.
std::wstring ComponentClassKey() {
  wchar_t clsid[39] = {};
  StringFromGUID2(kSectionCommandComponentClass, clsid, 39);
  return std::wstring(L"CLSID\\") + clsid;
}

// --- text ------------------------------------------------------------------

std::wstring Lower(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

bool SameText(const std::wstring& a, const std::wstring& b) { return Lower(a) == Lower(b); }

std::string ErrorText(DWORD code) { return "error " + std::to_string(code); }

std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring NameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::string Member(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// --- files -----------------------------------------------------------------

// A drive path in the form that takes any length ("\\?\C:\..."): the
// description may name files whose paths are longer than MAX_PATH (a case
// of a path too long for the initialisation-file calls).
std::wstring AnyLength(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  return path;
}

std::optional<std::string> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::error_code ignored;
  fs::create_directories(fs::path(AnyLength(FolderOf(path))), ignored);
  std::ofstream out(fs::path(AnyLength(path)), std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

bool IsProgram(const std::wstring& path) {
  std::wstring name = Lower(NameOf(path));
  auto endsWith = [&](const wchar_t* tail) {
    size_t length = wcslen(tail);
    return name.size() > length && name.compare(name.size() - length, length, tail) == 0;
  };
  return endsWith(L".exe") || endsWith(L".dll");
}

// A file of the description or of the build put at its place in the
// prefix. A program gets a second name for the same file where the file
// system allows it: nothing writes to a program, and the build's are
// megabytes that every install would copy again. Every other file is
// copied, since the programs write some of them (the agent its log), and
// the description's own must stay as they are.
bool PlaceFile(const fs::path& source, const std::wstring& path) {
  std::error_code ignored;
  fs::create_directories(fs::path(AnyLength(FolderOf(path))), ignored);
  DeleteFileW(AnyLength(path).c_str());
  if (IsProgram(path) && CreateHardLinkW(AnyLength(path).c_str(), source.wstring().c_str(), nullptr)) return true;
  auto bytes = ReadBytes(source);
  return bytes && WriteBytes(path, *bytes);
}

// The host file that stands for a Windows path of the description: drive
// letter and components matched without regard to letter case, as simwin
// maps them.
std::optional<fs::path> DescriptionFile(const fs::path& machineFolder, const std::wstring& windowsPath) {
  if (windowsPath.size() < 3 || windowsPath[1] != L':' || windowsPath[2] != L'\\') return std::nullopt;
  fs::path host = machineFolder / "drives" / std::wstring(1, static_cast<wchar_t>(towlower(windowsPath[0])));
  size_t start = 3;
  while (start <= windowsPath.size()) {
    size_t end = windowsPath.find(L'\\', start);
    if (end == std::wstring::npos) end = windowsPath.size();
    std::wstring part = windowsPath.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    std::error_code error;
    fs::path next = host / part;
    if (!fs::exists(next, error)) {
      for (fs::directory_iterator it(host, error), stop; !error && it != stop; it.increment(error))
        if (SameText(it->path().filename().wstring(), part)) next = it->path();
    }
    host = next;
  }
  std::error_code error;
  if (!fs::is_regular_file(host, error)) return std::nullopt;
  return host;
}

// --- registry --------------------------------------------------------------

struct Key {
  HKEY handle = nullptr;
  ~Key() {
    if (handle) RegCloseKey(handle);
  }
};

bool KeyExists(HKEY root, const std::wstring& path) {
  Key key;
  return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key.handle) == ERROR_SUCCESS;
}

std::optional<std::string> HexBytes(const std::string& text) {
  std::string bytes;
  int high = -1;
  for (char c : text) {
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) {
      if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r') {
        if (high >= 0) return std::nullopt;
        continue;
      }
      return std::nullopt;
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes += static_cast<char>(high * 16 + digit);
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

struct RegistryEntry {
  DWORD type = REG_NONE;
  std::string bytes;
};

// A value as registry.json writes it: {"type": N, "text": "..."} (UTF-16LE
// and one terminator) or {"type": N, "hex": "41 00"} (exact bytes).
std::optional<RegistryEntry> ParseValue(const json& value, std::string& why) {
  if (!value.is_object()) {
    why = "a value is an object with \"type\" and \"text\" or \"hex\"";
    return std::nullopt;
  }
  auto type = value.find("type");
  if (type == value.end() || !type->is_number_unsigned()) {
    why = "\"type\" is the platform's value type number";
    return std::nullopt;
  }
  RegistryEntry entry;
  entry.type = type->get<DWORD>();
  auto text = value.find("text");
  auto hex = value.find("hex");
  if (text != value.end() && text->is_string()) {
    std::wstring units = platform::FromUtf8(text->get<std::string>());
    entry.bytes.assign(reinterpret_cast<const char*>(units.c_str()), (units.size() + 1) * sizeof(wchar_t));
    return entry;
  }
  if (hex != value.end() && hex->is_string()) {
    auto bytes = HexBytes(hex->get<std::string>());
    if (bytes) {
      entry.bytes = *bytes;
      return entry;
    }
  }
  why = "the value holds neither a \"text\" nor a \"hex\" of two digits a byte";
  return std::nullopt;
}

// --- the manifest of what an install put into the prefix --------------------

struct Manifest {
  std::vector<std::wstring> files;
  std::vector<std::wstring> drivers;
  std::vector<std::pair<std::wstring, std::wstring>> values;  // key, value name
  std::vector<std::wstring> keys;                             // created by the install
  std::vector<std::wstring> folders;                          // created by the install, parents first

  json ToJson() const {
    json out = {{"files", json::array()}, {"drivers", json::array()}, {"values", json::array()},
                {"keys", json::array()},  {"folders", json::array()}};
    for (const auto& file : files) out["files"].push_back(platform::ToUtf8(file));
    for (const auto& folder : folders) out["folders"].push_back(platform::ToUtf8(folder));
    for (const auto& driver : drivers) out["drivers"].push_back(platform::ToUtf8(driver));
    for (const auto& [key, name] : values) out["values"].push_back({platform::ToUtf8(key), platform::ToUtf8(name)});
    for (const auto& key : keys) out["keys"].push_back(platform::ToUtf8(key));
    return out;
  }

  static Manifest FromJson(const json& in) {
    Manifest manifest;
    auto strings = [&](const char* member, std::vector<std::wstring>& into) {
      if (in.contains(member) && in[member].is_array())
        for (const auto& each : in[member])
          if (each.is_string()) into.push_back(platform::FromUtf8(each.get<std::string>()));
    };
    strings("files", manifest.files);
    strings("drivers", manifest.drivers);
    strings("keys", manifest.keys);
    strings("folders", manifest.folders);
    if (in.contains("values") && in["values"].is_array())
      for (const auto& each : in["values"])
        if (each.is_array() && each.size() == 2 && each[0].is_string() && each[1].is_string())
          manifest.values.emplace_back(platform::FromUtf8(each[0].get<std::string>()), platform::FromUtf8(each[1].get<std::string>()));
    return manifest;
  }
};

std::vector<std::wstring> LocalPrinters() {
  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed + sizeof(PRINTER_INFO_2W));
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
                     &count))
    return {};
  std::vector<std::wstring> names;
  auto* records = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) names.push_back(records[i].pPrinterName ? records[i].pPrinterName : L"");
  return names;
}

void DeleteLocalPrinter(const std::wstring& name) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &printer, &defaults)) return;
  DeletePrinter(printer);
  ClosePrinter(printer);
}

// Takes away what the previous install put into the prefix.
void Undo() {
  for (const std::wstring& printer : LocalPrinters()) DeleteLocalPrinter(printer);
  Manifest previous;
  if (auto text = ReadBytes(fs::path(kManifestPath))) {
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_object()) previous = Manifest::FromJson(parsed);
  }
  for (const std::wstring& driver : previous.drivers)
    DeletePrinterDriverExW(nullptr, const_cast<LPWSTR>(kEnvironment), const_cast<LPWSTR>(driver.c_str()),
                           DPD_DELETE_ALL_FILES, 0);
  for (const std::wstring& file : previous.files) DeleteFileW(AnyLength(file).c_str());
  // Its folders too, deepest first and only while empty: a folder left
  // where the next machine has a file would take that file's place.
  for (auto folder = previous.folders.rbegin(); folder != previous.folders.rend(); ++folder)
    RemoveDirectoryW(AnyLength(*folder).c_str());
  for (const auto& [key, name] : previous.values) RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str());
  // Deepest keys first.
  std::vector<std::wstring> keys = previous.keys;
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::wstring& key : keys) RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kAgentSettingsKey);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, ComponentClassKey().c_str());
  std::error_code ignored;
  fs::remove_all(fs::path(kComponentFolder), ignored);
  DeleteFileW(kManifestPath);
}

// --- the install -------------------------------------------------------------

class Installer {
 public:
  Installer(const fs::path& folder, const InstallOptions& options) : folder(folder), options(options) {}

  InstallReport Run() {
    auto text = ReadBytes(folder / "machine.json");
    if (!text) throw std::runtime_error("cannot read " + (folder / "machine.json").string());
    machine = json::parse(*text, nullptr, false);
    if (!machine.is_object()) throw std::runtime_error((folder / "machine.json").string() + " is not a JSON object");
    if (auto registryText = ReadBytes(folder / "registry.json")) {
      registry = json::parse(*registryText, nullptr, false);
      if (!registry.is_object()) {
        report.refused.push_back("registry.json: not a JSON object of keys");
        registry = json::object();
      }
    }
    Undo();
    CopyFiles();
    InstallDrivers();
    InstallPrinters();
    InstallRegistry();
    InstallComponent();
    PlaceProgram();
    Note();
    for (const std::wstring& printer : LocalPrinters()) report.printers.push_back(platform::ToUtf8(printer));
    if (report.printers != installedOrder)
      report.notes.push_back("the spooler lists the printers in another order than the description");
    WriteBytes(kManifestPath, manifest.ToJson().dump(2));
    return report;
  }

 private:
  // Every file of the description's drives, at its own path.
  void CopyFiles() {
    std::error_code error;
    fs::path drives = folder / "drives";
    if (!fs::is_directory(drives, error)) return;
    for (fs::directory_iterator drive(drives, error), stop; !error && drive != stop; drive.increment(error)) {
      std::wstring letter = drive->path().filename().wstring();
      if (letter.size() != 1 || !iswalpha(letter[0])) continue;
      std::wstring root = std::wstring(1, static_cast<wchar_t>(towupper(letter[0]))) + L":\\";
      bool whole = ForEachFileBelow(drive->path().wstring(), [&](const std::wstring& relative, bool isFolder) {
        std::wstring target = root + relative;
        std::error_code ignored;
        if (isFolder) {
          if (!fs::exists(fs::path(AnyLength(target)), ignored)) manifest.folders.push_back(target);
          fs::create_directories(fs::path(AnyLength(target)), ignored);
          return;
        }
        // An empty folder in the file's place is one an older install left
        // (before installs took their folders away again).
        RemoveDirectoryW(AnyLength(target).c_str());
        if (PlaceFile(fs::path(AnyLength(drive->path().wstring() + L"\\" + relative)), target))
          manifest.files.push_back(target);
        else
          report.refused.push_back("file " + platform::ToUtf8(target) + ": cannot be written");
      });
      // A walk that breaks off would leave the rest of the drive out without
      // a word.
      if (!whole) report.refused.push_back("drive " + platform::ToUtf8(root) + ": its files cannot all be read");
    }
  }

  // A driver's files go into the platform's driver directory first; the
  // spooler then keeps them in its version folder, which is where the
  // description must have them, so that paths relative to the data file
  // stay the same.
  void InstallDrivers() {
    wchar_t directory[MAX_PATH * 2] = {};
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, const_cast<LPWSTR>(kEnvironment), 1, reinterpret_cast<LPBYTE>(directory),
                                    sizeof directory, &needed)) {
      report.refused.push_back("drivers: the spooler gives no driver directory (" + ErrorText(GetLastError()) + ")");
      return;
    }
    std::wstring stage = directory;
    std::wstring versionFolder = stage + L"\\3";
    json drivers = machine.value("drivers", json::array());
    if (!drivers.is_array()) return;
    for (const json& entry : drivers) {
      std::wstring name = platform::FromUtf8(Member(entry, "name"));
      if (name.empty()) {
        report.refused.push_back("driver without a name");
        continue;
      }
      std::string label = "driver '" + platform::ToUtf8(name) + "'";
      std::wstring driverPath = platform::FromUtf8(Member(entry, "driverPath"));
      if (driverPath.find(L'\\') == std::wstring::npos) {
        report.refused.push_back(label + ": driverPath is not a full path");
        continue;
      }
      if (!SameText(FolderOf(driverPath), versionFolder)) {
        report.refused.push_back(label + ": the spooler keeps a version 3 driver's files in " + platform::ToUtf8(versionFolder) +
                                 ", not in " + platform::ToUtf8(FolderOf(driverPath)));
        continue;
      }
      // The files by their names in the version folder; a bare name lies
      // beside the driver file.
      std::map<std::string, std::wstring> names;
      bool placed = true;
      for (const char* member : {"driverPath", "dataFile", "configFile", "helpFile"}) {
        std::wstring path = platform::FromUtf8(Member(entry, member));
        if (path.empty()) continue;
        if (path.find(L'\\') != std::wstring::npos && !SameText(FolderOf(path), versionFolder)) {
          report.refused.push_back(label + ": " + member + " " + platform::ToUtf8(path) + " lies outside " +
                                   platform::ToUtf8(versionFolder) + ", where the spooler keeps the driver's files");
          placed = false;
          break;
        }
        std::wstring file = NameOf(path);
        names[member] = file;
        auto source = DescriptionFile(folder, versionFolder + L"\\" + file);
        // A driver file that the description does not hold (simwin needs
        // none) is installed empty: the spooler only copies it.
        std::string bytes = source ? ReadBytes(*source).value_or(std::string()) : std::string();
        if (!WriteBytes(stage + L"\\" + file, bytes)) {
          report.refused.push_back(label + ": cannot stage " + platform::ToUtf8(file));
          placed = false;
          break;
        }
        staged.push_back(stage + L"\\" + file);
      }
      if (!placed) continue;
      if (!names.count("configFile")) names["configFile"] = names["driverPath"];
      DRIVER_INFO_3W info{};
      info.cVersion = 3;
      info.pName = name.data();
      info.pEnvironment = const_cast<LPWSTR>(kEnvironment);
      info.pDriverPath = names["driverPath"].data();
      info.pDataFile = names.count("dataFile") ? names["dataFile"].data() : names["driverPath"].data();
      info.pConfigFile = names["configFile"].data();
      if (names.count("helpFile")) info.pHelpFile = names["helpFile"].data();
      if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) {
        report.refused.push_back(label + ": AddPrinterDriverW fails (" + ErrorText(GetLastError()) + ")");
        continue;
      }
      manifest.drivers.push_back(name);
      for (const auto& [member, file] : names) manifest.files.push_back(versionFolder + L"\\" + file);
    }
    for (const std::wstring& file : staged) DeleteFileW(file.c_str());
  }

  void InstallPrinters() {
    json printers = machine.value("printers", json::array());
    if (!printers.is_array()) return;
    std::set<std::wstring> taken;
    for (const json& entry : printers) {
      std::wstring name = platform::FromUtf8(Member(entry, "name"));
      std::string label = "printer '" + platform::ToUtf8(name) + "'";
      // Printer names are never empty, never hold ',' or '\' and are
      // unique without regard to letter case: the platform's rules, which
      // Wine's spooler does not enforce itself (it stores such a name, or
      // replaces the printer of the same name).
      if (name.empty()) {
        report.refused.push_back("printer without a name");
        continue;
      }
      if (name.find_first_of(L",\\") != std::wstring::npos) {
        report.refused.push_back(label + ": a printer name holds neither ',' nor '\\'");
        continue;
      }
      if (!taken.insert(Lower(name)).second) {
        report.refused.push_back(label + ": a printer of that name exists already (" +
                                 ErrorText(ERROR_PRINTER_ALREADY_EXISTS) + ")");
        continue;
      }
      std::wstring driver = platform::FromUtf8(Member(entry, "driver"));
      std::wstring location = platform::FromUtf8(Member(entry, "location"));
      std::wstring comment = platform::FromUtf8(Member(entry, "comment"));
      PRINTER_INFO_2W info{};
      info.pPrinterName = name.data();
      info.pPortName = const_cast<LPWSTR>(L"FILE:");
      info.pDriverName = driver.data();
      info.pPrintProcessor = const_cast<LPWSTR>(L"winprint");
      info.pDatatype = const_cast<LPWSTR>(L"RAW");
      info.pLocation = location.data();
      info.pComment = comment.data();
      info.Attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED;
      HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
      if (!printer) {
        report.refused.push_back(label + ": AddPrinterW fails (" + ErrorText(GetLastError()) + ")");
        continue;
      }
      ClosePrinter(printer);
      installed.insert(Lower(name));
      installedOrder.push_back(platform::ToUtf8(name));
    }
  }

  void InstallRegistry() {
    std::wstring head = Lower(kPrinterDataKeyHead), tail = Lower(kPrinterDataKeyTail);
    for (auto& [keyText, values] : registry.items()) {
      std::wstring key = platform::FromUtf8(keyText);
      std::string label = "registry key " + keyText;
      if (!values.is_object()) {
        report.refused.push_back(label + ": its values are an object");
        continue;
      }
      std::wstring lower = Lower(key);
      bool printerData = lower.size() > head.size() + tail.size() && lower.compare(0, head.size(), head) == 0 &&
                         lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
      for (auto& [valueName, value] : values.items()) {
        std::string why;
        auto entry = ParseValue(value, why);
        if (!entry) {
          report.refused.push_back(label + " value " + valueName + ": " + why);
          continue;
        }
        if (printerData) {
          std::wstring printer = key.substr(head.size(), key.size() - head.size() - tail.size());
          SetPrinterValue(printer, platform::FromUtf8(valueName), *entry, label);
        } else {
          SetRegistryValue(key, platform::FromUtf8(valueName), *entry, label);
        }
      }
    }
  }

  // Printer data values through the spooler, where Windows keeps them.
  void SetPrinterValue(const std::wstring& printer, const std::wstring& name, const RegistryEntry& entry,
                       const std::string& label) {
    if (!installed.count(Lower(printer))) {
      report.refused.push_back(label + ": no printer '" + platform::ToUtf8(printer) + "' is installed");
      return;
    }
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE handle = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &handle, &defaults)) {
      report.refused.push_back(label + ": OpenPrinterW fails (" + ErrorText(GetLastError()) + ")");
      return;
    }
    DWORD result = SetPrinterDataW(handle, const_cast<LPWSTR>(name.c_str()), entry.type,
                                   reinterpret_cast<LPBYTE>(const_cast<char*>(entry.bytes.data())),
                                   static_cast<DWORD>(entry.bytes.size()));
    ClosePrinter(handle);
    if (result != ERROR_SUCCESS) report.refused.push_back(label + ": SetPrinterDataW fails (" + ErrorText(result) + ")");
  }

  void SetRegistryValue(const std::wstring& keyPath, const std::wstring& name, const RegistryEntry& entry,
                        const std::string& label) {
    // The keys that this install creates, top first, so that the next
    // install can take them away again.
    for (size_t at = keyPath.find(L'\\'); ; at = keyPath.find(L'\\', at + 1)) {
      std::wstring prefix = at == std::wstring::npos ? keyPath : keyPath.substr(0, at);
      if (!KeyExists(HKEY_LOCAL_MACHINE, prefix)) {
        manifest.keys.push_back(prefix);
        break;
      }
      if (at == std::wstring::npos) break;
    }
    Key key;
    LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key.handle, nullptr);
    if (result == ERROR_SUCCESS)
      result = RegSetValueExW(key.handle, name.c_str(), 0, entry.type, reinterpret_cast<const BYTE*>(entry.bytes.data()),
                              static_cast<DWORD>(entry.bytes.size()));
    if (result != ERROR_SUCCESS) {
      report.refused.push_back(label + ": the value cannot be written (" + ErrorText(static_cast<DWORD>(result)) + ")");
      return;
    }
    manifest.values.emplace_back(keyPath, name);
  }

  void InstallComponent() {
    json classes = machine.value("comClasses", json::array());
    bool listed = classes.is_array() && std::find(classes.begin(), classes.end(), kComponentClassName) != classes.end();
    if (!listed || options.component.empty()) return;
    std::wstring target = std::wstring(kComponentFolder) + L"\\" + options.component.filename().wstring();
    if (!PlaceFile(options.component, target)) {
      report.refused.push_back("comClasses: the component " + options.component.string() + " cannot be placed");
      return;
    }
    std::wstring classPath = ComponentClassKey();
    std::wstring server = classPath + L"\\InprocServer32";
    std::wstring className = platform::FromUtf8(kComponentClassName);
    Key classKey, serverKey;
    bool registered =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, classPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &classKey.handle,
                        nullptr) == ERROR_SUCCESS &&
        RegSetValueExW(classKey.handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(className.c_str()),
                       static_cast<DWORD>((className.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
        RegCreateKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &serverKey.handle,
                        nullptr) == ERROR_SUCCESS &&
        RegSetValueExW(serverKey.handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(target.c_str()),
                       static_cast<DWORD>((target.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
        RegSetValueExW(serverKey.handle, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"Apartment"),
                       static_cast<DWORD>(sizeof(L"Apartment"))) == ERROR_SUCCESS;
    if (!registered) {
      report.refused.push_back("comClasses: SectionCommandComponent cannot be registered");
      return;
    }
    report.componentRecord = std::wstring(kComponentFolder) + L"\\section-commands.txt";
  }

  void PlaceProgram() {
    std::wstring modulePath = platform::FromUtf8(Member(machine, "modulePath"));
    if (modulePath.empty() || options.program.empty()) return;
    if (!Place(options.program, modulePath)) return;
    report.programPath = modulePath;
    for (const fs::path& beside : options.besideProgram) {
      std::wstring place = FolderOf(modulePath) + L"\\" + beside.filename().wstring();
      if (Place(beside, place)) report.besidePaths.push_back(place);
    }
  }

  bool Place(const fs::path& program, const std::wstring& place) {
    if (!PlaceFile(program, place)) {
      report.refused.push_back("modulePath " + platform::ToUtf8(place) + ": the program cannot be placed there");
      return false;
    }
    manifest.files.push_back(place);
    return true;
  }

  void Note() {
    for (const char* member : {"account", "administrators", "platformVersion", "wow64", "fileVersions",
                               "consoleSession", "processSession", "sessions", "startupInfo", "commonAppData",
                               "systemDirectory", "windowsDirectory", "currentDirectory"})
      if (machine.contains(member)) report.notes.push_back(std::string(member) + ": the platform's own here");
  }

  fs::path folder;
  InstallOptions options;
  json machine = json::object();
  json registry = json::object();
  InstallReport report;
  Manifest manifest;
  std::set<std::wstring> installed;  // lower-case printer names
  std::vector<std::string> installedOrder;
  std::vector<std::wstring> staged;
};

}  // namespace

InstallReport InstallMachine(const std::filesystem::path& machineFolder, const InstallOptions& options) {
  return Installer(machineFolder, options).Run();
}

}  // namespace machine_fixture

namespace machine_fixture {

bool ForEachFileBelow(const std::wstring& given, const std::function<void(const std::wstring&, bool)>& each) {
  // Whole, so that the "\\?\" form can be had: a folder may be given
  // relative, or as a host path ("/work/machine", Z: under Wine).
  std::wstring folder = given;
  if (given.rfind(L"\\\\?\\", 0) != 0) {
    wchar_t whole[32768];
    DWORD length = GetFullPathNameW(given.c_str(), 32768, whole, nullptr);
    if (length > 0 && length < 32768) folder = whole;
  }
  bool whole = true;
  std::vector<std::wstring> pending{std::wstring()};
  while (!pending.empty()) {
    std::wstring relative = pending.back();
    pending.pop_back();
    std::wstring here = folder + (relative.empty() ? L"" : L"\\" + relative);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((AnyLength(here) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      whole = whole && GetLastError() == ERROR_FILE_NOT_FOUND;
      continue;
    }
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = relative.empty() ? name : relative + L"\\" + name;
      bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      each(path, isFolder);
      if (isFolder) pending.push_back(path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  return whole;
}

void RemoveTree(const std::wstring& folder) {
  std::vector<std::pair<std::wstring, bool>> entries;
  ForEachFileBelow(folder, [&](const std::wstring& relative, bool isFolder) {
    entries.emplace_back(folder + L"\\" + relative, isFolder);
  });
  // What a folder holds goes before the folder.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (entry->second) RemoveDirectoryW(AnyLength(entry->first).c_str());
    else DeleteFileW(AnyLength(entry->first).c_str());
  }
  RemoveDirectoryW(AnyLength(folder).c_str());
}

}  // namespace machine_fixture
