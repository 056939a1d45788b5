#include "machine_refusals.h"

#ifndef _WIN32
#include <simwin/machine_problems.h>
#endif

namespace platform {

#ifdef _WIN32
std::vector<std::string> MachineRefusals() { return {}; }
#else
std::vector<std::string> MachineRefusals() { return simwin::MachineProblems(); }
#endif

}  // namespace platform
