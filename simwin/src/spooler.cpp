// The print spooler: printers and drivers from machine.json, printer data
// values in the registry.
#include "registry_store.h"

#include <cstring>
#include <unordered_map>

using namespace simwin::detail;

namespace {

constexpr const char16_t* kEnvironment = u"Windows x64";
constexpr const char16_t* kPrinterDataKeyHead = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
constexpr const char16_t* kPrinterDataKeyTail = u"\\PrinterDriverData";
constexpr ACCESS_MASK kAdministerRights = PRINTER_ACCESS_ADMINISTER | STANDARD_RIGHTS_REQUIRED;

struct Printer {
  std::u16string name, driver, port, comment, location;
};

struct Driver {
  std::u16string name, environment, driverPath, dataFile, configFile, helpFile, monitorName, defaultDataType;
  std::vector<std::u16string> dependentFiles;
  DWORD version = 3;
};

// The machine's printers and drivers, indexed by lower-case name once per
// machine so that a lookup costs the same for ten printers as for a
// thousand.
struct SpoolerModel {
  std::vector<Printer> printers;
  std::unordered_map<std::u16string, size_t> printerIndex;
  std::vector<Driver> drivers;
  std::unordered_map<std::u16string, size_t> driverIndex;

  const Printer* FindPrinter(std::u16string_view name) const {
    auto found = printerIndex.find(ToLowerAscii(name));
    return found == printerIndex.end() ? nullptr : &printers[found->second];
  }
  const Driver* FindDriver(std::u16string_view name) const {
    auto found = driverIndex.find(ToLowerAscii(name));
    return found == driverIndex.end() ? nullptr : &drivers[found->second];
  }
};

std::u16string Member(const nlohmann::json& object, const char* key, const char16_t* fallback = u"") {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? FromUtf8(found->get<std::string>()) : std::u16string(fallback);
}

std::shared_ptr<const SpoolerModel> BuildModel() {
  auto model = std::make_shared<SpoolerModel>();
  nlohmann::json drivers = ConfigValue("drivers");
  if (!drivers.is_null() && !drivers.is_array()) ReportMachineProblem("machine.json", "\"drivers\" is not a list, so there are no drivers");
  if (drivers.is_array()) {
    for (const auto& entry : drivers) {
      if (!entry.is_object()) {
        ReportMachineProblem("machine.json", "a driver entry is not an object, so it is ignored: " + entry.dump());
        continue;
      }
      Driver driver;
      driver.name = Member(entry, "name");
      if (driver.name.empty()) {
        ReportMachineProblem("machine.json", "a driver without a name is ignored: " + entry.dump());
        continue;
      }
      if (model->driverIndex.count(ToLowerAscii(driver.name))) {
        ReportMachineProblem("machine.json", "driver '" + ToUtf8(driver.name) +
                                                 "' is listed twice; only the first entry is installed");
        continue;
      }
      driver.environment = Member(entry, "environment", kEnvironment);
      driver.driverPath = Member(entry, "driverPath");
      driver.dataFile = Member(entry, "dataFile");
      driver.configFile = Member(entry, "configFile");
      driver.helpFile = Member(entry, "helpFile");
      driver.monitorName = Member(entry, "monitorName");
      driver.defaultDataType = Member(entry, "defaultDataType");
      auto files = entry.find("dependentFiles");
      if (files != entry.end() && files->is_array())
        for (const auto& file : *files)
          if (file.is_string() && !file.get<std::string>().empty())
            driver.dependentFiles.push_back(FromUtf8(file.get<std::string>()));
      auto version = entry.find("version");
      if (version != entry.end() && version->is_number_unsigned()) driver.version = version->get<DWORD>();
      model->driverIndex[ToLowerAscii(driver.name)] = model->drivers.size();
      model->drivers.push_back(std::move(driver));
    }
  }
  nlohmann::json printers = ConfigValue("printers");
  if (!printers.is_null() && !printers.is_array()) ReportMachineProblem("machine.json", "\"printers\" is not a list, so there are no printers");
  if (printers.is_array()) {
    for (const auto& entry : printers) {
      if (!entry.is_object()) {
        ReportMachineProblem("machine.json", "a printer entry is not an object, so it is ignored: " + entry.dump());
        continue;
      }
      Printer printer;
      printer.name = Member(entry, "name");
      std::string label = "printer '" + ToUtf8(printer.name) + "'";
      // The platform's printer names are never empty, hold neither ',' nor
      // '\' (the spooler's own separators: "\\server\printer",
      // "name,driver,port") and are unique whatever their letter case; the
      // spooler refuses to add any other (ERROR_INVALID_PRINTER_NAME,
      // ERROR_PRINTER_ALREADY_EXISTS).
      if (printer.name.empty()) {
        ReportMachineProblem("machine.json", "a printer without a name is not installed: " + entry.dump());
        continue;
      }
      if (printer.name.find_first_of(u",\\") != std::u16string::npos) {
        ReportMachineProblem("machine.json", label + " is not installed: a printer name holds neither ',' nor '\\'");
        continue;
      }
      if (model->printerIndex.count(ToLowerAscii(printer.name))) {
        ReportMachineProblem("machine.json", label + " is not installed: a printer of that name is listed before it");
        continue;
      }
      printer.driver = Member(entry, "driver");
      printer.port = Member(entry, "port", u"LPT1:");
      printer.comment = Member(entry, "comment");
      printer.location = Member(entry, "location");
      // Kept, so that tests can reach the driver queries' failure, but the
      // platform's spooler adds no printer on a driver that it does not
      // have (ERROR_UNKNOWN_PRINTER_DRIVER).
      if (!model->FindDriver(printer.driver))
        ReportMachineProblem("machine.json", label + " uses driver '" + ToUtf8(printer.driver) +
                                                 "', which is not listed: its driver queries fail");
      model->printerIndex[ToLowerAscii(printer.name)] = model->printers.size();
      model->printers.push_back(std::move(printer));
    }
  }
  return model;
}

std::shared_ptr<const SpoolerModel> CurrentModel() {
  static std::mutex mutex;
  static const Machine* builtFor = nullptr;
  static std::shared_ptr<const SpoolerModel> model;
  const Machine* machine = &CurrentMachine();
  std::lock_guard lock(mutex);
  if (!model || builtFor != machine) {
    model = BuildModel();
    builtFor = machine;
  }
  return model;
}

struct OpenPrinter : HandleObject {
  std::shared_ptr<const SpoolerModel> model;
  const Printer* printer = nullptr;
  ACCESS_MASK access = 0;
};

// Lays out records at the start of a buffer and their strings behind them.
class RecordLayout {
 public:
  // Counting pass: no buffer.
  RecordLayout(size_t recordBytes) : offset(recordBytes) {}
  RecordLayout(LPBYTE buffer, size_t recordBytes) : base(buffer), offset(recordBytes) {}

