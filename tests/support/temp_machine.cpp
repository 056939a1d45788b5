/*
 * Builds a machine folder on disk, points simwin at it and has the global log build its path anew.
 * Switching machines is global state, so two of these objects alive at once would compete for it.
 * The file methods go through Host, which asks simwin for the path and so depends on this machine
 * being the current one.
 */
#include "temp_machine.h"

#include "agent/log/diagnostic_log.h"

#include <simwin/control.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace testing_support {

namespace {

// Each byte becomes one unit without UTF-8 decoding, so paths should be ASCII.
std::u16string Widen(const std::string& text) {
  std::u16string out;
  for (unsigned char c : text) out += static_cast<char16_t>(c);
  return out;
}

}  // namespace

TempMachine::TempMachine(const nlohmann::json& machine) {
  std::random_device seed;
  folder = std::filesystem::temp_directory_path() /
           ("pa-machine-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
  std::filesystem::create_directories(folder / "drives" / "c");
  std::ofstream(folder / "machine.json") << machine.dump(2);
  simwin::UseMachine(folder);
  simwin::SetFailures("");
  RebuildLog();
}

TempMachine::~TempMachine() {
  simwin::SetFailures("");
  // simwin and the log leave this machine before its folder is deleted.
  simwin::UseMachine({});
  gDiagnosticLog.BuildLogFilePath();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

std::filesystem::path TempMachine::Host(const std::string& windowsPath) const {
  return simwin::HostPath(Widen(windowsPath));
}

void TempMachine::WriteFile(const std::string& windowsPath, const std::string& bytes) const {
  std::filesystem::path host = Host(windowsPath);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << bytes;
}

std::string TempMachine::ReadFile(const std::string& windowsPath) const {
  std::ifstream in(Host(windowsPath), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void TempMachine::EnableLog() const {
  WriteFile(kLogPath, "");
  RebuildLog();
}

void TempMachine::RebuildLog() const { gDiagnosticLog.BuildLogFilePath(); }

std::string TempMachine::LogText() const { return ReadFile(kLogPath); }

void TempMachine::ClearLog() const {
  // Opening for writing would create a missing file, and its existence is what EnableLog uses to
  // turn logging on.
  if (std::filesystem::exists(Host(kLogPath))) std::ofstream(Host(kLogPath), std::ios::trunc);
}

std::vector<nlohmann::json> TempMachine::Journal() const {
  std::vector<nlohmann::json> events;
  std::ifstream in(folder / "journal.jsonl");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) events.push_back(nlohmann::json::parse(line));
  return events;
}

}  // namespace testing_support
