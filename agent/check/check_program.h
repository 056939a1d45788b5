// agent-check's own command line and run: the form, the options, and the
// report on standard output.
#pragma once

#include "platform/entry.h"

#include <string>

namespace check {

// The project's version, as the release stamps it into its files.
std::string ProgramVersion();

// The whole run: the report (or usage, or version) written out, and the
// exit code (0, 1, or kExitUsage for a command line it cannot take).
int RunCheckProgram(const platform::Arguments& arguments);

}  // namespace check
