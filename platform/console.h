// Text output of the console programs, on both targets. The text is UTF-8.
// On Windows a console receives it through WriteConsoleW, so that it shows
// whatever the console's code page; a pipe or a file receives the UTF-8
// bytes as they are. Elsewhere the bytes go to the C streams.
#pragma once

#include <string_view>

namespace platform {

enum class ConsoleStream { kOutput, kError };

// False when the text could not be written whole.
bool WriteConsoleText(ConsoleStream stream, std::string_view utf8);

}  // namespace platform
