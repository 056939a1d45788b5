// The spooler queries of the agent: the local printers, a printer's driver,
// driver folder and driver data file, the printer data values, and values of
// the driver data file. Results are texts (or the platform's result codes
// for the data operations); a failure gives an empty text, never an error.
// Every function opens the printers that it needs itself and closes them
// before it returns.
#pragma once

#include "agent/common/platform_guards.h"
#include "agent/common/unique_resource.h"
#include "agent/common/wide_string.h"
#include "platform/win32.h"

#include <cstdint>

// Name of the printer data value that carries a printer's identifying text;
// the settings registry key holds a value of the same name.
inline constexpr const WCHAR* kPrinterKeyValueName = TEXT("AgentKey");
// A driver data file path, once converted to lower case, must contain this.
inline constexpr const WCHAR* kDataFileMarker = TEXT(".ini");
inline constexpr const WCHAR* kDriverIniSection = TEXT("PrintAgent");
inline constexpr const WCHAR* kDriverIniKey = TEXT("DriverValue");
// Read in the section named after the driver when kDriverIniKey gives nothing.
inline constexpr const WCHAR* kDriverIniFallbackKey = TEXT("AgentDriverValue");

inline constexpr const WCHAR* kLogPrinterDataOpen = TEXT("printer data: open handle %p, result %d\n");
inline constexpr const WCHAR* kLogPrinterDataRead = TEXT("printer data: query result %u\n");
inline constexpr const WCHAR* kLogDriverDataFileFound = TEXT("driver '%s': data file '%s'\n");
inline constexpr const WCHAR* kLogDataFileRefused =
    TEXT("driver data file '%s' (driver folder '%s') is not used: %s\n");
// Why a data file that the driver names is not used.
inline constexpr const WCHAR* kDataFileNotFull =
    TEXT("it gives no full path, and the platform would complete it from the current folder or drive");
inline constexpr const WCHAR* kDataFileDevicePath =
    TEXT("it is a device path, or one that the platform makes a device of");
inline constexpr const WCHAR* kDataFileOutsideDriverFolder =
    TEXT("it lies outside the driver folder, where the spooler keeps the driver's files");
inline constexpr const WCHAR* kLogPrinterKeySize = TEXT("printer key: %u bytes\n");

// The access rights with which printers are opened.
inline constexpr DWORD kPrinterReadAccess = PRINTER_ACCESS_USE;
inline constexpr DWORD kPrinterWriteAccess = PRINTER_ALL_ACCESS;

struct PrinterHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle printer) { ClosePrinter(printer); }
};
using PrinterHandle = UniqueResource<PrinterHandleTraits>;

// Owns the block that EnumerateLocalPrinters returns.
using PrinterListBlock = LocalBlock<PRINTER_INFO_2W*>;

// Opens a printer with a defaults record holding only the access right.
// `openResult` receives the open call's result.
PrinterHandle OpenPrinterWithAccess(const WideString& printerName, DWORD access, BOOL* openResult = nullptr);

// The local printers as consecutive PRINTER_INFO_2W records with their
// strings behind them, in one LocalAlloc block that the caller frees with
// LocalFree (PrinterListBlock); null on failure, `count` then untouched.
[[nodiscard]] PRINTER_INFO_2W* EnumerateLocalPrinters(std::uint32_t& count);

WideString GetPrinterDriverName(HANDLE printer);
WideString GetDriverNameOfPrinter(const WideString& printerName);
// The folder of the driver file, without its last separator ("\\" or "/").
WideString GetDriverFolder(HANDLE printer);
// The driver data file in lower case, taken as TakeDataFilePath takes it;
// empty when its path lacks kDataFileMarker or TakeDataFilePath takes none.
WideString GetDriverDataFile(HANDLE printer, const WideString& driverFolder);
// A data file as the driver names it (in lower case), taken as the agent
// takes it: a bare name in the driver folder, any other path as it stands
// ("/" is a separator too), made whole as the platform makes it
// (MakeWholePath). No path, and why, for one that is not fully qualified,
// is or becomes a device path ("\\.\", "\\?\", "nul.ini"), or, named
// with a folder, lies outside the driver folder.
struct DataFilePath {
  WideString path;
  const WCHAR* why = nullptr;
};
DataFilePath TakeDataFilePath(const WideString& dataFile, const WideString& driverFolder);

// The driver data file of the first local printer with that driver;
// `firstPrinter`, when given, receives that printer's name (empty: none).
WideString FindDriverDataFile(const WideString& driverName, WideString* firstPrinter = nullptr);
// The driver data file of the printer's driver, which may come from another
// printer with the same driver listed before it.
WideString GetDriverDataFileOfPrinter(const WideString& printerName);

// Without a buffer a size query: the needed byte count goes to `size`. With
// a buffer of `size` bytes `size` is left as it was. The data query's result
// code, or 0 when the printer could not be opened.
std::uint32_t ReadPrinterData(const WideString& printerName, const WCHAR* valueName, BYTE* buffer, DWORD& type,
                              DWORD& size);
// Stores the bytes as a REG_SZ printer data value: the write's result code,
// or 0 when the printer could not be opened for writing.
std::uint32_t WritePrinterData(const WideString& printerName, const WCHAR* valueName, const BYTE* data,
                               DWORD byteCount);

// The printer's kPrinterKeyValueName value as text (dumped into the log).
WideString ReadPrinterKeyText(const WideString& printerName);
// The first local printer whose kPrinterKeyValueName value equals the text
// exactly (letter case included).
WideString FindPrinterByDataValue(const WideString& text);

// The driver value of the printer's driver data file.
WideString ReadDriverIniValue(const WideString& printerName);
// kDriverIniKey in kDriverIniSection, else kDriverIniFallbackKey in
// `section`; at most 127 characters. Nothing is read from a data file that
// does not give a full path.
WideString ReadDriverFileValue(const WideString& dataFile, const WideString& driverFolder, const WideString& section);

// A block of `byteCount` zero bytes that also holds a whole UTF-16
// terminator behind them, even for an odd count, so that reading it as text
// never runs past its end.
std::size_t TextBlockSize(std::size_t byteCount);
