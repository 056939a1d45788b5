// What simwin did not take of its machine folder's description (a printer
// of a name that is there already, a registry.json entry it cannot read),
// as it tells each once on standard error and in the journal. Not a
// platform call: the platform's own installer tells a packager the same at
// install time (AddPrinterW fails). agent-check on linux asks here, through
// platform/machine_refusals.h, so that its report says it too.
#pragma once

#include <string>
#include <vector>

namespace simwin {

// "machine.json: printer 'office laser' is not installed: ...", in the
// order told, after simwin has read the whole machine (the spooler's part
// and the registry).
std::vector<std::string> MachineProblems();

}  // namespace simwin
