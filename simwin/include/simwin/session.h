// Terminal-services sessions, user tokens, profiles and environments, process
// creation in a user's session, waits, and the version queries of the
// platform and of files.
//
// Sessions come from machine.json: "consoleSession" (the session attached to
// the physical console; missing means none, 0xFFFFFFFF) and "sessions", each
// {"id", "user", "environment": {NAME: value}}. Session 0, the services'
// session, always exists and has no user. "account" (default "SYSTEM") is
// the account the process runs as; "processSession" (default 0) its session.
#pragma once

#include <simwin/types.h>

typedef DWORD ACCESS_MASK;

#define WTS_CURRENT_SERVER_HANDLE (static_cast<HANDLE>(nullptr))
#define WTS_CURRENT_SESSION (static_cast<DWORD>(-1))

#define MAXIMUM_ALLOWED 0x02000000u
#define TOKEN_QUERY 0x0008u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_ASSIGN_PRIMARY 0x0001u
#define TOKEN_ALL_ACCESS 0x000F01FFu

#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_NEW_CONSOLE 0x00000010u
#define CREATE_NO_WINDOW 0x08000000u

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESIZE 0x00000002u
#define STARTF_USEPOSITION 0x00000004u
#define STARTF_USESTDHANDLES 0x00000100u

#define VER_PLATFORM_WIN32_NT 2
#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u

#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_EXE_MACHINE_TYPE_MISMATCH 216L
#define ERROR_DIRECTORY 267L
#define ERROR_BAD_TOKEN_TYPE 1349L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_CTX_WINSTATION_NOT_FOUND 7022L

typedef enum _WTS_INFO_CLASS {
  WTSInitialProgram = 0,
  WTSApplicationName = 1,
  WTSWorkingDirectory = 2,
  WTSOEMId = 3,
  WTSSessionId = 4,
  WTSUserName = 5,
  WTSWinStationName = 6,
  WTSDomainName = 7,
} WTS_INFO_CLASS;

typedef enum _SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous = 0,
  SecurityIdentification = 1,
  SecurityImpersonation = 2,
  SecurityDelegation = 3,
} SECURITY_IMPERSONATION_LEVEL;

typedef enum _TOKEN_TYPE {
  TokenPrimary = 1,
  TokenImpersonation = 2,
} TOKEN_TYPE;

typedef struct _PROFILEINFOW {
  DWORD dwSize;
  DWORD dwFlags;
  LPWSTR lpUserName;
  LPWSTR lpProfilePath;
  LPWSTR lpDefaultPath;
  LPWSTR lpServerName;
  LPWSTR lpPolicyPath;
  HANDLE hProfile;
} PROFILEINFOW, *LPPROFILEINFOW;

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

// machine.json "consoleSession", or 0xFFFFFFFF when there is none.
DWORD WINAPI WTSGetActiveConsoleSessionId();
// Only WTSUserName and WTSSessionId are answered. The buffer comes from the
// platform and goes back with WTSFreeMemory; the byte count includes the
// terminator. A session without a user answers an empty name. An unknown
// session fails with ERROR_CTX_WINSTATION_NOT_FOUND.
BOOL WINAPI WTSQuerySessionInformationW(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                        DWORD* bytesReturned);
void WINAPI WTSFreeMemory(PVOID memory);
// The primary token of the session's user. Only the SYSTEM account may ask
// (ERROR_PRIVILEGE_NOT_HELD otherwise); a session without a user gives
// ERROR_NO_TOKEN, an unknown one ERROR_CTX_WINSTATION_NOT_FOUND.
BOOL WINAPI WTSQueryUserToken(ULONG sessionId, PHANDLE token);

// A new token of the same user and session, of the type asked for.
BOOL WINAPI DuplicateTokenEx(HANDLE existingToken, DWORD desiredAccess, LPSECURITY_ATTRIBUTES tokenAttributes,
                             SECURITY_IMPERSONATION_LEVEL impersonationLevel, TOKEN_TYPE tokenType, PHANDLE newToken);

// Needs a token, dwSize equal to sizeof(PROFILEINFOW) and a non-empty user
// name (ERROR_INVALID_PARAMETER otherwise); the profile handle comes back in
// hProfile and goes back with UnloadUserProfile.
BOOL WINAPI LoadUserProfileW(HANDLE token, LPPROFILEINFOW profileInfo);
BOOL WINAPI UnloadUserProfile(HANDLE token, HANDLE profile);

// A UTF-16 block of NAME=value texts, each terminated, with one more
// terminator at the end: the token user's session "environment" laid over
// the process's own environment when `inherit` is set (names match without
// regard to letter case). Without a token only the process's own (or
// nothing). Freed with DestroyEnvironmentBlock.
BOOL WINAPI CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);
BOOL WINAPI DestroyEnvironmentBlock(LPVOID environment);

// The process's own startup information: machine.json "startupInfo"
// {"desktop", "title", "flags", "showWindow", "x", "y", "xSize", "ySize"};
// the desktop defaults to the services' desktop of the SYSTEM account.
void WINAPI GetStartupInfoW(LPSTARTUPINFOW startupInfo);

