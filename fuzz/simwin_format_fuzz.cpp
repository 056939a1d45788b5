// Drives simwin's wide printf engine with arbitrary formats. The arguments
// come from a source that answers every request with a value of the type
// the format asks for, so any format is a valid call; the engine must never
// crash, read out of bounds or produce more than its field limits allow.
#include "format.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class FuzzArguments final : public simwin::detail::FormatArguments {
 public:
  FuzzArguments(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
  std::int32_t NextInt32() override { return static_cast<std::int32_t>(Next64()); }
  std::int64_t NextInt64() override { return static_cast<std::int64_t>(Next64()); }
  const void* NextPointer() override { return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(Next64())); }
  const WCHAR* NextWideText() override { return (Next64() & 3) == 0 ? nullptr : u"wide text"; }
  const char* NextNarrowText() override { return (Next64() & 3) == 0 ? nullptr : "narrow text"; }
  double NextDouble() override { return static_cast<double>(static_cast<std::int64_t>(Next64())) / 7.0; }
  int requests = 0;

 private:
  std::uint64_t Next64() {
    ++requests;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | (position < size ? data[position++] : 0x5A);
    return value;
  }
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // First half: the format as UTF-16 units; second half: argument values.
  std::size_t formatBytes = (size / 2) & ~std::size_t{1};
  std::u16string format;
  for (std::size_t i = 0; i + 1 < formatBytes; i += 2) {
    char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    format += unit;
  }
  FuzzArguments arguments(data + formatBytes, size - formatBytes);
  std::u16string out;
  simwin::detail::FormatInto(out, format.c_str(), arguments);
  // Each conversion consumes at most three arguments and widens to at most
  // one field limit plus its digits.
  std::size_t conversions = arguments.requests + 1;
  if (out.size() > format.size() + conversions * (simwin::detail::kMaxFieldWidth + 512)) std::abort();
  return 0;
}
