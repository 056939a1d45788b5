#include "text.h"

#include "utf.h"

#include <algorithm>
#include <vector>

namespace platform {

std::string ToUtf8(WideView text) { return utf::ToUtf8(text); }

WideText FromUtf8(std::string_view text) { return utf::FromUtf8<WCHAR>(text); }

WideText FormatWide(const WCHAR* format, va_list args) {
  if (!format) return WideText();
  va_list measure;
  va_copy(measure, args);
  int length = _vscwprintf(format, measure);
  va_end(measure);
  if (length <= 0) return WideText();
  WideText text(static_cast<size_t>(length) + 1, WCHAR(0));
  va_list fill;
  va_copy(fill, args);
  int written = _vsnwprintf(text.data(), text.size(), format, fill);
  va_end(fill);
  text.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return text;
}

int WriteFormattedUtf8(FILE* stream, const WCHAR* format, va_list args) {
  if (!stream || !format) return -1;
  va_list copy;
  va_copy(copy, args);
  WideText text = FormatWide(format, copy);
  va_end(copy);
  std::string bytes = ToUtf8(text);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) return -1;
  return static_cast<int>(text.size());
}

int WriteFormattedUtf8(FILE* stream, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = WriteFormattedUtf8(stream, format, args);
  va_end(args);
  return result;
}

std::size_t TextFileBytes(std::string_view text) {
#ifdef _WIN32
  return text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
#else
  return text.size();
#endif
}

}  // namespace platform
