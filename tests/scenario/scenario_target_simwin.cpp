// The linux target: the description is simwin's machine folder, the agent
// the linux build, and what the machine did is in its journal.
#include "scenario_target.h"

#include <simwin/control.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace scenario {
namespace {

namespace fs = std::filesystem;

std::u16string Units(const std::string& text) {
  std::u16string out;
  for (unsigned char c : text) out += static_cast<char16_t>(c);
  return out;
}

std::vector<nlohmann::json> ReadJournal(const fs::path& path) {
  std::vector<nlohmann::json> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object()) events.push_back(std::move(event));
  }
  return events;
}

class SimwinTarget final : public Target {
 public:
  SimwinTarget() {
    std::random_device seed;
    folder = fs::temp_directory_path() / ("pa-scenario-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
  }
  ~SimwinTarget() override {
    simwin::UseMachine({});
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  const char* Name() const override { return "simwin"; }

  void Install(const MachineDescription& description) override {
    simwin::UseMachine({});
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    description.WriteFolder(folder, PA_TOOL_RECORDER_EXE);
    agentFolder = description.machine.value("currentDirectory", "C:\\");
    simwin::UseMachine(folder);
    simwin::SetFailures("");
    failures.clear();
  }

  std::vector<std::string> Refusals() override {
    // simwin reads the spooler's part of the machine when it is first
    // asked, and tells what it refuses then: ask here, as a program would.
    Printers();
    std::vector<std::string> texts;
    std::set<std::string> seen;
    for (const nlohmann::json& event : ReadJournal(folder / "journal.jsonl")) {
      if (event.value("event", "") != "machineFile") continue;
      std::string text = event.value("file", "") + ": " + event.value("problem", "");
      if (seen.insert(text).second) texts.push_back(text);
    }
    return texts;
  }

  int RunAgent(const std::vector<std::string>& arguments) override {
    return testing_support::RunProgram(PA_AGENT_EXE, arguments, Environment());
  }

  // On simwin every program is the one at the machine's module path, so the
  // check is beside the agent wherever the build put it.
  testing_support::ProgramOutput RunCheck(const std::vector<std::string>& arguments) override {
    return testing_support::RunProgramForOutput(PA_CHECK_EXE, arguments, Environment());
  }

  bool FailCalls(const std::string& calls) override {
    failures = calls;
    return true;
  }

  std::string AgentFolder() override { return agentFolder; }

  std::optional<std::string> ReadFile(const std::string& windowsPath) override {
    std::ifstream in(simwin::HostPath(Units(windowsPath)), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void RemoveFile(const std::string& windowsPath) override {
    std::error_code ignored;
    fs::remove(simwin::HostPath(Units(windowsPath)), ignored);
  }

  bool AwaitFile(const std::string& windowsPath, std::chrono::milliseconds limit, const FileReady& ready) override {
    fs::path host = simwin::HostPath(Units(windowsPath));
    auto there = [&] {
      if (!fs::exists(host)) return false;
      if (!ready) return true;
      std::ifstream in(host, std::ios::binary);
      return ready(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    };
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return there();
    ::inotify_add_watch(watch, host.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = false;
    while (!(found = there())) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd wait{watch, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) > 0) {
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
      }
    }
    ::close(watch);
    return found;
  }

  ComponentRecord Component() override {
    ComponentRecord record;
    record.created = record.released = -1;  // simwin counts only what is still alive
    for (const nlohmann::json& event : ReadJournal(folder / "journal.jsonl")) {
      std::string name = event.value("event", "");
      if (name == "SectionCommand") record.commands.push_back(event.value("command", ""));
      if (name == "exit" && event.contains("outstanding"))
        record.live += event["outstanding"].value("comInstances", 0);
    }
    return record;
  }

  std::optional<long> ResourcesHeldAtExit() override {
    long held = 0;
    for (const nlohmann::json& event : ReadJournal(folder / "journal.jsonl"))
      if (event.value("event", "") == "exit" && event.contains("outstanding"))
        for (const auto& [kind, count] : event["outstanding"].items()) held += count.get<long>();
    return held;
  }

  std::optional<std::vector<std::string>> StartedCommandLines() override {
    std::vector<std::string> lines;
    for (const nlohmann::json& event : ReadJournal(folder / "journal.jsonl"))
      if (event.value("event", "") == "CreateProcessAsUser") lines.push_back(event.value("commandLine", ""));
    return lines;
  }

  std::string RegistryState() override {
    std::ifstream in(folder / "registry.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void ClearRecords() override {
    std::ofstream(folder / "journal.jsonl", std::ios::trunc);
    // Emptied, never made: a log file that is there is what switches the
    // agent's log on.
    fs::path log = simwin::HostPath(Units(kLogPath));
    if (std::ifstream(log)) std::ofstream(log, std::ios::trunc);
  }

 private:
  std::map<std::string, std::string> Environment() const {
    return {{"SIMWIN_MACHINE", folder.string()}, {"SIMWIN_FAIL", failures}};
  }

  fs::path folder;
  std::string agentFolder;  // machine.json's currentDirectory
  std::string failures;  // SIMWIN_FAIL of the programs run
};

}  // namespace

std::unique_ptr<Target> Target::ForThisBuild() { return std::make_unique<SimwinTarget>(); }

}  // namespace scenario
