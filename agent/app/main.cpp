#include "platform/entry.h"

namespace {
int RunAgent(const platform::Arguments&) { return 0; }
}  // namespace

PLATFORM_PROGRAM_ENTRY(RunAgent)
