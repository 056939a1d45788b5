// The program entry of a GUI-subsystem program without a window, on both
// targets: wWinMain on Windows, main elsewhere. PLATFORM_PROGRAM_ENTRY(Run)
// defines the entry and calls `int Run(const platform::Arguments&)` with the
// program's parameters (the program name not included).
// PLATFORM_CONSOLE_ENTRY(Run) does the same for a console-subsystem program
// (wmain on Windows, linked with -municode).
#pragma once

#include "win32.h"

#include <string>
#include <vector>

namespace platform {

using Arguments = std::vector<std::basic_string<WCHAR>>;

// The parameters after the program name: on Windows split from
// GetCommandLineW by CommandLineToArgvW (the platform's quoting rules); on
// linux the process's argv, read as UTF-8.
Arguments ProgramArguments(int argc, char** argv);

// The parameters after the program name, as CommandLineToArgvW splits the
// line on both targets.
Arguments SplitCommandLine(const WCHAR* commandLine);

// One argument written so that CommandLineToArgvW reads it back as it is
// (quoted when it holds a blank or a quote, or is empty).
std::basic_string<WCHAR> QuoteArgument(const std::basic_string<WCHAR>& argument);

// True when the program was started from a terminal (linux only): the place
// for usage text.
bool HasConsole();

}  // namespace platform

#ifdef _WIN32
#define PLATFORM_PROGRAM_ENTRY(run)                                                  \
  int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {                            \
    return run(platform::ProgramArguments(0, nullptr));                              \
  }
#define PLATFORM_CONSOLE_ENTRY(run) \
  int wmain(int, wchar_t**) { return run(platform::ProgramArguments(0, nullptr)); }
#else
#define PLATFORM_PROGRAM_ENTRY(run)                                                  \
  int main(int argc, char** argv) { return run(platform::ProgramArguments(argc, argv)); }
#define PLATFORM_CONSOLE_ENTRY(run) PLATFORM_PROGRAM_ENTRY(run)
#endif
