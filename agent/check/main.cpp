// agent-check: the packager's console check of the agent's road.
#include "agent/check/check_program.h"
#include "agent/log/diagnostic_log.h"

namespace {

int Start(const platform::Arguments& arguments) {
  // The agent's code logs every step when the agent's log file exists; the
  // check leaves no trace of its own in it.
  gDiagnosticLog.SwitchOff();
  return check::RunCheckProgram(arguments);
}

}  // namespace

PLATFORM_CONSOLE_ENTRY(Start)
