// The wide printf engine behind _vsnwprintf, StringCchPrintfW and the rest.
// Arguments come from a source, so that the engine can be driven without a
// va_list (the formatter's fuzz target feeds it arguments of the types that
// the format asks for).
#pragma once

#include <simwin/types.h>

#include <cstdarg>
#include <string>

namespace simwin::detail {

class FormatArguments {
 public:
  virtual ~FormatArguments() = default;
  virtual std::int32_t NextInt32() = 0;
  virtual std::int64_t NextInt64() = 0;
  virtual const void* NextPointer() = 0;
  virtual const WCHAR* NextWideText() = 0;
  virtual const char* NextNarrowText() = 0;
  virtual double NextDouble() = 0;
};

class VaListArguments final : public FormatArguments {
 public:
  explicit VaListArguments(va_list args) { va_copy(list, args); }
  ~VaListArguments() override { va_end(list); }
  std::int32_t NextInt32() override { return va_arg(list, std::int32_t); }
  std::int64_t NextInt64() override { return va_arg(list, std::int64_t); }
  const void* NextPointer() override { return va_arg(list, const void*); }
  const WCHAR* NextWideText() override { return va_arg(list, const WCHAR*); }
  const char* NextNarrowText() override { return va_arg(list, const char*); }
  double NextDouble() override { return va_arg(list, double); }

 private:
  va_list list;
};

// Appends the formatted text to `out`. A width or precision is held to
// kMaxFieldWidth units, far beyond any real format.
constexpr int kMaxFieldWidth = 1 << 16;
void FormatInto(std::u16string& out, const WCHAR* format, FormatArguments& args);

}  // namespace simwin::detail
