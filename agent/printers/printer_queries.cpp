#include "agent/printers/printer_queries.h"

#include "agent/common/full_path.h"
#include "agent/common/shared_texts.h"
#include "agent/common/text_length.h"
#include "agent/log/diagnostic_log.h"
#include "agent/log/heap_buffer.h"
#include "agent/log/hex_dump.h"

#include <algorithm>
#include <memory>
#include <new>

static_assert(TextLength(kPrinterKeyValueName) <= 9);
static_assert(TextLength(kDataFileMarker) <= 5);
static_assert(TextLength(kDriverIniSection) <= 37);
static_assert(TextLength(kDriverIniKey) <= 11);
static_assert(TextLength(kDriverIniFallbackKey) <= 25);

namespace {

// Units of the buffer through which ReadDriverFileValue reads.
constexpr DWORD kDriverValueCapacity = 128;

// Spooler calls take non-const texts that they never change.
LPWSTR Writable(const WideString& text) { return const_cast<LPWSTR>(text.CStr()); }
LPWSTR Writable(const WCHAR* text) { return const_cast<LPWSTR>(text); }

// The UTF-16 text at the start of a block from the free store sized with
// TextBlockSize.
WideString TextOfBlock(const BYTE* block) {
  return block ? WideString(reinterpret_cast<const WCHAR*>(block)) : WideString();
}

using ByteBlock = std::unique_ptr<BYTE[]>;

ByteBlock NewTextBlock(DWORD byteCount) { return ByteBlock(new (std::nothrow) BYTE[TextBlockSize(byteCount)]()); }

// A variable-size spooler record: a size query, then a zeroed heap block of
// that size filled by a second call. Null unless the second call returns
// exactly 1.
template <typename Query>
HeapBuffer FetchSpoolerRecord(Query query) {
  DWORD needed = 0;
  query(nullptr, 0, &needed);
  if (needed == 0) return HeapBuffer();
  HeapBuffer block(needed);
  if (!block) return block;
  if (query(block.As<BYTE>(), needed, &needed) != 1) block.Reset();
  return block;
}

}  // namespace

std::size_t TextBlockSize(std::size_t byteCount) {
  // Round an odd count up, then room for one whole terminator.
  return (byteCount + 1) / 2 * 2 + sizeof(WCHAR);
}

PrinterHandle OpenPrinterWithAccess(const WideString& printerName, DWORD access, BOOL* openResult) {
  PRINTER_DEFAULTSW defaults = {};
  defaults.pDatatype = nullptr;
  defaults.pDevMode = nullptr;
  defaults.DesiredAccess = access;
  HANDLE printer = nullptr;
  BOOL result = OpenPrinterW(Writable(printerName), &printer, &defaults);
  if (openResult) *openResult = result;
  // A failed open leaves nothing to close, whatever it wrote to the handle.
  return PrinterHandle(result ? printer : nullptr);
}

PRINTER_INFO_2W* EnumerateLocalPrinters(std::uint32_t& count) {
  DWORD needed = 0;
  DWORD returned = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
  PrinterListBlock list(static_cast<PRINTER_INFO_2W*>(LocalAlloc(LMEM_ZEROINIT, needed)));
  if (!list) return nullptr;
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, reinterpret_cast<LPBYTE>(list.Get()), needed, &needed, &returned))
    return nullptr;
  count = returned;
  return list.Detach();
}

WideString GetPrinterDriverName(HANDLE printer) {
  if (!printer) return WideString();
  HeapBuffer block = FetchSpoolerRecord(
      [printer](LPBYTE buffer, DWORD size, LPDWORD needed) { return GetPrinterW(printer, 2, buffer, size, needed); });
  if (!block) return WideString();
  const auto* info = block.As<PRINTER_INFO_2W>();
  return info->pDriverName ? WideString(info->pDriverName) : WideString();
}

WideString GetDriverNameOfPrinter(const WideString& printerName) {
  if (printerName.IsEmpty()) return WideString();
  PrinterHandle printer = OpenPrinterWithAccess(printerName, kPrinterReadAccess);
  if (!printer) return WideString();
  return GetPrinterDriverName(printer.Get());
}

WideString GetDriverFolder(HANDLE printer) {
  if (!printer) return WideString();
  HeapBuffer block = FetchSpoolerRecord([printer](LPBYTE buffer, DWORD size, LPDWORD needed) {
    return GetPrinterDriverW(printer, nullptr, 2, buffer, size, needed);
  });
  if (!block) return WideString();
  const auto* info = block.As<DRIVER_INFO_2W>();
  if (!info->pDriverPath) return WideString();
  WideString path(info->pDriverPath);
  if (path.IsEmpty()) return path;
  // The platform takes "/" as a separator as well as "\\".
  int separator = std::max(path.ReverseFind(TEXT('\\')), path.ReverseFind(TEXT('/')));
  return separator == WideString::kNotFound ? WideString() : path.Left(separator);
}

