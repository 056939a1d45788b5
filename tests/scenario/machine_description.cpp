#include "machine_description.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace scenario {
namespace {

std::filesystem::path HostPathIn(const std::filesystem::path& folder, const std::string& windowsPath) {
  // "C:\a\b" -> folder/drives/c/a/b
  std::filesystem::path host = folder / "drives" / std::string(1, static_cast<char>(std::tolower(windowsPath.at(0))));
  size_t start = 3;
  while (start <= windowsPath.size()) {
    size_t end = windowsPath.find('\\', start);
    if (end == std::string::npos) end = windowsPath.size();
    if (end > start) host /= windowsPath.substr(start, end - start);
    start = end + 1;
  }
  return host;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

}  // namespace

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

MachineDescription& MachineDescription::SetPrinterKey(const std::string& printer, const std::string& key) {
  return SetRegistryText(std::string(kPrinterDataKeyHead) + printer + "\\PrinterDriverData", "AgentKey", key);
}

MachineDescription& MachineDescription::SetRegistryText(const std::string& keyPath, const std::string& name,
                                                        const std::string& text) {
  registry[keyPath][name] = {{"type", 1}, {"text", text}};
  return *this;
}

MachineDescription& MachineDescription::AddPrinter(const std::string& name, const std::string& driver) {
  machine["printers"].push_back({{"name", name}, {"driver", driver}});
  return *this;
}

std::vector<std::string> MachineDescription::PrinterNames() const {
  std::vector<std::string> names;
  if (machine.contains("printers"))
    for (const auto& printer : machine["printers"]) names.push_back(printer.value("name", ""));
  return names;
}

std::string* MachineDescription::File(const std::string& windowsPath) {
  for (auto& [path, bytes] : files)
    if (Lowered(path) == Lowered(windowsPath)) return &bytes;
  return nullptr;
}

MachineDescription MachineDescription::ReadFolder(const std::filesystem::path& folder) {
  MachineDescription description;
  description.machine = nlohmann::json::parse(ReadBytes(folder / "machine.json"));
  if (std::filesystem::exists(folder / "registry.json"))
    description.registry = nlohmann::json::parse(ReadBytes(folder / "registry.json"));
  for (const auto& drive : std::filesystem::directory_iterator(folder / "drives")) {
    std::string root = std::string(1, static_cast<char>(std::toupper(drive.path().filename().string().at(0)))) + ":";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.path())) {
      if (!entry.is_regular_file()) continue;
      std::string path = root;
      for (const auto& part : entry.path().lexically_relative(drive.path())) path += "\\" + part.string();
      description.files[path] = ReadBytes(entry.path());
    }
  }
  return description;
}

