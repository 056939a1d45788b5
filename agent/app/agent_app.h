// Start-up of the agent: parse the command line into an AgentCommandLine,
// then carry out the chosen mode.
#pragma once

#include "agent/cmdline/agent_command_line.h"

#include <string>
#include <vector>

// Values of the util mode (kOptModeD).
inline constexpr const WCHAR* kUtilGuid = TEXT("guid");
inline constexpr const WCHAR* kUtilWow64 = TEXT("wow64");

// The whole run: parse, dispatch, and the process's exit code (the number of
// the num mode, 0 otherwise). Never throws: a failure is logged and the run
// ends with 0.
int RunAgent(const std::vector<std::basic_string<WCHAR>>& parameters);

// Carries out the parsed mode; returns the exit code.
int DispatchMode(const AgentCommandLine& commandLine);