  LPWSTR Text(std::u16string_view text) { return Place(text, 1); }
  // A list: each entry terminated, then one more terminator; null when empty.
  LPWSTR List(const std::vector<std::u16string>& entries) {
    if (entries.empty()) return nullptr;
    std::u16string joined;
    for (const auto& entry : entries) joined.append(entry).push_back(u'\0');
    return Place(joined, 1);
  }
  size_t Size() const { return offset; }

 private:
  LPWSTR Place(std::u16string_view text, size_t terminators) {
    size_t bytes = (text.size() + terminators) * sizeof(WCHAR);
    LPWSTR place = nullptr;
    if (base) {
      place = reinterpret_cast<LPWSTR>(base + offset);
      std::memcpy(place, text.data(), text.size() * sizeof(WCHAR));
      std::memset(place + text.size(), 0, terminators * sizeof(WCHAR));
    }
    offset += bytes;
    return place;
  }

  LPBYTE base = nullptr;
  size_t offset;
};

void FillPrinterInfo(const Printer& printer, PRINTER_INFO_2W& info, RecordLayout& layout) {
  std::memset(&info, 0, sizeof info);
  info.pServerName = nullptr;  // a local printer
  info.pPrinterName = layout.Text(printer.name);
  info.pShareName = layout.Text(u"");
  info.pPortName = layout.Text(printer.port);
  info.pDriverName = layout.Text(printer.driver);
  info.pComment = layout.Text(printer.comment);
  info.pLocation = layout.Text(printer.location);
  info.pDevMode = nullptr;
  info.pSepFile = layout.Text(u"");
  info.pPrintProcessor = layout.Text(u"winprint");
  info.pDatatype = layout.Text(u"RAW");
  info.pParameters = layout.Text(u"");
  info.pSecurityDescriptor = nullptr;
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED;
  info.Priority = 1;
  info.DefaultPriority = 0;
}

// Sizes a result, reports ERROR_INSUFFICIENT_BUFFER when it does not fit,
// and fills it when it does. `fill` runs once without a buffer to count.
template <typename Fill>
BOOL DeliverRecords(LPBYTE buffer, DWORD bufferSize, LPDWORD needed, size_t recordBytes, Fill fill) {
  RecordLayout counting(recordBytes);
  fill(nullptr, counting);
  if (counting.Size() > 0xFFFFFFFFu) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  *needed = static_cast<DWORD>(counting.Size());
  if (bufferSize < counting.Size() || (!buffer && counting.Size() > 0)) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  if (!buffer) return TRUE;
  std::memset(buffer, 0, counting.Size());
  RecordLayout layout(buffer, recordBytes);
  fill(buffer, layout);
  return TRUE;
}

std::shared_ptr<OpenPrinter> LookupPrinter(HANDLE handle) {
  auto open = Lookup<OpenPrinter>(handle, Resource::PrinterHandle);
  return open && open->printer ? open : nullptr;
}

std::u16string PrinterDataKey(const Printer& printer) {
  return std::u16string(kPrinterDataKeyHead) + printer.name + kPrinterDataKeyTail;
}

// The registry key of one of a printer's data keys ("" the printer's own),
// or nullopt for a key name that is no path.
std::optional<std::u16string> PrinterKeyPath(const Printer& printer, LPCWSTR keyName) {
  std::u16string path = std::u16string(kPrinterDataKeyHead) + printer.name;
  std::u16string_view name = Terminated(keyName);
  if (name.empty()) return path;
  auto relative = NormaliseKeyPath(name);
  if (!relative) return std::nullopt;
  return JoinKeyPath(path, *relative);
}

// The registry key of one of an open printer's data keys: 0, or the
// spooler's error for the handle or the key name.
DWORD OpenPrinterKeyPath(HANDLE printer, LPCWSTR keyName, std::u16string& path) {
  auto open = LookupPrinter(printer);
  if (!open) return ERROR_INVALID_HANDLE;
  auto found = PrinterKeyPath(*open->printer, keyName);
  if (!found) return ERROR_INVALID_PARAMETER;
  path = *found;
  return ERROR_SUCCESS;
}

// A registry value into a caller's buffer, as the spooler's data queries
// hand it over.
DWORD DeliverValue(const RegistryValue& value, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
  if (type) *type = value.type;
  DWORD length = static_cast<DWORD>(value.bytes.size());
  *needed = length;
  if (!data || size < length) return length == 0 ? ERROR_SUCCESS : ERROR_MORE_DATA;
  if (length) std::memcpy(data, value.bytes.data(), length);
  return ERROR_SUCCESS;
}

}  // namespace

