// Text helpers at the platform boundary, shared by both deliverables: UTF-16
// (the platform's WCHAR) to and from UTF-8, and formatted writes of wide
// formats into UTF-8 files.
#pragma once

#include "win32.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

using WideText = std::basic_string<WCHAR>;
using WideView = std::basic_string_view<WCHAR>;

// Unpaired surrogates and malformed UTF-8 become U+FFFD.
std::string ToUtf8(WideView text);
WideText FromUtf8(std::string_view text);

// Formats with the platform's wide printf rules and appends the result to the
// stream as UTF-8. Returns the number of UTF-16 units formatted, or -1 when
// the format is bad or the write fails.
int WriteFormattedUtf8(FILE* stream, const WCHAR* format, va_list args);
int WriteFormattedUtf8(FILE* stream, const WCHAR* format, ...);

// The same formatting into a text of its own.
WideText FormatWide(const WCHAR* format, va_list args);

// The bytes that a text-mode stream of the runtime writes for `text`: on
// Windows each line feed goes out as carriage return and line feed.
std::size_t TextFileBytes(std::string_view text);

}  // namespace platform
