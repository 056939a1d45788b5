// The C runtime's wide-character calls and the string-safety helpers, with
// the platform's wide printf rules: in a wide format %s and %ls take a wide
// text, %hs a narrow one, %c a wide character, and the l length modifier is
// 32 bits wide (LLP64).
#pragma once

#include <simwin/types.h>

#include <concepts>
#include <cstdarg>
#include <cstdio>

#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

#define STRSAFE_MAX_CCH 2147483647
#define STRSAFE_IGNORE_NULLS 0x00000100
#define STRSAFE_FILL_BEHIND_NULL 0x00000200
#define STRSAFE_FILL_ON_FAILURE 0x00000400
#define STRSAFE_NULL_ON_FAILURE 0x00000800
#define STRSAFE_NO_TRUNCATION 0x00001000

typedef int errno_t;
#define _TRUNCATE (static_cast<size_t>(-1))

// Opens a file with a sharing mode. A stream opened for writing (any mode but
// "r"/"rb") holds the file against other writers, in this and every other
// process, until it is closed; an open that meets such a writer fails with
// errno EACCES. Close with fclose.
FILE* _wfsopen(LPCWSTR fileName, LPCWSTR mode, int shareFlag);

// Characters a wide format produces, without the terminator; -1 for a bad
// format.
int _vscwprintf(LPCWSTR format, va_list args);
int _scwprintf(LPCWSTR format, ...);
// Formats at most count units; the text is terminated only when it fits
// (the platform's rule). Returns the length, or -1 when it was cut.
int _vsnwprintf(LPWSTR buffer, size_t count, LPCWSTR format, va_list args);
int _snwprintf(LPWSTR buffer, size_t count, LPCWSTR format, ...);

errno_t _wsplitpath_s(LPCWSTR path, LPWSTR drive, size_t driveCount, LPWSTR dir, size_t dirCount, LPWSTR fname,
                      size_t fnameCount, LPWSTR ext, size_t extCount);

HRESULT StringCchPrintfW(LPWSTR dest, size_t cchDest, LPCWSTR format, ...);
HRESULT StringCchVPrintfW(LPWSTR dest, size_t cchDest, LPCWSTR format, va_list args);
HRESULT StringCchCopyW(LPWSTR dest, size_t cchDest, LPCWSTR src);
HRESULT StringCchCatW(LPWSTR dest, size_t cchDest, LPCWSTR src);
HRESULT StringCchCatExW(LPWSTR dest, size_t cchDest, LPCWSTR src, LPWSTR* destEnd, size_t* remaining, DWORD flags);
HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t* length);

// The runtime's white-space test and case conversion of one UTF-16 unit in
// its "C" locale, which the deliverables never change: the platform's own
// answers (measured on it over every unit), not the host C library's. They
// are templates on exactly WCHAR, so that a call with a WCHAR takes them and
// a call with any other argument the host's functions, without ambiguity.
namespace simwin::crt {
int IsSpaceUnit(WCHAR unit);
WCHAR LowerUnit(WCHAR unit);
WCHAR UpperUnit(WCHAR unit);
}  // namespace simwin::crt

template <std::same_as<WCHAR> Unit>
inline int iswspace(Unit unit) {
  return simwin::crt::IsSpaceUnit(unit);
}
template <std::same_as<WCHAR> Unit>
inline WCHAR towlower(Unit unit) {
  return simwin::crt::LowerUnit(unit);
}
template <std::same_as<WCHAR> Unit>
inline WCHAR towupper(Unit unit) {
  return simwin::crt::UpperUnit(unit);
}
