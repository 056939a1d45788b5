/*
 * Collects the program's parameters without its name, from the Windows command line or from argv
 * converted from UTF-8.
 */
#include "entry.h"

#include "text.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace platform {

Arguments SplitCommandLine(const WCHAR* commandLine) {
  Arguments result;
  int count = 0;
  // Goes back with LocalFree even when copying a part throws.
  struct PartsBlock {
    LPWSTR* parts;
    ~PartsBlock() {
      if (parts) LocalFree(parts);
    }
  } block{CommandLineToArgvW(commandLine, &count)};
  // A failed split looks the same to the caller as a line without parameters.
  if (!block.parts) return result;
  // Part 0 is the program name: tool a "b c" gives a and b c.
  for (int i = 1; i < count; ++i) result.emplace_back(block.parts[i]);
  return result;
}

#ifdef _WIN32

Arguments ProgramArguments(int, char**) { return SplitCommandLine(GetCommandLineW()); }

bool HasConsole() { return false; }

#else

Arguments ProgramArguments(int argc, char** argv) {
  Arguments result;
  for (int i = 1; i < argc; ++i) result.push_back(FromUtf8(argv[i]));
  return result;
}

bool HasConsole() { return true; }

#endif

}  // namespace platform
