#include "agent/app/agent_app.h"

#include "agent/launch/printer_tool_launcher.h"
#include "agent/launch/section_commands.h"
#include "agent/log/diagnostic_log.h"
#include "agent/printers/printer_queries.h"
#include "agent/printers/system_utils.h"
#include "agent/registry/registry_settings.h"

#include <cstdio>
#include <exception>
#include <new>

namespace {

inline constexpr const WCHAR* kLogStartFailure = TEXT("run ended early: %hs\n");
inline constexpr const WCHAR* kLogGuid = TEXT("guid: %s\n");
inline constexpr const WCHAR* kLogWow64 = TEXT("wow64: %d\n");

// Mode 7: the key text becomes the printer's data value, terminator included.
int SetPrinterKey(const WideString& printerName, const WideString& keyText) {
  WritePrinterData(printerName, kPrinterKeyValueName, reinterpret_cast<const BYTE*>(keyText.CStr()),
                   static_cast<DWORD>((keyText.Length() + 1) * sizeof(WCHAR)));
  return 0;
}

int RunUtility(const WideString& which) {
  if (which == kUtilGuid) gDiagnosticLog.WriteFormatted(kLogGuid, NewGuidText().CStr());
  else if (which == kUtilWow64) gDiagnosticLog.WriteFormatted(kLogWow64, static_cast<int>(IsRunningUnderWow64()));
  return 0;
}

}  // namespace

int DispatchMode(const AgentCommandLine& commandLine) {
  switch (commandLine.GetMode()) {
    case 1:
      return RunPrinterSectionCommands(commandLine.GetTarget());
    case 2:
      RegistryKey::OpenForWrite(SettingsKeyPath()).WriteKeyValue(commandLine.GetTarget());
      return 0;
    case 3:
      // The number is the process's exit code.
      return ReadSettingsFileNumber(commandLine.GetTarget());
    case 4:
      return RunUtility(commandLine.GetAltValue());
    case 5:
      return PrinterToolLauncher().Run(commandLine.GetTarget(), commandLine.GetSecondValue());
    case 6:
      return RunModuleSectionCommands(commandLine.GetTarget(), commandLine.GetSecondValue());
    case 7:
      return SetPrinterKey(commandLine.GetTarget(), commandLine.GetSecondValue());
    default:
      // Mode 0: a plain parameter, or no mode option at all.
      return 0;
  }
}

int RunAgent(const std::vector<std::basic_string<WCHAR>>& parameters) {
  // The run's place among the agents at the log, from its first entry to
  // its last.
  LogRun logRun(gDiagnosticLog);
  try {
    AgentCommandLine commandLine;
    ParseCommandLine(commandLine, parameters);
    return DispatchMode(commandLine);
  } catch (const std::exception& failure) {
    // An out-of-range text position or exhausted memory must not kill the
    // agent: the story ends in the log.
    gDiagnosticLog.WriteFormatted(kLogStartFailure, failure.what());
  } catch (...) {
    gDiagnosticLog.WriteFormatted(kLogStartFailure, "unknown");
  }
  return 0;
}