BOOL WINAPI EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE printerEnum, DWORD bufferSize, LPDWORD needed,
                          LPDWORD returned) {
  if (!needed || !returned) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (ShouldFail("EnumPrintersW")) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  if (level != 2) return Fail(ERROR_INVALID_LEVEL, FALSE);
  if (name && name[0]) return Fail(ERROR_INVALID_NAME, FALSE);
  *returned = 0;
  auto model = CurrentModel();
  // Connections to other machines' printers: this machine has none.
  size_t count = (flags & PRINTER_ENUM_LOCAL) ? model->printers.size() : 0;
  BOOL result = DeliverRecords(printerEnum, bufferSize, needed, count * sizeof(PRINTER_INFO_2W),
                               [&](LPBYTE buffer, RecordLayout& layout) {
                                 auto* records = reinterpret_cast<PRINTER_INFO_2W*>(buffer);
                                 PRINTER_INFO_2W scratch;
                                 for (size_t i = 0; i < count; ++i)
                                   FillPrinterInfo(model->printers[i], records ? records[i] : scratch, layout);
                               });
  if (result) *returned = static_cast<DWORD>(count);
  return result;
}

BOOL WINAPI OpenPrinterW(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
  if (!printer) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (ShouldFail("OpenPrinterW")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  auto model = CurrentModel();
  const Printer* found = printerName ? model->FindPrinter(printerName) : nullptr;
  if (!found) return Fail(ERROR_INVALID_PRINTER_NAME, FALSE);
  ACCESS_MASK access = defaults && defaults->DesiredAccess ? defaults->DesiredAccess : PRINTER_ACCESS_USE;
  if ((access & kAdministerRights) && !AccountIsAdministrator()) return Fail(ERROR_ACCESS_DENIED, FALSE);
  auto open = std::make_shared<OpenPrinter>();
  open->model = model;
  open->printer = found;
  open->access = access;
  *printer = NewHandle(Resource::PrinterHandle, open);
  return TRUE;
}

BOOL WINAPI ClosePrinter(HANDLE printer) {
  return CloseHandleOfKind(printer, Resource::PrinterHandle) ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
}

BOOL WINAPI GetPrinterW(HANDLE printer, DWORD level, LPBYTE printerInfo, DWORD bufferSize, LPDWORD needed) {
  if (!needed) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (ShouldFail("GetPrinterW")) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  auto open = LookupPrinter(printer);
  if (!open) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (level != 2) return Fail(ERROR_INVALID_LEVEL, FALSE);
  return DeliverRecords(
      printerInfo, bufferSize, needed, sizeof(PRINTER_INFO_2W), [&](LPBYTE buffer, RecordLayout& layout) {
        PRINTER_INFO_2W scratch;
        FillPrinterInfo(*open->printer, buffer ? *reinterpret_cast<PRINTER_INFO_2W*>(buffer) : scratch, layout);
      });
}

BOOL WINAPI GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, LPBYTE driverInfo, DWORD bufferSize,
                              LPDWORD needed) {
  if (!needed) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (ShouldFail("GetPrinterDriverW")) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  auto open = LookupPrinter(printer);
  if (!open) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (level != 2 && level != 3) return Fail(ERROR_INVALID_LEVEL, FALSE);
  const Driver* driver = open->model->FindDriver(open->printer->driver);
  if (!driver || (environment && !EqualsNoCase(environment, driver->environment)))
    return Fail(ERROR_UNKNOWN_PRINTER_DRIVER, FALSE);
  // Both levels start with the same members; level 3 adds four.
  size_t recordBytes = level == 2 ? sizeof(DRIVER_INFO_2W) : sizeof(DRIVER_INFO_3W);
  return DeliverRecords(driverInfo, bufferSize, needed, recordBytes, [&](LPBYTE buffer, RecordLayout& layout) {
    DRIVER_INFO_3W scratch;
    DRIVER_INFO_3W info{};
    info.cVersion = driver->version;
    info.pName = layout.Text(driver->name);
    info.pEnvironment = layout.Text(driver->environment);
    info.pDriverPath = layout.Text(driver->driverPath);
    info.pDataFile = layout.Text(driver->dataFile);
    info.pConfigFile = layout.Text(driver->configFile);
    if (level == 3) {
      info.pHelpFile = layout.Text(driver->helpFile);
      info.pDependentFiles = layout.List(driver->dependentFiles);
      info.pMonitorName = layout.Text(driver->monitorName);
      info.pDefaultDataType = layout.Text(driver->defaultDataType);
    }
    std::memcpy(buffer ? buffer : reinterpret_cast<LPBYTE>(&scratch), &info, recordBytes);
  });
}

