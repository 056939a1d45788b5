// The three forms of agent-check, each the road of one agent mode walked on
// the agent's own code, without starting a tool, handing on a command or
// writing anything.
#pragma once

#include "agent/check/check_report.h"
#include "agent/common/wide_string.h"

namespace check {

// agent /launch:KEY,SECTION
CheckReport CheckLaunch(const WideString& key, const WideString& section);
// agent /cmds:PRINTER, and whether the printer exists and its key could be
// written by the account that runs the check.
CheckReport CheckPrinterCommands(const WideString& printer);
// agent /modcmds:NAME,FILE
CheckReport CheckModuleCommands(const WideString& name, const WideString& file);

}  // namespace check
