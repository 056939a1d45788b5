#include "agent/app/agent_app.h"
#include "platform/entry.h"

#include <cstdio>

namespace {

const char kUsage[] =
    "usage: agent /OPTION:VALUE ...\n"
    "  /launch:KEY,SECTION    start the companion tool of the printer whose AgentKey is KEY\n"
    "  /cmds:PRINTER          hand each section of the printer's tool configuration to the component\n"
    "  /modcmds:NAME,FILE     the same for FILE beside the agent, commands built with NAME\n"
    "  /setkey:PRINTER,KEY    store KEY as the printer's AgentKey value\n"
    "  /reg:TEXT              store TEXT as AgentKey in the settings registry key\n"
    "  /num:VALUE             exit with the number of the file that registry value VALUE names\n"
    "  /util:guid|wow64       log a new GUID, or whether the agent runs under WOW64\n"
    "The log is written only when its file exists (see docs/log.md).\n";

int Start(const platform::Arguments& parameters) {
  if (parameters.empty() && platform::HasConsole()) std::fputs(kUsage, stderr);
  return RunAgent(parameters);
}

}  // namespace

PLATFORM_PROGRAM_ENTRY(Start)