DWORD WINAPI GetPrinterDataW(HANDLE printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
  if (!needed || !valueName) return ERROR_INVALID_PARAMETER;
  if (ShouldFail("GetPrinterDataW")) return ERROR_NOT_ENOUGH_MEMORY;
  auto open = LookupPrinter(printer);
  if (!open) return ERROR_INVALID_HANDLE;
  auto registry = LoadRegistry();
  const RegistryValue* value =
      registry ? registry->FindValue(ToLowerAscii(PrinterDataKey(*open->printer)), valueName) : nullptr;
  if (!value) return ERROR_FILE_NOT_FOUND;
  return DeliverValue(*value, type, data, size, needed);
}

DWORD WINAPI GetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, LPDWORD type, LPBYTE data,
                               DWORD size, LPDWORD needed) {
  if (!needed || !valueName || !keyName || !keyName[0]) return ERROR_INVALID_PARAMETER;
  if (ShouldFail("GetPrinterDataExW")) return ERROR_NOT_ENOUGH_MEMORY;
  std::u16string path;
  if (DWORD error = OpenPrinterKeyPath(printer, keyName, path)) return error;
  auto registry = LoadRegistry();
  const RegistryValue* value = registry ? registry->FindValue(ToLowerAscii(path), valueName) : nullptr;
  if (!value) return ERROR_FILE_NOT_FOUND;
  return DeliverValue(*value, type, data, size, needed);
}

