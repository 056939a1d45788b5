// Holds the agent's log file open for writing, the way a second writer
// would, until told to let go: creates READY once the file is held, then
// waits for RELEASE to appear (both host paths), then closes and ends.
#include "agent/log/diagnostic_log.h"
#include "platform/entry.h"
#include "platform/text.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

int Hold(const platform::Arguments& arguments) {
  if (arguments.size() != 2) return 2;
  std::filesystem::path ready(platform::ToUtf8(arguments[0]));
  std::filesystem::path release(platform::ToUtf8(arguments[1]));
  WideString path = GetLogFolder() + kLogFileName;
  FILE* stream = _wfsopen(path.CStr(), TEXT("a"), _SH_DENYWR);
  if (!stream) return 3;
  std::ofstream(ready) << "held";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fclose(stream);
  return 0;
}

}  // namespace

PLATFORM_PROGRAM_ENTRY(Hold)
