#include "agent/launch/session_launcher.h"

#include "agent/common/shared_texts.h"
#include "agent/common/text_length.h"
#include "agent/log/diagnostic_log.h"

#include <cstring>

static_assert(TextLength(kLaunchDesktop) <= 15);
static_assert(TextLength(kLaunchCommandLineFormat) <= 7);
static_assert(TextLength(kLogDesktopValue) <= 5);

bool LoadedProfile::Load(HANDLE userToken, PROFILEINFOW& record) {
  Reset();
  if (!LoadUserProfileW(userToken, &record)) return false;
  token = userToken;
  profile = record.hProfile;
  return true;
}

void LoadedProfile::Reset() {
  if (profile) UnloadUserProfile(token, profile);
  token = nullptr;
  profile = nullptr;
}

void StartupRecordDump(const STARTUPINFOW& record) {
  const WCHAR* const* formats = kLogStartupFieldFormats;
  gDiagnosticLog.WriteFormatted(formats[0], static_cast<unsigned>(record.cb));
  gDiagnosticLog.WriteFormatted(formats[1], static_cast<unsigned>(record.cbReserved2));
  gDiagnosticLog.WriteFormatted(formats[2], static_cast<unsigned>(record.dwFillAttribute));
  gDiagnosticLog.WriteFormatted(formats[3], static_cast<unsigned>(record.dwFlags));
  gDiagnosticLog.WriteFormatted(formats[4], static_cast<unsigned>(record.dwX));
  gDiagnosticLog.WriteFormatted(formats[5], static_cast<unsigned>(record.dwXCountChars));
  gDiagnosticLog.WriteFormatted(formats[6], static_cast<unsigned>(record.dwXSize));
  gDiagnosticLog.WriteFormatted(formats[7], static_cast<unsigned>(record.dwY));
  gDiagnosticLog.WriteFormatted(formats[8], static_cast<unsigned>(record.dwYCountChars));
  gDiagnosticLog.WriteFormatted(formats[9], static_cast<unsigned>(record.dwYSize));
  gDiagnosticLog.WriteFormatted(formats[10], static_cast<void*>(record.hStdError));
  gDiagnosticLog.WriteFormatted(formats[11], static_cast<void*>(record.hStdInput));
  gDiagnosticLog.WriteFormatted(formats[12], static_cast<void*>(record.hStdOutput));
  gDiagnosticLog.WriteFormatted(formats[13], static_cast<void*>(record.lpDesktop));
  gDiagnosticLog.WriteFormatted(formats[14], static_cast<void*>(record.lpReserved));
  gDiagnosticLog.WriteFormatted(formats[15], static_cast<void*>(record.lpReserved2));
  gDiagnosticLog.WriteFormatted(formats[16], static_cast<unsigned>(record.wShowWindow));
}

WideString BuildLaunchCommandLine(const WideString& programPath, const WideString& arguments) {
  return WideString::Format(kLaunchCommandLineFormat, programPath.CStr(), arguments.CStr());
}

namespace {

// The desktop text as the log shows it: a missing one as empty.
const WCHAR* DesktopText(const STARTUPINFOW& record) { return record.lpDesktop ? record.lpDesktop : kEmptyText; }

}  // namespace

std::int32_t LaunchInUserSession(DWORD sessionId, WideString programPath, WideString arguments,
                                 std::int32_t waitForExit, DWORD waitTimeoutMs) {
  gDiagnosticLog.WriteFormatted(kLogLaunchEntry);
  gDiagnosticLog.WriteFormatted(kLogLaunchSession, static_cast<unsigned>(sessionId));
  gDiagnosticLog.WriteFormatted(kLogLaunchProgram, programPath.CStr());
  gDiagnosticLog.WriteFormatted(kLogLaunchArguments, arguments.CStr());

  // Declared in the reverse of the clean-up order, so that leaving the
  // function by any path frees the user-name buffer, unloads the profile,
  // destroys the environment block and closes the user token and then the
  // primary token, each only when it was obtained; the desktop text and the
  // command line go after them.
  WideString commandLine;
  WideString desktop(kLaunchDesktop);
  KernelHandle primaryToken;
  KernelHandle userToken;
  EnvironmentBlock environment;
  LoadedProfile profile;
  WtsText userName;

  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof(STARTUPINFOW);
  StartupRecordDump(startup);

  PROFILEINFOW profileRecord;
  std::memset(&profileRecord, 0, sizeof profileRecord);
  profileRecord.dwSize = sizeof(PROFILEINFOW);

  LPWSTR nameBuffer = nullptr;
  DWORD nameBytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, sessionId, WTSUserName, &nameBuffer, &nameBytes))
    return 0;
  userName.Reset(nameBuffer);
  profileRecord.lpUserName = userName.Get();
  gDiagnosticLog.WriteFormatted(kLogLaunchUserName, userName.Get());

  BOOL haveUserToken = WTSQueryUserToken(sessionId, userToken.Put());
  gDiagnosticLog.WriteFormatted(kLogLaunchUserToken, static_cast<void*>(haveUserToken ? userToken.Get() : nullptr));
  if (!haveUserToken) return 0;

  if (!DuplicateTokenEx(userToken.Get(), MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary,
                        primaryToken.Put()))
    return 0;
  if (!profile.Load(primaryToken.Get(), profileRecord)) return 0;
  if (!CreateEnvironmentBlock(environment.Put(), primaryToken.Get(), TRUE)) return 0;

  GetStartupInfoW(&startup);
  gDiagnosticLog.WriteFormatted(kLogDesktopBefore, static_cast<void*>(startup.lpDesktop));
  gDiagnosticLog.WriteFormatted(kLogDesktopValue, DesktopText(startup));
  startup.lpDesktop = desktop.GetBuffer(desktop.Length());
  gDiagnosticLog.WriteFormatted(kLogDesktopAfter, static_cast<void*>(startup.lpDesktop));
  gDiagnosticLog.WriteFormatted(kLogDesktopValue, DesktopText(startup));
  StartupRecordDump(startup);

  commandLine = BuildLaunchCommandLine(programPath, arguments);

  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  // The creation call may write into the command line: it gets a buffer of
  // its own.
  BOOL created = CreateProcessAsUserW(primaryToken.Get(), nullptr, commandLine.GetBuffer(commandLine.Length()),
                                      nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, environment.Get(), nullptr,
                                      &startup, &process);
  gDiagnosticLog.WriteFormatted(kLogLaunchResult, static_cast<int>(created));
  if (!created) return 0;

  KernelHandle processHandle(process.hProcess);
  KernelHandle threadHandle(process.hThread);
  if (waitForExit) WaitForSingleObject(processHandle.Get(), waitTimeoutMs);
  processHandle.Reset();
  threadHandle.Reset();
  return static_cast<std::int32_t>(created);
}
