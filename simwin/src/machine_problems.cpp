// What simwin did not take of the machine's description (machine_problems.h).
#include <simwin/machine_problems.h>
#include <simwin/simwin.h>

#include "internal.h"

namespace simwin {

std::vector<std::string> MachineProblems() {
  // Each part of the machine is read when it is first asked for, and its
  // problems told then: ask for the spooler's and the registry's as a
  // program would.
  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
  return detail::MachineProblemsOf(detail::CurrentMachine().folder);
}

}  // namespace simwin
