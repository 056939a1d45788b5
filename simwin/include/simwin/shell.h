// Shell folder queries.
#pragma once

#include <simwin/types.h>

#define CSIDL_APPDATA 0x001a
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025

// The folder's path from machine.json (CSIDL_COMMON_APPDATA: "commonAppData",
// default C:\ProgramData). With create set, a missing folder is made in the
// machine's drives. Returns TRUE on success.
BOOL WINAPI SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create);

// Splits a command line as the platform's shell does: the program name
// first, up to its closing quote or its first blank and taken as written,
// then the arguments by the rules that a started program's own splitting
// follows (those of CreateProcessAsUserW). The pointers and the texts lie
// in one block that goes back with LocalFree. An empty line gives the
// program's own path as the one entry.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR commandLine, int* count);
