// Shared by the launch tests: a machine with a console user, two printers on
// one driver, its driver data file and tool configuration file, and small
// programs (shell scripts) that record how they were started.
#pragma once

#include "log_capture.h"
#include "temp_machine.h"

#include <simwin/control.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace launch_testing {

inline constexpr const char* kDriverFolder = "C:\\Windows\\System32\\spool\\drivers\\x64\\3";
inline constexpr const char* kDataFile = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\exlaser.ini";
inline constexpr const char* kToolConfig = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\tools\\exlaser-tools.ini";
inline constexpr const char* kToolPath = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Status Monitor\\statusmon.exe";
inline constexpr const char* kToolRecord = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Status Monitor\\record";
inline constexpr const char* kPrinterDataKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";

inline nlohmann::json PrinterMachine() {
  return {{"consoleSession", 1},
          {"sessions",
           {{{"id", 1},
             {"user", "alice"},
             {"environment", {{"USERNAME", "alice"}, {"USERPROFILE", "C:\\Users\\alice"}}}},
            {{"id", 2}}}},
          {"drivers",
           {{{"name", "Example Laser Driver"},
             {"driverPath", std::string(kDriverFolder) + "\\exlaser.dll"},
             {"dataFile", "EXLASER.INI"}}}},
          {"printers",
           {{{"name", "Office Laser"}, {"driver", "Example Laser Driver"}},
            {{"name", "Lobby Laser"}, {"driver", "Example Laser Driver"}}}},
          {"comClasses", {"SectionCommandComponent"}}};
}

// The printers' key values, as registry.json holds printer data values.
inline void WritePrinterKeys(const testing_support::TempMachine& machine,
                             const std::vector<std::pair<std::string, std::string>>& keys) {
  nlohmann::json registry = nlohmann::json::object();
  for (const auto& [printer, key] : keys)
    registry[std::string(kPrinterDataKey) + printer + "\\PrinterDriverData"] = {
        {"AgentKey", {{"type", 1}, {"text", key}}}};
  std::ofstream(machine.Folder() / "registry.json") << registry.dump(2);
}

inline void WriteScript(const testing_support::TempMachine& machine, const std::string& windowsPath,
                        const std::string& body) {
  machine.WriteFile(windowsPath, "#!/bin/sh\n" + body);
  std::filesystem::permissions(machine.Host(windowsPath), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
}

// A program that writes its arguments, one a line, and the USERNAME it sees
// into `recordPath` (a Windows path of the machine), then ends.
inline void WriteRecorder(const testing_support::TempMachine& machine, const std::string& windowsPath,
                          const std::string& recordPath) {
  std::string record = machine.Host(recordPath).string();
  WriteScript(machine, windowsPath,
              "{ for a in \"$@\"; do printf 'argument: %s\\n' \"$a\"; done\n"
              "  printf 'USERNAME: %s\\n' \"$USERNAME\"; } > '" + record + ".partial'\n"
              "mv '" + record + ".partial' '" + record + "'\n");
}

inline std::string ReadHost(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool AwaitFile(const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The log's entries without their prefixes.
inline std::vector<std::string> LogEntries(const testing_support::TempMachine& machine) {
  return testing_support::LogEntriesOf(machine.LogText());
}

inline bool HasEntry(const std::vector<std::string>& entries, const std::string& entry) {
  for (const std::string& each : entries)
    if (each == entry) return true;
  return false;
}

inline bool HasEntryStartingWith(const std::vector<std::string>& entries, const std::string& start) {
  for (const std::string& each : entries)
    if (each.rfind(start, 0) == 0) return true;
  return false;
}

inline std::vector<nlohmann::json> EventsNamed(const testing_support::TempMachine& machine, const std::string& name) {
  std::vector<nlohmann::json> events;
  for (const nlohmann::json& event : machine.Journal())
    if (event.value("event", "") == name) events.push_back(event);
  return events;
}

// Ends a program that a test started and left running.
inline void EndProcess(long pid) {
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace launch_testing
