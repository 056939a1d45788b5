// A machine folder of a test's own (linux, simwin): made from a machine.json
// text and files, switched to for the test, removed afterwards.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class TempMachine {
 public:
  // An empty machine.json when `machine` is null.
  explicit TempMachine(const nlohmann::json& machine = nlohmann::json::object());
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const std::filesystem::path& Folder() const { return folder; }
  // The host path of a Windows path such as "C:\\Drivers\\x.ini" (created
  // folders included), for writing fixture files.
  std::filesystem::path Host(const std::string& windowsPath) const;
  // Writes a file at a Windows path, making its folders.
  void WriteFile(const std::string& windowsPath, const std::string& bytes) const;
  std::string ReadFile(const std::string& windowsPath) const;

  // Makes the log file exist (logging on) and lets the global log decide
  // again, as at start-up.
  void EnableLog() const;
  // Lets the global log decide again for this machine (off unless the file
  // exists).
  void RebuildLog() const;
  std::string LogText() const;  // empty when there is no log
  void ClearLog() const;

  // The journal's events, parsed.
  std::vector<nlohmann::json> Journal() const;

  static constexpr const char* kLogPath = "C:\\ProgramData\\PrintAgent\\events.log";

 private:
  std::filesystem::path folder;
};

}  // namespace testing_support
