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
  if (!block.parts) return result;
  for (int i = 1; i < count; ++i) result.emplace_back(block.parts[i]);
  return result;
}

std::basic_string<WCHAR> QuoteArgument(const std::basic_string<WCHAR>& argument) {
  if (!argument.empty() && argument.find_first_of(TEXT(" \t\"")) == std::basic_string<WCHAR>::npos) return argument;
  std::basic_string<WCHAR> out = TEXT("\"");
  size_t backslashes = 0;
  for (WCHAR c : argument) {
    if (c == TEXT('\\')) {
      ++backslashes;
      continue;
    }
    // Backslashes are taken as they stand but before a quote, where each
    // pair is one backslash and one more escapes the quote.
    out.append(c == TEXT('"') ? backslashes * 2 + 1 : backslashes, TEXT('\\'));
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, TEXT('\\'));
  return out + TEXT("\"");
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
