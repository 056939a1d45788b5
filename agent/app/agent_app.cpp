#include "agent/app/agent_app.h"

#include "agent/launch/printer_tool_launcher.h"
#include "agent/launch/section_commands.h"
#include "agent/log/diagnostic_log.h"

#include <cstdio>
#include <exception>
#include <new>

namespace {

inline constexpr const WCHAR* kLogStartFailure = TEXT("run ended early: %hs\n");

}  // namespace

int DispatchMode(const AgentCommandLine& commandLine) {
  switch (commandLine.GetMode()) {
    case 1:
      return RunPrinterSectionCommands(commandLine.GetTarget());
    case 5:
      return PrinterToolLauncher().Run(commandLine.GetTarget(), commandLine.GetSecondValue());
    case 6:
      return RunModuleSectionCommands(commandLine.GetTarget(), commandLine.GetSecondValue());
    default:
      // Mode 0: a plain parameter, or no mode option at all.
      return 0;
  }
}

int RunAgent(const std::vector<std::basic_string<WCHAR>>& parameters) {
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