// Starts a real host process. The program is the command line's first
// argument when no application name is given (a quoted one up to its closing
// quote; an unquoted one tried at each blank in turn, as the platform does,
// with ".exe" added to a name without extension; a name of MAX_PATH units
// or more is ERROR_PATH_NOT_FOUND); it maps into the machine's drives/ and
// must be a program as GetBinaryTypeW takes it. A command line of 32,767
// units or more (the platform's limit counts the terminator) is refused
// with ERROR_FILENAME_EXCED_RANGE.
// The rest of the command line is split by the platform's rules. The process
// gets the environment block (CREATE_UNICODE_ENVIRONMENT for UTF-16), or
// this process's environment without one; it starts in the given folder or
// in the machine's "currentDirectory"; its standard streams are the null
// device and it inherits no descriptor. Writes the CreateProcessAsUser
// journal event. A process handle and a thread handle come back; both close
// with CloseHandle. Ended processes are reaped at once, whether or not
// anyone waits.
BOOL WINAPI CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                                 BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                                 LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                 LPPROCESS_INFORMATION processInformation);
// The account the process runs as: SIMWIN_ACCOUNT when it is set, else
// machine.json "account" (default "SYSTEM", the local system account's
// name). `size` comes in as the
// buffer's units and goes out as the name's with its terminator
// (ERROR_INSUFFICIENT_BUFFER with the units needed).
BOOL WINAPI GetUserNameW(LPWSTR buffer, LPDWORD size);

// Security identifiers: only the local system account's (S-1-5-18) is
// made; the process's token holds it when the process runs as "SYSTEM".
typedef void* PSID;
typedef enum _WELL_KNOWN_SID_TYPE { WinLocalSystemSid = 22 } WELL_KNOWN_SID_TYPE;
#define SECURITY_MAX_SID_SIZE 68
BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, LPDWORD size);
// A null token is the process's own.
BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, LPBOOL isMember);

// A security descriptor from its text form, in a local block that the
// caller frees with LocalFree; ERROR_INVALID_PARAMETER for a text that is
// not well made. The named objects made with it (mutexes, private
// namespaces) keep it, and it decides who else opens them: an allowing
// access entry for an identifier of the opener's token lets it in, a
// denying one that comes first keeps it out; no access list lets everyone
// in, an empty one nobody. (simwin reads whom an entry names, not which
// rights it gives.)
typedef void* PSECURITY_DESCRIPTOR;
#define SDDL_REVISION_1 1
#define ERROR_UNKNOWN_REVISION 1305L
BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                                 PSECURITY_DESCRIPTOR* descriptor, PULONG size);

// The process's own token (`process` is GetCurrentProcess()), closed with
// CloseHandle.
BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
// TokenUser: the token's account; TokenOwner: the owner that the objects
// made with the token get when their descriptor names none, the account
// itself (the local system account's S-1-5-18; another account's an
// identifier of its own, S-1-5-21-0-0-0-N). The record is followed by the
// identifier it points to; a buffer too small: ERROR_INSUFFICIENT_BUFFER,
// with the bytes needed in `returnLength`.
typedef enum _TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenOwner = 4 } TOKEN_INFORMATION_CLASS;
typedef struct _SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
} SID_AND_ATTRIBUTES;
typedef struct _TOKEN_USER {
  SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;
typedef struct _TOKEN_OWNER {
  PSID Owner;
} TOKEN_OWNER, *PTOKEN_OWNER;
BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                                DWORD length, PDWORD returnLength);
BOOL WINAPI EqualSid(PSID first, PSID second);

// The owner of a named object (a mutex): the descriptor's owner where the
// maker's descriptor named one (the maker's token must hold it, else the
// making fails with ERROR_INVALID_OWNER), else its maker's token owner.
// Only OWNER_SECURITY_INFORMATION is answered; the identifier lies in a
// descriptor block that the caller frees with LocalFree. Answers an error
// code.
typedef enum _SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_KERNEL_OBJECT = 6 } SE_OBJECT_TYPE;
typedef DWORD SECURITY_INFORMATION;
#define OWNER_SECURITY_INFORMATION 0x00000001L
#define ERROR_INVALID_OWNER 1307L
typedef struct _ACL ACL;
typedef ACL* PACL;
DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo, PSID* owner,
                             PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor);

// Whether a file is a program that CreateProcessAsUserW starts. simwin
// starts host programs: a file with its execute bit that is an ELF image
// for the host's machine or a script with a #! line (SCS_64BIT_BINARY).
// Otherwise FALSE with the error that the creation call gives for it:
// ERROR_ACCESS_DENIED without the execute bit, ERROR_EXE_MACHINE_TYPE_MISMATCH
// for another machine's image, ERROR_BAD_EXE_FORMAT for anything else;
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for a file that is not there.
#define SCS_32BIT_BINARY 0u
#define SCS_64BIT_BINARY 6u
BOOL WINAPI GetBinaryTypeW(LPCWSTR applicationName, LPDWORD binaryType);

// Waits on a process or thread handle (WAIT_OBJECT_0 once the process has
// ended) or takes a mutex (WAIT_OBJECT_0 once this thread owns it);
// WAIT_TIMEOUT after the limit, WAIT_FAILED for other handles.
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// The exit code of an ended process, or STILL_ACTIVE (259).
#define STILL_ACTIVE 259u
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// machine.json "platformVersion" {"major", "minor", "build"} (default 10.0,
// build 19045). dwOSVersionInfoSize must be sizeof(OSVERSIONINFOW).
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW versionInformation);
// machine.json "systemDirectory" (default C:\Windows\System32). The length
// without terminator when it fits, else the size needed with it.
UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size);

// Version resources of files: machine.json "fileVersions" maps a file path
// (letter case does not matter) to its version text, such as
// "6.2.9200.16384 (win8_rtm.120725-1247)". Its leading four numbers make
// the fixed information ("\"); the text itself is the FileVersion string of
// the one translation, US English in Unicode ("\VarFileInfo\Translation"
// gives 0x0409, 0x04B0; "\StringFileInfo\040904B0\FileVersion"). A listed
// file need not exist; an unlisted one that exists has no version
// (ERROR_RESOURCE_TYPE_NOT_FOUND), one that does not exist gives
// ERROR_FILE_NOT_FOUND.
DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
BOOL WINAPI GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
// Points into the block; `length` is in characters for strings (terminator
// included) and in bytes otherwise.
BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
