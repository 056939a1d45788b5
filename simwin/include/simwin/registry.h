// The registry below HKEY_LOCAL_MACHINE, kept in the machine's registry.json
// (key paths and value names match without regard to letter case). Every
// change re-reads the file under a lock file and replaces it atomically, so
// concurrent processes lose no write. A registry.json that cannot be parsed
// is never overwritten: changes fail with ERROR_BADDB and reads find
// nothing.
#pragma once

#include <simwin/types.h>

typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002))))

#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000
#endif
#ifndef STANDARD_RIGHTS_READ
#define STANDARD_RIGHTS_READ READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_WRITE
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000
#endif
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE)
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE)
#define KEY_ALL_ACCESS 0x000F003F

// Results are error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a missing
// key or value, ERROR_ACCESS_DENIED for a right the handle lacks,
// ERROR_MORE_DATA with the size needed, ERROR_BADDB). Every open key but the
// predefined one counts as registryKeys until RegCloseKey.
LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                               const SECURITY_ATTRIBUTES* securityAttributes, PHKEY result, LPDWORD disposition);
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize);
LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD dataSize);
// The name of the key's sub-key at `index` (in the order of their lower-case
// names), ERROR_NO_MORE_ITEMS past the last; `nameLength` comes in as the
// buffer's size with the terminator and goes out as the name's without it
// (ERROR_MORE_DATA when it does not fit). Needs KEY_ENUMERATE_SUB_KEYS.
LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR keyClass,
                             LPDWORD classLength, PFILETIME lastWriteTime);
// The name (and optionally type and data) of the key's value at `index`
// (in the order of their lower-case names), ERROR_NO_MORE_ITEMS past the
// last; `valueNameLength` comes in as the buffer's size with the
// terminator and goes out as the name's without it, ERROR_MORE_DATA when
// the name or the data does not fit (`dataSize` then says the size
// needed). Needs KEY_QUERY_VALUE.
LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                             LPDWORD type, LPBYTE data, LPDWORD dataSize);
// Removes the sub-key with its values and sub-keys; a null sub-key empties
// the key itself (its values and sub-keys go, the key stays).
LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// Removes a key that has no sub-keys.
LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS WINAPI RegCloseKey(HKEY key);
