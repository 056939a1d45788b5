// The Windows target (under Wine): the description is installed into the
// test's own prefix through the platform's spooler, registry and COM
// registration (machine_install), and the shipped agent.exe runs from the
// machine's module path, agent-check.exe from beside it.
#include "scenario_target.h"

#include "child_process.h"
#include "platform/text.h"
#include "machine_install.h"

#include <windows.h>
#include <winspool.h>

#include <fstream>
#include <sstream>

namespace scenario {
namespace {

namespace fs = std::filesystem;

std::string Hex(const BYTE* bytes, DWORD size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (DWORD i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Every value that SetPrinterDataW stored for a printer: the spooler keeps
// them under the printer's "PrinterDriverData" key, where
// EnumPrinterDataExW lists them (Wine's EnumPrinterDataW lists none).
void AppendPrinterData(std::string& state, const std::wstring& printer) {
  std::string label = "printer " + platform::ToUtf8(printer);
  HANDLE handle = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &handle, nullptr)) {
    state += label + ": cannot be opened (error " + std::to_string(GetLastError()) + ")\n";
    return;
  }
  DWORD needed = 0, count = 0;
  DWORD result = EnumPrinterDataExW(handle, L"PrinterDriverData", nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed + sizeof(PRINTER_ENUM_VALUESW));
  if (result == ERROR_MORE_DATA)
    result = EnumPrinterDataExW(handle, L"PrinterDriverData", buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
                                &count);
  ClosePrinter(handle);
  if (result != ERROR_SUCCESS) {
    state += label + ": the values cannot be listed (error " + std::to_string(result) + ")\n";
    return;
  }
  const auto* values = reinterpret_cast<const PRINTER_ENUM_VALUESW*>(buffer.data());
  for (DWORD i = 0; i < count; ++i)
    state += label + " value " + platform::ToUtf8(values[i].pValueName) + " type " + std::to_string(values[i].dwType) +
             ": " + Hex(values[i].pData, values[i].cbData) + "\n";
}

// A registry key with its values and subkeys, depth first.
void AppendKey(std::string& state, HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  state += "key " + platform::ToUtf8(path) + "\n";
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD nameLength = 16384, type = 0, size = 0;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size + 1);
    nameLength = 16384;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    state += "  value " + platform::ToUtf8(name) + " type " + std::to_string(type) + ": " + Hex(data.data(), size) + "\n";
  }
  std::vector<std::wstring> subkeys;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(name);
  }
  RegCloseKey(key);
  for (const std::wstring& subkey : subkeys) AppendKey(state, root, path + L"\\" + subkey);
}

class WineTarget final : public Target {
 public:
  WineTarget() {
    wchar_t temporary[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temporary);
    // In the form that takes any length: a description may hold files whose
    // paths are longer than MAX_PATH, here and in the prefix.
    folder = fs::path(std::wstring(L"\\\\?\\") + temporary) / ("pa-scenario-" + std::to_string(GetCurrentProcessId()));
  }
  ~WineTarget() override { machine_fixture::RemoveTree(folder.wstring()); }

  const char* Name() const override { return "wine"; }

  void Install(const MachineDescription& description) override {
    machine_fixture::RemoveTree(folder.wstring());
    description.WriteFolder(folder, PA_TOOL_RECORDER_EXE);
    machine_fixture::InstallOptions options;
    options.component = PA_COMPONENT_DLL;
    options.program = PA_AGENT_EXE;
    options.besideProgram = {PA_CHECK_EXE};
    report = machine_fixture::InstallMachine(folder, options);
    ClearRecords();
  }

  std::vector<std::string> Refusals() override { return report.refused; }

  int RunAgent(const std::vector<std::string>& arguments) override {
    if (report.programPath.empty()) return -1;
    return testing_support::RunProgram(platform::ToUtf8(report.programPath), arguments);
  }

  testing_support::ProgramOutput RunCheck(const std::vector<std::string>& arguments) override {
    if (report.besidePaths.empty()) return {};
    return testing_support::RunProgramForOutput(platform::ToUtf8(report.besidePaths[0]), arguments);
  }

  bool FailCalls(const std::string& calls) override { return calls.empty(); }

