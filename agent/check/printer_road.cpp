#include "agent/check/printer_road.h"

#include "agent/check/check_support.h"
#include "agent/log/heap_buffer.h"
#include "agent/printers/printer_queries.h"
#include "agent/printers/tool_config.h"

namespace check {

namespace {

Place PrinterPlace(const WideString& printer) {
  Place place;
  place.printer = U8(printer);
  return place;
}

// Why the spooler gives no driver name for a printer.
void ExplainMissingDriver(CheckReport& report, const WideString& printer) {
  BOOL opened = FALSE;
  PrinterHandle handle = OpenPrinterWithAccess(printer, kPrinterReadAccess, &opened);
  if (!handle) {
    DWORD error = GetLastError();
    report.StopAtCall("printer-not-opened", PrinterPlace(printer),
                      "the printer " + Quoted(printer) + " cannot be opened", "OpenPrinterW", error);
    return;
  }
  DWORD needed = 0;
  if (!GetPrinterW(handle.Get(), 2, nullptr, 0, &needed) && needed == 0) {
    DWORD error = GetLastError();
    report.StopAtCall("no-driver", PrinterPlace(printer), "the spooler reports nothing about the printer",
                      "GetPrinterW", error);
    return;
  }
  report.Stop("no-driver", PrinterPlace(printer), "the spooler names no driver for the printer");
}

// Why the agent takes no data file from the driver of `printer`.
void ExplainMissingDataFile(CheckReport& report, const WideString& printer, const WideString& driver) {
  Place place = PrinterPlace(printer);
  PrinterHandle handle = OpenPrinterWithAccess(printer, kPrinterReadAccess);
  if (!handle) {
    report.StopAtCall("printer-not-opened", place, "the printer " + Quoted(printer) + " cannot be opened",
                      "OpenPrinterW", GetLastError());
    return;
  }
  DWORD needed = 0;
  GetPrinterDriverW(handle.Get(), nullptr, 3, nullptr, 0, &needed);
  if (needed == 0) {
    report.StopAtCall("no-data-file", place, "the spooler gives no information on the driver " + Quoted(driver),
                      "GetPrinterDriverW", GetLastError());
    return;
  }
  HeapBuffer block(static_cast<size_t>(needed) + 4);
  if (!block || !GetPrinterDriverW(handle.Get(), nullptr, 3, block.As<BYTE>(), needed, &needed)) {
    report.StopAtCall("no-data-file", place, "the spooler gives no information on the driver " + Quoted(driver),
                      "GetPrinterDriverW", GetLastError());
    return;
  }
  const auto* info = block.As<DRIVER_INFO_3W>();
  WideString dataFile(info->pDataFile);
  if (dataFile.IsEmpty()) {
    report.Stop("no-data-file", place, "the driver " + Quoted(driver) + " names no data file");
    return;
  }
  if (!dataFile.Lowered().Contains(WideString(kDataFileMarker))) {
    report.Stop("data-file-not-ini", place,
                "the driver's data file " + Quoted(dataFile) + " does not contain " + U8(WideString(kDataFileMarker)) +
                    ", so the agent takes no data file and reads no tool configuration");
    return;
  }
  DataFilePath taken = TakeDataFilePath(dataFile.Lowered(), GetDriverFolder(handle.Get()));
  if (taken.why) {
    report.Stop("data-file-refused", place,
                "the driver's data file " + Quoted(dataFile) + " is not used: " + U8(WideString(taken.why)) +
                    ", so the agent reads no tool configuration and starts nothing");
    return;
  }
  report.Stop("no-data-file", place, "the agent takes no data file from the driver " + Quoted(driver));
}

// Read cut to this many characters by the agent.
constexpr int kDriverValueLimit = 127;

// The driver value that %DRVVALUE% stands for, and whether the agent reads
// all of it.
void CheckDriverValue(CheckReport& report, const WideString& printer, PrinterRoad& road) {
  road.driverValue = ReadDriverIniValue(printer);
  report.AddStep("driverValue", "driver value", road.driverValue.IsEmpty() ? "(none)" : U8(road.driverValue));
  WideString section(kDriverIniSection);
  WideString key(kDriverIniKey);
  WideString whole = ReadIniString(road.dataFile, section, key);
  if (whole.IsEmpty()) {
    section = road.driver;
    key = WideString(kDriverIniFallbackKey);
    whole = ReadIniString(road.dataFile, section, key);
  }
  WarnAboutValue(report, road.dataFile, road.dataScan, section.AsView(), key.AsView());
  const ScannedKey* line = road.dataScan.Find(section.AsView(), key.AsView());
  road.driverValuePlace = FilePlace(road.dataFile, section.AsView(), key.AsView(), line ? line->line : 0);
  if (whole.Length() > kDriverValueLimit) {
    report.Warn("driver-value-cut", road.driverValuePlace,
                "the driver value has " + std::to_string(whole.Length()) +
                    " characters; the agent reads only the first " + std::to_string(kDriverValueLimit));
  }
}

void WalkToToolConfig(CheckReport& report, PrinterRoad& road, const WideString& toolConfig) {
  const WideString section(kToolConfigLocatorSection);
  const WideString key(kToolConfigLocatorKey);
  WarnAboutValue(report, road.dataFile, road.dataScan, section.AsView(), key.AsView());
  WideString relative = ReadIniString(road.dataFile, section, key);
  if (relative.IsEmpty()) {
    Place place = FilePlace(road.dataFile, section.AsView(), key.AsView());
    std::string text;
    if (!road.dataScan.Find(section.AsView())) {
      text = "the data file has no such section";
      place.key.clear();
    } else if (const ScannedKey* found = road.dataScan.Find(section.AsView(), key.AsView())) {
      text = "the value is empty";
      place.line = found->line;
    } else {
      text = "the key is missing";
    }
    report.Stop("no-tool-configuration", place,
                text + ", so the printer has no tool configuration file: nothing is started and no command is built");
    return;
  }
  FolderPath located = PathInFolderOf(road.dataFile, relative);
  if (RefusesPath(located.problem)) {
    const ScannedKey* found = road.dataScan.Find(section.AsView(), key.AsView());
    report.AddStep("toolConfiguration", "tool configuration", "(none: the agent refuses the name)");
    report.Stop("tool-configuration-outside",
                FilePlace(road.dataFile, section.AsView(), key.AsView(), found ? found->line : 0),
                DescribeRefusedPath(relative, located, road.dataFile) +
                    ", so the agent reads no tool configuration file and starts nothing");
    return;
  }
  if (toolConfig.IsEmpty()) {
    // The agent builds no path from a folder that it cannot have whole: it
    // never looks in the current folder.
    WideString folder = GetFolderOfPath(road.dataFile);
    std::string why = folder.IsEmpty() && road.dataFile.Find(TEXT('\\')) != WideString::kNotFound
                          ? "its folder part is longer than the 255 characters that the platform's path splitting takes"
                          : "it has no full folder (" + (folder.IsEmpty() ? std::string("none") : Quoted(folder)) + ")";
    report.AddStep("toolConfiguration", "tool configuration", "(none: the data file's folder cannot be had)");
    report.Stop("data-file-folder-unusable", FilePlace(road.dataFile),
                "the agent cannot take the data file's folder: " + why +
                    "; it never uses a relative path, so it reads no tool configuration file and starts nothing");
    return;
  }
  road.toolConfig = toolConfig;
  report.AddStep("toolConfiguration", "tool configuration", U8(road.toolConfig));
  if (DWORD error = FileProblem(road.toolConfig)) {
    report.StopAtCall("tool-configuration-missing", FilePlace(road.dataFile, section.AsView(), key.AsView()),
                      "the tool configuration file " + U8(road.toolConfig) + " that [" + U8(section) + "] " + U8(key) +
                          "=" + U8(relative) + " names (relative to the data file's folder) is not there",
                      "FindFirstFileW", error);
    return;
  }
  road.toolScan = ScanIniFile(road.toolConfig);
  WarnAboutFile(report, road.toolConfig, road.toolScan, FileRole::kToolConfiguration);
  road.reachesToolConfig = true;
}

}  // namespace

std::vector<WideString> ListPrinterNames(DWORD& error) {
  std::vector<WideString> names;
  error = 0;
  std::uint32_t count = 0;
  PrinterListBlock list(EnumerateLocalPrinters(count));
  if (!list) {
    error = GetLastError();
    return names;
  }
  for (std::uint32_t i = 0; i < count; ++i)
    if (list.Get()[i].pPrinterName) names.emplace_back(list.Get()[i].pPrinterName);
  return names;
}

PrinterRoad WalkPrinterRoad(CheckReport& report, const WideString& printerName, const WideString& toolConfig) {
  PrinterRoad road;
  road.driver = GetDriverNameOfPrinter(printerName);
  if (road.driver.IsEmpty()) {
    ExplainMissingDriver(report, printerName);
    return road;
  }
  report.AddStep("driver", "driver", U8(road.driver));

  // The driver information of the driver's first printer gives the data
  // file, whichever printer asked.
  WideString first;
  road.dataFile = FindDriverDataFile(road.driver, &first);
  report.AddStep("dataFilePrinter", "data file from",
                 first == printerName ? U8(first) + " (the first printer of the driver)"
                                      : U8(first) + ", the first printer of the driver in the spooler's list");
  if (road.dataFile.IsEmpty()) {
    ExplainMissingDataFile(report, first.IsEmpty() ? printerName : first, road.driver);
    return road;
  }
  report.AddStep("dataFile", "data file", U8(road.dataFile));
  WideString marker(kDataFileMarker);
  if (road.dataFile.Length() < marker.Length() || road.dataFile.Mid(road.dataFile.Length() - marker.Length()) != marker)
    report.Warn("data-file-ini-inside", FilePlace(road.dataFile),
                "the agent takes the data file because its path contains " + U8(marker) +
                    " somewhere, not because it ends in it; it is read as an initialisation file all the same");
  if (DWORD error = FileProblem(road.dataFile)) {
    report.StopAtCall("data-file-missing", FilePlace(road.dataFile),
                      "the driver's data file is not there, so every value read from it is empty", "FindFirstFileW",
                      error);
    return road;
  }
  road.dataScan = ScanIniFile(road.dataFile);
  WarnAboutFile(report, road.dataFile, road.dataScan, FileRole::kDataFile);
  CheckDriverValue(report, printerName, road);
  WalkToToolConfig(report, road, toolConfig);
  return road;
}

}  // namespace check
