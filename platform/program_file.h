// Whether the platform's process creation takes a file as a program, told
// before anything is started: agent-check says that the agent would start a
// tool only when CreateProcessAsUserW would take the tool's file.
//
// On Windows that is a PE image for a machine that the platform runs (its
// MZ and PE headers and the machine type say so), or a batch file, which
// the platform starts with the command interpreter (the caller tells which
// names those are). On linux simwin starts
// host programs, as its GetBinaryTypeW tells (an executable ELF image or
// #! script).
#pragma once

#include "win32.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProgramFileVerdict {
  // 0 when the creation call starts the file; otherwise the error it fails
  // with (ERROR_BAD_EXE_FORMAT for a file that is no program).
  DWORD error = 0;
  std::string description;  // what the file is, for a person: "a program for x64"
};

// The file at `path` as the platform's process creation takes it. A file
// that cannot be read gives the error of the read. Which names the platform
// starts through the command interpreter is the caller's rule
// (`startedThroughInterpreter`): on Windows such a file is no image and
// needs none, on linux it is still simwin's host program.
ProgramFileVerdict InspectProgramFile(const WCHAR* path, bool startedThroughInterpreter);

// The IMAGE_FILE_MACHINE_* values of the images that this platform runs,
// its own machine's first.
std::vector<std::uint16_t> MachinesThisPlatformRuns();

// A PE image's verdict from its headers, read through `read` (offset,
// count; fewer bytes back at the end of the file), for a platform that runs
// `machines`. Needs no file: the headers' rules alone.
ProgramFileVerdict InspectPeImage(const std::function<std::string(std::uint32_t, std::uint32_t)>& read,
                                  const std::vector<std::uint16_t>& machines);

// A machine's name as people know it ("x64", "ARM64"), or its number.
std::string MachineName(std::uint16_t machine);

}  // namespace platform