  // The agent runs in this program's current folder, which it inherits.
  std::string AgentFolder() override {
    wchar_t path[MAX_PATH * 2];
    DWORD length = GetCurrentDirectoryW(MAX_PATH * 2, path);
    return platform::ToUtf8(std::wstring(path, length));
  }

  // Shared for deleting too: a program that has just moved the file into
  // place may still hold it open for deletion (as a rename does), and a
  // reader that refuses to share that would find no file. A record of the
  // tests' tool is moved into place under the lock beside it, which Wine
  // refuses while a reader holds the file: the read holds that lock,
  // shared, so that the tool's move waits for it (tool_recorder.cpp).
  std::optional<std::string> ReadFile(const std::string& windowsPath) override {
    const std::wstring path = platform::FromUtf8(windowsPath);
    HANDLE lock = CreateFileW((path + L".lock").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED whole{};
    if (lock != INVALID_HANDLE_VALUE && !LockFileEx(lock, 0, 0, 1, 0, &whole)) {
      CloseHandle(lock);
      lock = INVALID_HANDLE_VALUE;
    }
    std::optional<std::string> text = ReadWhole(path);
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    return text;
  }

  static std::optional<std::string> ReadWhole(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    char buffer[65536];
    DWORD read = 0;
    bool complete = true;
    while ((complete = ::ReadFile(file, buffer, sizeof buffer, &read, nullptr)) && read > 0) text.append(buffer, read);
    CloseHandle(file);
    if (!complete) return std::nullopt;
    return text;
  }

  void RemoveFile(const std::string& windowsPath) override { DeleteFileW(platform::FromUtf8(windowsPath).c_str()); }

  // The platform's change notification on the file's folder: woken when a
  // name appears there, never on a timer.
  bool AwaitFile(const std::string& windowsPath, std::chrono::milliseconds limit, const FileReady& ready) override {
    fs::path path(platform::FromUtf8(windowsPath));
    auto there = [&] {
      if (!fs::exists(path)) return false;
      if (!ready) return true;
      std::optional<std::string> bytes = ReadFile(windowsPath);
      return bytes && ready(*bytes);
    };
    HANDLE change = FindFirstChangeNotificationW(path.parent_path().wstring().c_str(), FALSE,
                                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (change == INVALID_HANDLE_VALUE) return there();
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = false;
    while (!(found = there())) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (WaitForSingleObject(change, static_cast<DWORD>(left.count())) == WAIT_OBJECT_0) FindNextChangeNotification(change);
    }
    FindCloseChangeNotification(change);
    return found;
  }

  ComponentRecord Component() override {
    ComponentRecord record;
    if (report.componentRecord.empty()) return record;
    std::stringstream text(ReadFile(platform::ToUtf8(report.componentRecord)).value_or(""));
    std::string line;
    while (std::getline(text, line)) {
      if (line.rfind("created ", 0) == 0) ++record.created;
      else if (line.rfind("released ", 0) == 0) ++record.released;
      else if (line.rfind("command ", 0) == 0) {
        // "command N TEXT"
        size_t text = line.find(' ', 8);
        record.commands.push_back(text == std::string::npos ? std::string() : line.substr(text + 1));
      }
    }
    record.live = record.created - record.released;
    return record;
  }

  std::optional<long> ResourcesHeldAtExit() override { return std::nullopt; }
  std::optional<std::vector<std::string>> StartedCommandLines() override { return std::nullopt; }

  std::string RegistryState() override {
    std::string state;
    for (const std::string& printer : Printers()) AppendPrinterData(state, platform::FromUtf8(printer));
    AppendKey(state, HKEY_LOCAL_MACHINE, L"SOFTWARE\\PrintAgent");
    return state;
  }

  void ClearRecords() override {
    if (!report.componentRecord.empty()) DeleteFileW(report.componentRecord.c_str());
    // Emptied, never made: a log file that is there is what switches the
    // agent's log on.
    fs::path log(platform::FromUtf8(kLogPath));
    if (std::ifstream(log)) std::ofstream(log, std::ios::trunc);
  }

 private:
  fs::path folder;
  machine_fixture::InstallReport report;
};

}  // namespace

std::unique_ptr<Target> Target::ForThisBuild() { return std::make_unique<WineTarget>(); }

}  // namespace scenario
