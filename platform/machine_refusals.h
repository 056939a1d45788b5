// What the platform refused of the machine's own setup, where it can still
// tell: simwin keeps what it did not take of its machine folder's
// description (a second printer of a name in other letter case, a
// registry.json entry it cannot read). On Windows the platform tells the
// installer at install time (AddPrinterW fails) and keeps nothing to ask,
// so the list is empty there.
#pragma once

#include <string>
#include <vector>

namespace platform {

// "machine.json: printer 'office laser' is not installed: ...", one a refusal.
std::vector<std::string> MachineRefusals();

}  // namespace platform
