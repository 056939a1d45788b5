// Initialisation files, read as the platform reads them: section and key
// names match without regard to letter case, blanks around names and values
// are dropped, one pair of matching quotes around a value is removed, lines
// starting with ';' are comments, lines end with LF or CRLF, and a file is
// UTF-16 (LE or BE) or UTF-8 when it starts with that byte-order mark and
// Windows-1252 otherwise, as the platform reads a file without one. A
// relative file name is looked up in the Windows directory (machine.json
// "windowsDirectory", default C:\Windows).
#pragma once

#include <simwin/types.h>

// A null section lists the section names, a null key the keys of the
// section: each name terminated, then one more terminator. A value that does
// not fit is cut to size - 1 units (the result is size - 1); a list that
// does not fit is cut and doubly terminated (the result is size - 2). A
// missing file, section or key gives the default with its trailing blanks
// removed.
DWORD WINAPI GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned, DWORD size,
                                      LPCWSTR fileName);
// The section names as GetPrivateProfileStringW lists them.
DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR returned, DWORD size, LPCWSTR fileName);
// The value's leading decimal digits (optionally signed) as a number; the
// default when the key is missing.
UINT WINAPI GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);
