#include "entry.h"

#include "text.h"

#ifdef _WIN32
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32

Arguments ProgramArguments(int, char**) {
  Arguments result;
  int count = 0;
  LPWSTR* parts = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!parts) return result;
  for (int i = 1; i < count; ++i) result.emplace_back(parts[i]);
  LocalFree(parts);
  return result;
}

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
