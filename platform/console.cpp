/*
 * Writes UTF-8 text to standard output or error and reports success only when the whole text was
 * accepted.
 */
#include "console.h"

#include "text.h"

#include <cstdio>

namespace platform {

#ifdef _WIN32

bool WriteConsoleText(ConsoleStream stream, std::string_view utf8) {
  HANDLE handle = GetStdHandle(stream == ConsoleStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  // Succeeds only for a console handle, so pipes and files fall through to the raw bytes below.
  if (GetConsoleMode(handle, &mode)) {
    WideText text = FromUtf8(utf8);
    DWORD written = 0;
    // Counts UTF-16 units, not bytes: "é" is two bytes in utf8 but one unit here.
    return WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
  }
  DWORD written = 0;
  return WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) && written == utf8.size();
}

#else

bool WriteConsoleText(ConsoleStream stream, std::string_view utf8) {
  FILE* out = stream == ConsoleStream::kOutput ? stdout : stderr;
  bool whole = std::fwrite(utf8.data(), 1, utf8.size(), out) == utf8.size();
  // Flushing comes first so that it happens even after a short write.
  return std::fflush(out) == 0 && whole;
}

#endif

}  // namespace platform
