// Modules of the process: the program itself (machine.json "modulePath",
// default C:\Program Files\PrintAgent\agent.exe) and the kernel module,
// which exports IsWow64Process.
#pragma once

#include <simwin/types.h>

// Null is the program. Known names (letter case and a missing ".dll" do not
// matter): kernel32.dll, ntdll.dll and the program's own file name; any
// other gives null and ERROR_MOD_NOT_FOUND.
HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName);
// The module's path. When it does not fit, the path is cut to size - 1
// units and terminated, the result is size and the last error
// ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// Only the kernel module's IsWow64Process is found; anything else gives
// null and ERROR_PROC_NOT_FOUND.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
// The pseudo handle (-1) of the calling process; nothing to close.
HANDLE WINAPI GetCurrentProcess();
// TRUE exactly when the process is a 32-bit build (machine.json
// "processBits": 32; by default the build's own, 64) on a platform that runs
// such builds under WOW64 ("wow64": true; default false): a 64-bit process
// never runs under WOW64, nor does any process on a 32-bit platform.
BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64);