WideString GetDriverDataFile(HANDLE printer, const WideString& driverFolder) {
  WideString result;
  if (printer) {
    // First try with a record of the structure's own size; most drivers need
    // more for their strings, and the needed size says how much.
    constexpr DWORD kRecordSize = sizeof(DRIVER_INFO_3W);
    HeapBuffer block(kRecordSize + 4);
    bool usable = static_cast<bool>(block);
    if (usable) {
      DWORD needed = 0;
      GetPrinterDriverW(printer, nullptr, 3, block.As<BYTE>(), kRecordSize, &needed);
      if (needed != 0 && needed != kRecordSize) {
        block = HeapBuffer(static_cast<size_t>(needed) + 4);
        usable = block && GetPrinterDriverW(printer, nullptr, 3, block.As<BYTE>(), needed, &needed) != 0;
      }
    }
    if (usable) {
      const auto* info = block.As<DRIVER_INFO_3W>();
      if (info->pDataFile) {
        WideString converted = WideString(info->pDataFile).Lowered();
        if (converted.Contains(WideString(kDataFileMarker))) result = converted;
      }
    }
  }
  if (result.IsEmpty()) return result;
  DataFilePath taken = TakeDataFilePath(result, driverFolder);
  if (taken.path.IsEmpty()) gDiagnosticLog.WriteFormatted(kLogDataFileRefused, result.CStr(), driverFolder.CStr(), taken.why);
  return taken.path;
}

namespace {

// The data file's whole path, the bound of the driver folder aside.
DataFilePath WholeDataFilePath(const WideString& dataFile, const WideString& driverFolder) {
  DataFilePath taken;
  // A bare name lies in the driver folder; anything with a folder or a
  // drive, "/" included, is a path of its own, as the platform takes it.
  WideString full = IsBareName(dataFile.AsView()) ? JoinFullPath(driverFolder, dataFile) : dataFile;
  if (full.IsEmpty() || !IsFullyQualifiedPath(full.AsView())) {
    // A path that the platform would complete from elsewhere (the current
    // folder or drive, the Windows folder) is no data file of the driver's.
    taken.why = kDataFileNotFull;
    return taken;
  }
  WideString whole = IsDevicePath(full.AsView()) ? WideString() : MakeWholePath(full);
  if (whole.IsEmpty() || IsDevicePath(whole.AsView())) {
    taken.why = kDataFileDevicePath;
    return taken;
  }
  taken.path = whole;
  return taken;
}

}  // namespace

DataFilePath TakeDataFilePath(const WideString& dataFile, const WideString& driverFolder) {
  DataFilePath taken = WholeDataFilePath(dataFile, driverFolder);
  // The spooler keeps a driver's files together in its driver folder; a
  // data file anywhere else is another party's file, as a name that leads
  // out of the data file's folder would be.
  if (!taken.path.IsEmpty() && !IsBareName(dataFile.AsView()) &&
      !IsWithinFolder(taken.path, MakeWholePath(JoinFullPath(driverFolder, WideString())))) {
    taken.path.Clear();
    taken.why = kDataFileOutsideDriverFolder;
  }
  return taken;
}

WideString FindDriverDataFile(const WideString& driverName, WideString* firstPrinter) {
  WideString result;
  if (firstPrinter) firstPrinter->Clear();
  std::uint32_t count = 0;
  PrinterListBlock list(EnumerateLocalPrinters(count));
  if (list) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const PRINTER_INFO_2W& record = list.Get()[i];
      if (!record.pPrinterName || !record.pPrinterName[0]) continue;
      PrinterHandle printer = OpenPrinterWithAccess(WideString(record.pPrinterName), kPrinterReadAccess);
      if (!printer) continue;
      if (GetPrinterDriverName(printer.Get()) == driverName) {
        if (firstPrinter) *firstPrinter = WideString(record.pPrinterName);
        result = GetDriverDataFile(printer.Get(), GetDriverFolder(printer.Get()));
        break;
      }
    }
  }
  gDiagnosticLog.WriteFormatted(kLogDriverDataFileFound, driverName.CStr(), result.CStr());
  return result;
}

