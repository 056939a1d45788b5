// The Windows target (under Wine): the description is installed into the
// test's own prefix through the platform's spooler, registry and COM
// registration (machine_install), and the shipped agent.exe runs from the
// machine's module path.
#include "scenario_target.h"

#include "child_process.h"
#include "platform/text.h"
#include "machine_install.h"

#include <windows.h>

#include <fstream>
#include <sstream>

namespace scenario {
namespace {

namespace fs = std::filesystem;

class WineTarget final : public Target {
 public:
  WineTarget() {
    wchar_t temporary[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temporary);
    folder = fs::path(temporary) / ("pa-scenario-" + std::to_string(GetCurrentProcessId()));
  }
  ~WineTarget() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  const char* Name() const override { return "wine"; }

  void Install(const MachineDescription& description) override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    description.WriteFolder(folder, PA_TOOL_RECORDER_EXE);
    machine_fixture::InstallOptions options;
    options.component = PA_COMPONENT_DLL;
    options.program = PA_AGENT_EXE;
    report = machine_fixture::InstallMachine(folder, options);
    ClearRecords();
  }

  std::vector<std::string> Refusals() override { return report.refused; }

  int RunAgent(const std::vector<std::string>& arguments) override {
    if (report.programPath.empty()) return -1;
    return RunOnMachine(platform::ToUtf8(report.programPath), arguments);
  }

  int RunOnMachine(const std::string& program, const std::vector<std::string>& arguments) override {
    return testing_support::RunProgram(program, arguments);
  }

  std::optional<std::string> ReadFile(const std::string& windowsPath) override {
    std::ifstream in(fs::path(platform::FromUtf8(windowsPath)), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void RemoveFile(const std::string& windowsPath) override { DeleteFileW(platform::FromUtf8(windowsPath).c_str()); }

  // The platform's change notification on the file's folder: woken when a
  // name appears there, never on a timer.
  bool AwaitFile(const std::string& windowsPath, std::chrono::milliseconds limit) override {
    fs::path path(platform::FromUtf8(windowsPath));
    HANDLE change = FindFirstChangeNotificationW(path.parent_path().wstring().c_str(), FALSE,
                                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (change == INVALID_HANDLE_VALUE) return fs::exists(path);
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = false;
    while (!(found = fs::exists(path))) {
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

  void ClearRecords() override {
    if (!report.componentRecord.empty()) DeleteFileW(report.componentRecord.c_str());
    if (ReadFile(kLogPath)) std::ofstream(fs::path(platform::FromUtf8(kLogPath)), std::ios::trunc);
  }

 private:
  fs::path folder;
  machine_fixture::InstallReport report;
};

}  // namespace

std::unique_ptr<Target> Target::ForThisBuild() { return std::make_unique<WineTarget>(); }

}  // namespace scenario