void MachineDescription::WriteFolder(const std::filesystem::path& folder,
                                     const std::filesystem::path& toolProgram) const {
  std::filesystem::create_directories(folder / "drives" / "c");
  std::ofstream(folder / "machine.json") << machine.dump(2);
  std::ofstream(folder / "registry.json") << registry.dump(2);
  for (const auto& [path, bytes] : files) {
    std::filesystem::path host = HostPathIn(folder, path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
    if (executableFiles.count(path))
      std::filesystem::permissions(host,
                                   std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                       std::filesystem::perms::others_exec,
                                   std::filesystem::perm_options::add);
  }
  for (const std::string& tool : tools) {
    std::filesystem::path host = HostPathIn(folder, tool);
    std::filesystem::create_directories(host.parent_path());
    // The same program under a second name where the file system allows
    // it: a test program is megabytes, and every case writes its machine.
    std::error_code error;
    std::filesystem::remove(host, error);
    std::filesystem::create_hard_link(toolProgram, host, error);
    if (error) std::filesystem::copy_file(toolProgram, host, std::filesystem::copy_options::overwrite_existing);
  }
  for (const std::string& tool : batchTools) {
    std::filesystem::path host = HostPathIn(folder, tool);
    std::filesystem::create_directories(host.parent_path());
    std::error_code error;
    std::filesystem::remove(host, error);
#ifdef _WIN32
    std::ofstream(host, std::ios::binary | std::ios::trunc) << kRecordingBatchFile;
#else
    std::filesystem::create_hard_link(toolProgram, host, error);
    if (error) std::filesystem::copy_file(toolProgram, host, std::filesystem::copy_options::overwrite_existing);
#endif
  }
  for (const std::string& tool : toolsWithoutExecuteBit) {
    std::filesystem::path host = HostPathIn(folder, tool);
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::copy_file(toolProgram, host, std::filesystem::copy_options::overwrite_existing);
    // A copy of its own: a link would change the build's program too.
    std::filesystem::permissions(host,
                                 std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::remove);
  }
}

const char* const kRecordingBatchFile =
    "@echo off\r\n"
    "setlocal DisableDelayedExpansion\r\n"
    "set \"record=%~dpn0-record.txt\"\r\n"
    "if exist \"%record%\" (copy /y \"%record%\" \"%record%.partial\" > nul) else (type nul > \"%record%.partial\")\r\n"
    ">>\"%record%.partial\" echo start: batch\r\n"
    ":next\r\n"
    "if [%1]==[] goto done\r\n"
    "set \"ZZARG=%~1\"\r\n"
    "if not defined ZZARG (>>\"%record%.partial\" echo argument: ) else for /f \"tokens=1* delims==\" %%x in "
    "('set ZZARG') do >>\"%record%.partial\" echo argument: %%y\r\n"
    "shift\r\n"
    "goto next\r\n"
    ":done\r\n"
    ">>\"%record%.partial\" echo user: %USERNAME%\r\n"
    "move /y \"%record%.partial\" \"%record%\" > nul\r\n";

std::string ToolRecordPath(const std::string& toolPath) {
  size_t dot = toolPath.rfind('.');
  size_t slash = toolPath.rfind('\\');
  std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? toolPath.substr(0, dot)
                                                                                                : toolPath;
  return stem + "-record.txt";
}

MachineDescription LaserMachine() {
  MachineDescription description;
  description.machine = {
      {"account", "SYSTEM"},
      {"modulePath", std::string(kAgentFolder) + "\\agent.exe"},
      {"currentDirectory", kAgentFolder},
      {"consoleSession", 1},
      {"sessions",
       {{{"id", 1},
         {"user", "alice"},
         {"environment", {{"USERNAME", "alice"}, {"USERPROFILE", "C:\\Users\\alice"}}}}}},
      {"drivers",
       {{{"name", "Example Laser Driver"},
         {"driverPath", std::string(kDriverFolder) + "\\exlaser.dll"},
         {"dataFile", "EXLASER.INI"}}}},
      {"printers",
       {{{"name", "Lobby Laser"}, {"driver", "Example Laser Driver"}},
        {{"name", "Office Laser"}, {"driver", "Example Laser Driver"}}}},
      {"comClasses", {"SectionCommandComponent"}}};
  description.files[kDataFilePath] = Lines({"; Driver data file of the Example Laser Driver.", "[AgentTools]",
                                            "Config=tools\\exlaser-tools.ini", "", "[Programs]",
                                            "StatusMonitor=Status Monitor\\statusmon.exe", "", "[PrintAgent]",
                                            "DriverValue=/model EX-4200"});
  description.files[kToolConfigPath] =
      Lines({"[Status]", "KeyName=StatusMonitor", "SectionName=Programs", "Args=/printer \"%PRINTER%\" /page status",
             "", "[Driver]", "KeyName=StatusMonitor", "SectionName=Programs", "Args=/driver \"%DRIVER%\" /page driver",
             "", "[Supplies]", "KeyName=StatusMonitor", "SectionName=Programs", "Args=/page supplies %DRVVALUE%", "",
             "[Toner]", "Cmd=report toner", "", "[Tray]", "Cmd=set\ttray-2\tauto"});
  description.tools.insert(kToolPath);
  description.files[std::string(kAgentFolder) + "\\agent-commands.ini"] =
      Lines({"[Refresh]", "Cmd=refresh printers", "", "[Notes]", "Text=this section has no command", "", "[Cleanup]",
             "Cmd=clean spool"});
  description.files["C:\\ProgramData\\PrintAgent\\limits.ini"] = Lines({"[Agent]", "Number=42"});
  description.SetRegistryText(kSettingsKey, "Limits", "C:\\ProgramData\\PrintAgent\\limits.ini");
  description.files[kLogPath] = "";
  return description;
}

}  // namespace scenario