WideString GetDriverDataFileOfPrinter(const WideString& printerName) {
  WideString driver = GetDriverNameOfPrinter(printerName);
  if (driver.IsEmpty()) return WideString();
  return FindDriverDataFile(driver);
}

std::uint32_t ReadPrinterData(const WideString& printerName, const WCHAR* valueName, BYTE* buffer, DWORD& type,
                              DWORD& size) {
  if (printerName.IsEmpty()) return 0;
  BOOL opened = FALSE;
  PrinterHandle printer = OpenPrinterWithAccess(printerName, kPrinterReadAccess, &opened);
  gDiagnosticLog.WriteFormatted(kLogPrinterDataOpen, printer.Get(), static_cast<int>(opened));
  if (!printer) return 0;
  DWORD code;
  if (!buffer) {
    code = GetPrinterDataW(printer.Get(), Writable(valueName), &type, nullptr, 0, &size);
  } else {
    DWORD needed = 0;
    code = GetPrinterDataW(printer.Get(), Writable(valueName), &type, buffer, size, &needed);
  }
  gDiagnosticLog.WriteFormatted(kLogPrinterDataRead, static_cast<unsigned>(code));
  return code;
}

std::uint32_t WritePrinterData(const WideString& printerName, const WCHAR* valueName, const BYTE* data,
                               DWORD byteCount) {
  if (printerName.IsEmpty()) return 0;
  PrinterHandle printer = OpenPrinterWithAccess(printerName, kPrinterWriteAccess);
  if (!printer) return 0;
  return SetPrinterDataW(printer.Get(), Writable(valueName), REG_SZ, const_cast<LPBYTE>(data), byteCount);
}

WideString ReadPrinterKeyText(const WideString& printerName) {
  if (printerName.IsEmpty()) return WideString();
  DWORD type = 0;
  DWORD size = 0;
  ReadPrinterData(printerName, kPrinterKeyValueName, nullptr, type, size);
  gDiagnosticLog.WriteFormatted(kLogPrinterKeySize, static_cast<unsigned>(size));
  if (size == 0) return WideString();
  ByteBlock block = NewTextBlock(size);
  if (block) ReadPrinterData(printerName, kPrinterKeyValueName, block.get(), type, size);
  HexDump(gDiagnosticLog, block.get(), static_cast<std::int32_t>(size));
  return TextOfBlock(block.get());
}

WideString FindPrinterByDataValue(const WideString& text) {
  WideString result;
  std::uint32_t count = 0;
  PrinterListBlock list(EnumerateLocalPrinters(count));
  if (!list) return result;
  for (std::uint32_t i = 0; i < count; ++i) {
    const PRINTER_INFO_2W& record = list.Get()[i];
    WideString name(record.pPrinterName);
    DWORD type = 0;
    DWORD size = 0;
    ReadPrinterData(name, kPrinterKeyValueName, nullptr, type, size);
    if (size == 0) continue;
    ByteBlock block = NewTextBlock(size);
    if (!block) continue;
    ReadPrinterData(name, kPrinterKeyValueName, block.get(), type, size);
    WideString value = TextOfBlock(block.get());
    if (!value.IsEmpty() && value == text) {
      result = name;
      break;
    }
  }
  return result;
}

WideString ReadDriverIniValue(const WideString& printerName) {
  if (printerName.IsEmpty()) return WideString();
  PrinterHandle printer = OpenPrinterWithAccess(printerName, kPrinterReadAccess);
  if (!printer) return WideString();
  WideString folder = GetDriverFolder(printer.Get());
  WideString driver = GetPrinterDriverName(printer.Get());
  WideString dataFile = GetDriverDataFile(printer.Get(), folder);
  return ReadDriverFileValue(dataFile, folder, driver);
}

WideString ReadDriverFileValue(const WideString& dataFile, const WideString& driverFolder, const WideString& section) {
  if (dataFile.IsEmpty()) return WideString();
  // The data file as GetDriverDataFile took it, or one of the caller's.
  WideString path = WholeDataFilePath(dataFile, driverFolder).path;
  if (path.IsEmpty()) return WideString();
  HeapBuffer buffer(kDriverValueCapacity * sizeof(WCHAR));
  if (!buffer) return WideString();
  WCHAR* units = buffer.As<WCHAR>();
  if (GetPrivateProfileStringW(kDriverIniSection, kDriverIniKey, kEmptyText, units, kDriverValueCapacity, path.CStr()) >
      0)
    return WideString(units);
  if (GetPrivateProfileStringW(section.CStr(), kDriverIniFallbackKey, kEmptyText, units, kDriverValueCapacity,
                               path.CStr()) > 0)
    return WideString(units);
  return WideString();
}
