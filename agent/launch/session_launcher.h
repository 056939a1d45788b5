// Starting a program in a terminal-services session as the session's user:
// with the user's token, profile and environment, on the interactive
// desktop. The agent runs with more rights than the person at the screen;
// the programs it starts must not.
#pragma once

#include "agent/common/platform_guards.h"
#include "agent/common/unique_resource.h"
#include "agent/common/wide_string.h"
#include "platform/win32.h"

#include <cstdint>

// Window station and desktop on which the started program's windows appear.
inline constexpr const WCHAR* kLaunchDesktop = TEXT("winsta0\\default");
// The program path, always quoted so that a path with blanks names exactly
// one program, then the argument text.
inline constexpr const WCHAR* kLaunchCommandLineFormat = TEXT("\"%s\" %s");

inline constexpr const WCHAR* kLogLaunchEntry = TEXT("LaunchInUserSession\n");
inline constexpr const WCHAR* kLogLaunchSession = TEXT("launch session: %u\n");
inline constexpr const WCHAR* kLogLaunchProgram = TEXT("launch program: %s\n");
inline constexpr const WCHAR* kLogLaunchArguments = TEXT("launch arguments: %s\n");
inline constexpr const WCHAR* kLogLaunchUserName = TEXT("session user: %s\n");
inline constexpr const WCHAR* kLogLaunchUserToken = TEXT("user token: %p\n");
inline constexpr const WCHAR* kLogDesktopBefore = TEXT("desktop before: %p\n");
inline constexpr const WCHAR* kLogDesktopAfter = TEXT("desktop after: %p\n");
inline constexpr const WCHAR* kLogDesktopValue = TEXT("'%s'\n");
inline constexpr const WCHAR* kLogLaunchResult = TEXT("CreateProcessAsUserW: %d\n");

// One format per dumped field of the startup record, in dump order
// (alphabetical by field name, lpTitle left out). Numbers are written as
// unsigned 32-bit values, handles and pointers as pointers.
inline constexpr int kStartupFieldCount = 17;
inline constexpr const WCHAR* kLogStartupFieldFormats[kStartupFieldCount] = {
    TEXT("startup cb: %u\n"),
    TEXT("startup cbReserved2: %u\n"),
    TEXT("startup dwFillAttribute: %u\n"),
    TEXT("startup dwFlags: 0x%08X\n"),
    TEXT("startup dwX: %u\n"),
    TEXT("startup dwXCountChars: %u\n"),
    TEXT("startup dwXSize: %u\n"),
    TEXT("startup dwY: %u\n"),
    TEXT("startup dwYCountChars: %u\n"),
    TEXT("startup dwYSize: %u\n"),
    TEXT("startup hStdError: %p\n"),
    TEXT("startup hStdInput: %p\n"),
    TEXT("startup hStdOutput: %p\n"),
    TEXT("startup lpDesktop: %p\n"),
    TEXT("startup lpReserved: %p\n"),
    TEXT("startup lpReserved2: %p\n"),
    TEXT("startup wShowWindow: %u\n"),
};

// Guards of what the launch alone acquires (kernel handles: KernelHandle).
struct WtsMemoryTraits {
  using Handle = LPWSTR;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle memory) { WTSFreeMemory(memory); }
};
using WtsText = UniqueResource<WtsMemoryTraits>;

struct EnvironmentBlockTraits {
  using Handle = LPVOID;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle block) { DestroyEnvironmentBlock(block); }
};
using EnvironmentBlock = UniqueResource<EnvironmentBlockTraits>;

// A loaded user profile; unloading needs the token it was loaded with,
// which must stay open until then.
class LoadedProfile {
 public:
  LoadedProfile() = default;
  ~LoadedProfile() { Reset(); }
  LoadedProfile(const LoadedProfile&) = delete;
  LoadedProfile& operator=(const LoadedProfile&) = delete;

  // Loads the profile of `record` (size and user name already set) with
  // `token`; false when the platform refuses.
  bool Load(HANDLE token, PROFILEINFOW& record);
  void Reset();

 private:
  HANDLE token = nullptr;
  HANDLE profile = nullptr;
};

// One log entry per field of the record, in kLogStartupFieldFormats order.
void StartupRecordDump(const STARTUPINFOW& record);

// The command line that the creation call receives: kLaunchCommandLineFormat
// applied to the program path and the argument text.
WideString BuildLaunchCommandLine(const WideString& programPath, const WideString& arguments);

// Starts `programPath` with `arguments` in `sessionId` as the session's user
// and, when `waitForExit` is nonzero, waits up to `waitTimeoutMs` for it
// (INFINITE waits without limit). Nonzero (the creation call's value) when
// the program was started, 0 when any step failed; the wait's outcome does
// not change it. Every step goes to the log; nothing is held afterwards.
std::int32_t LaunchInUserSession(DWORD sessionId, WideString programPath, WideString arguments,
                                 std::int32_t waitForExit, DWORD waitTimeoutMs);
