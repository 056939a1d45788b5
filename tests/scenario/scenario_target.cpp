// What both targets share: the platform's own answers, read in this process
// through the same calls the agent makes (simwin on linux, the prefix's
// platform under Wine), and the agent's log and the tool's record.
#include "scenario_target.h"

#include "agent/printers/printer_queries.h"
#include "agent/registry/registry_settings.h"
#include "log_capture.h"
#include "platform/text.h"
#include "platform/win32.h"

#include <cstdint>
#include <sstream>

namespace scenario {

std::vector<std::string> Target::LogEntries() {
  return testing_support::LogEntriesOf(ReadFile(kLogPath).value_or(""));
}

std::optional<ToolRecord> Target::AwaitToolRecord(const std::string& toolPath, int starts) {
  // The agent does not wait for the tool: the log says whether one was
  // started, and a started tool writes its record before it ends.
  bool started = false;
  for (const std::string& entry : LogEntries())
    if (entry == "CreateProcessAsUserW: 1") started = true;
  std::string recordPath = ToolRecordPath(toolPath);
  auto holdsEveryStart = [&](const std::string& bytes) {
    int records = 0;
    for (size_t at = bytes.find("start: "); at != std::string::npos; at = bytes.find("\nstart: ", at + 1)) ++records;
    return records >= starts;
  };
  if (!started || !AwaitFile(recordPath, std::chrono::seconds(60), holdsEveryStart)) return std::nullopt;
  ToolRecord record;
  std::stringstream text(ReadFile(recordPath).value_or(""));
  std::string line;
  while (std::getline(text, line)) {
    // A batch tool ends its lines as the platform does.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Each start appends its record: the last one is this start's.
    if (line.rfind("start: ", 0) == 0) {
      int starts = record.starts + 1;
      record = ToolRecord();
      record.starts = starts;
    } else if (line.rfind("argument: ", 0) == 0) record.arguments.push_back(line.substr(10));
    else if (line.rfind("user: ", 0) == 0) record.user = line.substr(6);
    else if (line.rfind("command line: ", 0) == 0) record.commandLine = line.substr(14);
  }
  // A tool started by simwin has no command line of its own to record; the
  // journal kept the one it was given.
  if (auto started = StartedCommandLines(); record.commandLine.empty() && started && !started->empty())
    record.commandLine = started->back();
  return record;
}

std::vector<std::string> Target::Printers() {
  std::uint32_t count = 0;
  PrinterListBlock list(EnumerateLocalPrinters(count));
  std::vector<std::string> names;
  for (std::uint32_t i = 0; list && i < count; ++i) {
    const WCHAR* name = list.Get()[i].pPrinterName;
    names.push_back(name ? platform::ToUtf8(name) : std::string());
  }
  return names;
}

std::string Target::ConsoleUser() {
  LPWSTR name = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTSGetActiveConsoleSessionId(), WTSUserName, &name,
                                   &bytes))
    return std::string();
  std::string user = platform::ToUtf8(name);
  WTSFreeMemory(name);
  return user;
}

std::string Target::RegistryText(const std::string& keyPath, const std::string& name) {
  return RegistryKey::OpenForRead(WideString::FromUtf8(keyPath))
      .ReadString(WideString::FromUtf8(name), WideString())
      .ToUtf8();
}

std::string Target::PrinterKey(const std::string& printer) {
  platform::WideText name = platform::FromUtf8(printer);
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.data(), &handle, nullptr)) return std::string();
  WCHAR valueName[] = TEXT("AgentKey");
  DWORD type = 0, needed = 0;
  GetPrinterDataW(handle, valueName, &type, nullptr, 0, &needed);
  std::vector<BYTE> bytes(needed + 2 * sizeof(WCHAR), 0);
  DWORD result = GetPrinterDataW(handle, valueName, &type, bytes.data(), needed, &needed);
  ClosePrinter(handle);
  if (result != ERROR_SUCCESS) return std::string();
  return platform::ToUtf8(reinterpret_cast<const WCHAR*>(bytes.data()));
}

}  // namespace scenario
