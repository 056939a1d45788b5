// A program for tests that start programs: writes the parameters it was
// given after the first one (each on a line of its own, UTF-8) into the
// file that the first one names, and ends with the number of parameters it
// recorded. The record appears whole: it is written beside its place and
// then moved there.
#include "platform/entry.h"
#include "platform/text.h"

#include <filesystem>
#include <fstream>

namespace {

int Record(const platform::Arguments& arguments) {
  if (arguments.empty()) return 255;
  std::filesystem::path record(platform::ToUtf8(arguments[0]));
  std::filesystem::path partial = record;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    for (size_t i = 1; i < arguments.size(); ++i) out << platform::ToUtf8(arguments[i]) << '\n';
    if (!out) return 254;
  }
  std::error_code error;
  std::filesystem::rename(partial, record, error);
  return error ? 253 : static_cast<int>(arguments.size() - 1);
}

}  // namespace

PLATFORM_PROGRAM_ENTRY(Record)
