// One machine for both targets: what a simwin machine folder holds
// (machine.json, registry.json and the files of its drives), built in code so
// that a table of cases can each change one thing in a sample machine. On
// linux the folder is simwin's machine; under Wine the machine installer puts
// the same folder onto the platform's spooler and registry.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace scenario {

inline constexpr const char* kPrinterDataKeyHead = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
inline constexpr const char* kSettingsKey = "SOFTWARE\\PrintAgent\\Settings";
inline constexpr const char* kLogPath = "C:\\ProgramData\\PrintAgent\\events.log";

struct MachineDescription {
  nlohmann::json machine = nlohmann::json::object();   // machine.json
  nlohmann::json registry = nlohmann::json::object();  // registry.json
  std::map<std::string, std::string> files;             // Windows path -> bytes
  // Windows paths where the tests' tool program (tool_recorder) is placed:
  // the program of the target the description is written for.
  std::set<std::string> tools;
  // Windows paths where a batch tool is placed, one that records how it was
  // started as the tool program does: its parameters as a batch file
  // receives them (%~1, %~2, ...) and its account. Under Wine a real batch
  // file (kRecordingBatchFile), which the platform starts with the command
  // interpreter; on linux the tool program, which simwin starts, through
  // its model of the interpreter, as the batch file's host program.
  std::set<std::string> batchTools;
  // Tools placed as copies without their execute bit (on linux, where a
  // host program needs it; elsewhere the same as `tools`).
  std::set<std::string> toolsWithoutExecuteBit;
  // Files of `files` written with their execute bit (on linux: a script
  // that simwin starts as a host program; elsewhere plain files).
  std::set<std::string> executableFiles;

  // The printer data value that carries a printer's key text (REG_SZ).
  MachineDescription& SetPrinterKey(const std::string& printer, const std::string& key);
  MachineDescription& SetRegistryText(const std::string& keyPath, const std::string& name, const std::string& text);
  MachineDescription& AddPrinter(const std::string& name, const std::string& driver);
  nlohmann::json& Driver(size_t index = 0) { return machine["drivers"][index]; }
  nlohmann::json& Printer(size_t index) { return machine["printers"][index]; }
  std::vector<std::string> PrinterNames() const;

  // The file at a Windows path, letter case aside as on the platform;
  // nullptr when the description has none.
  std::string* File(const std::string& windowsPath);

  // Writes the machine folder, simwin's layout: machine.json, registry.json
  // and drives/<letter>/..., the tools as copies of `toolProgram`.
  void WriteFolder(const std::filesystem::path& folder, const std::filesystem::path& toolProgram) const;
  // Reads a machine folder of that layout (examples/machine) whole: every
  // file of its drives becomes a file of the description.
  static MachineDescription ReadFolder(const std::filesystem::path& folder);
};

// The batch tool of Windows machines: it writes each parameter through a
// FOR variable, which the interpreter expands after it has read the line's
// operators and variables, so that what the parameter holds is written as
// it is; like the tool program, it adds its record after those before it.
extern const char* const kRecordingBatchFile;

// Where a tool program records how it was started: "<folder>\<name>-record.txt"
// beside the program (see tool_recorder.cpp).
std::string ToolRecordPath(const std::string& toolPath);

// The text with its ASCII letters in lower case: what two paths are compared
// by when the platform matches them letter case aside.
std::string Lowered(std::string text);

// The sample machine of the tests, as a packager would ship it: a console
// user; the Example Laser Driver with its data file (bare name, in the
// driver folder), tool configuration and status monitor; two printers on
// it, listed by name (the order in which every spooler lists them); the
// agent at its place with a module command file beside it; the settings
// file of /num; logging on; the section command component registered. No
// printer has a key yet.
MachineDescription LaserMachine();

// Paths of the sample machine.
inline constexpr const char* kDriverFolder = "C:\\Windows\\System32\\spool\\drivers\\x64\\3";
inline constexpr const char* kDataFilePath = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\EXLASER.INI";
inline constexpr const char* kToolConfigPath =
    "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\tools\\exlaser-tools.ini";
inline constexpr const char* kToolPath = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Status Monitor\\statusmon.exe";
inline constexpr const char* kAgentFolder = "C:\\Program Files\\PrintAgent";

}  // namespace scenario