DWORD WINAPI EnumPrinterKeyW(HANDLE printer, LPCWSTR keyName, LPWSTR subkeys, DWORD size, LPDWORD needed) {
  if (!needed || !keyName) return ERROR_INVALID_PARAMETER;
  if (ShouldFail("EnumPrinterKeyW")) return ERROR_NOT_ENOUGH_MEMORY;
  std::u16string path;
  if (DWORD error = OpenPrinterKeyPath(printer, keyName, path)) return error;
  auto registry = LoadRegistry();
  std::u16string lower = ToLowerAscii(path);
  if (keyName[0] && (!registry || !registry->KeyExists(lower))) return ERROR_FILE_NOT_FOUND;
  std::u16string list;
  if (registry)
    for (const std::u16string& name : registry->SubKeyNames(lower)) list.append(name).push_back(u'\0');
  // The names, each terminated, and one terminator more.
  list.push_back(u'\0');
  if (list.size() == 1) list.push_back(u'\0');
  DWORD bytes = static_cast<DWORD>(list.size() * sizeof(WCHAR));
  *needed = bytes;
  if (!subkeys || size < bytes) return ERROR_MORE_DATA;
  std::memcpy(subkeys, list.data(), bytes);
  return ERROR_SUCCESS;
}

DWORD WINAPI SetPrinterDataW(HANDLE printer, LPWSTR valueName, DWORD type, LPBYTE data, DWORD byteCount) {
  if (!valueName || (!data && byteCount)) return ERROR_INVALID_PARAMETER;
  if (ShouldFail("SetPrinterDataW")) return ERROR_ACCESS_DENIED;
  auto open = LookupPrinter(printer);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!(open->access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
  std::u16string keyPath = PrinterDataKey(*open->printer);
  std::u16string lowerKey = ToLowerAscii(keyPath);
  RegistryValue value;
  value.name = valueName;
  value.type = type;
  if (byteCount) value.bytes.assign(reinterpret_cast<const char*>(data), byteCount);
  return ChangeRegistry([&](RegistryData& current, bool& changed) -> DWORD {
    current.SetValue(lowerKey, keyPath, value);
    changed = true;
    return ERROR_SUCCESS;
  });
}
