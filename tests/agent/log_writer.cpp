// Writes each of its parameters as one entry of the agent's log and ends,
// so that a test can arrange the log folder from outside and see what one
// agent run, deciding and writing, does with it. Exit code 0 when logging
// was on, 1 when it was off.
#include "agent/log/diagnostic_log.h"
#include "platform/entry.h"

namespace {

int Write(const platform::Arguments& arguments) {
  LogRun run(gDiagnosticLog);  // as the agent's run
  for (const auto& text : arguments) gDiagnosticLog.WriteFormatted(TEXT("%s\n"), text.c_str());
  return gDiagnosticLog.IsOn() ? 0 : 1;
}

}  // namespace

PLATFORM_PROGRAM_ENTRY(Write)
