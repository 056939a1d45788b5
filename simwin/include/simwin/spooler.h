// Print spooler: the local printers and drivers of machine.json ("printers",
// "drivers", in file order) and their data values, which live in the
// registry under
// SYSTEM\CurrentControlSet\Control\Print\Printers\<name>\PrinterDriverData.
//
// Access: a printer opens for PRINTER_ACCESS_USE for every account. The
// administer right (part of PRINTER_ALL_ACCESS) is granted only to an
// administrator: the account "SYSTEM" or one listed in machine.json
// "administrators"; anyone else gets ERROR_ACCESS_DENIED from OpenPrinterW.
// SetPrinterDataW needs a handle opened with the administer right.
#pragma once

#include <simwin/types.h>

typedef DWORD ACCESS_MASK;
typedef PVOID PSECURITY_DESCRIPTOR;
// The device mode is never looked into: only pointers to it travel.
typedef struct _devicemodeW DEVMODEW, *PDEVMODEW, *LPDEVMODEW;

#define PRINTER_ENUM_DEFAULT 0x00000001
#define PRINTER_ENUM_LOCAL 0x00000002
#define PRINTER_ENUM_CONNECTIONS 0x00000004
#define PRINTER_ENUM_NAME 0x00000008

#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000
#endif
#define PRINTER_ACCESS_ADMINISTER 0x00000004
#define PRINTER_ACCESS_USE 0x00000008
#define PRINTER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE)

#define PRINTER_ATTRIBUTE_QUEUED 0x00000001
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040

typedef struct _PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSW, *PPRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

typedef struct _PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  LPDEVMODEW pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;

typedef struct _DRIVER_INFO_2W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
} DRIVER_INFO_2W, *PDRIVER_INFO_2W, *LPDRIVER_INFO_2W;

typedef struct _DRIVER_INFO_3W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
  LPWSTR pHelpFile;
  LPWSTR pDependentFiles;  // a list: each name terminated, then one more terminator
  LPWSTR pMonitorName;
  LPWSTR pDefaultDataType;
} DRIVER_INFO_3W, *PDRIVER_INFO_3W, *LPDRIVER_INFO_3W;

// Level 2 with PRINTER_ENUM_LOCAL (no server name): the records, then their
// strings, in one buffer. A buffer too small gives FALSE,
// ERROR_INSUFFICIENT_BUFFER, the size needed and a count of 0.
BOOL WINAPI EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE printerEnum, DWORD bufferSize, LPDWORD needed,
                          LPDWORD returned);
// A null defaults record asks for PRINTER_ACCESS_USE. An unknown name gives
// ERROR_INVALID_PRINTER_NAME. Every open handle counts as printerHandles.
BOOL WINAPI OpenPrinterW(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults);
BOOL WINAPI ClosePrinter(HANDLE printer);
// Level 2 only; sizes as EnumPrintersW.
BOOL WINAPI GetPrinterW(HANDLE printer, DWORD level, LPBYTE printerInfo, DWORD bufferSize, LPDWORD needed);
// Levels 2 and 3 of the printer's driver, paths exactly as machine.json
// writes them. A null environment is the machine's own ("Windows x64").
BOOL WINAPI GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, LPBYTE driverInfo, DWORD bufferSize,
                              LPDWORD needed);
// Return the error code itself: ERROR_SUCCESS, ERROR_MORE_DATA (with the
// size needed; also for a size query without a buffer), ERROR_FILE_NOT_FOUND
// for a missing value.
DWORD WINAPI GetPrinterDataW(HANDLE printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed);
DWORD WINAPI SetPrinterDataW(HANDLE printer, LPWSTR valueName, DWORD type, LPBYTE data, DWORD byteCount);
// A value of one of the printer's data keys (a path below the printer's own
// registry key; "PrinterDriverData" is GetPrinterDataW's), with the same
// results as GetPrinterDataW.
DWORD WINAPI GetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, LPDWORD type, LPBYTE data,
                               DWORD size, LPDWORD needed);
// The direct sub-keys of one of the printer's data keys ("" for its
// top-level keys): their names, each terminated, then one terminator more;
// ERROR_MORE_DATA with the bytes needed, ERROR_FILE_NOT_FOUND for a key
// that is not there.
DWORD WINAPI EnumPrinterKeyW(HANDLE printer, LPCWSTR keyName, LPWSTR subkeys, DWORD size, LPDWORD needed);
