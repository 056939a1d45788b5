#include "agent/check/printer_road.h"

#include "agent/check/check_support.h"
#include "agent/check/file_causes.h"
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
    report
        .StopAtCall("printer-not-opened", PrinterPlace(printer),
                    "the printer cannot be opened for reading, so the agent learns nothing of its driver",
                    "OpenPrinterW", error)
        .Read(U8(printer))
        .Fix("see that the printer is installed and that the account may use it");
    return;
  }
  DWORD needed = 0;
  if (!GetPrinterW(handle.Get(), 2, nullptr, 0, &needed) && needed == 0) {
    DWORD error = GetLastError();
    report
        .StopAtCall("no-driver", PrinterPlace(printer), "the spooler reports nothing about the printer", "GetPrinterW",
                    error)
        .Read(U8(printer))
        .Fix("install the printer again with its driver");
    return;
  }
  report.Stop("no-driver", PrinterPlace(printer), "the spooler names no driver for the printer")
      .Read(U8(printer))
      .Fix("install the printer again with its driver");
}

// Why the agent takes no data file from the driver of `printer`.
void ExplainMissingDataFile(CheckReport& report, const WideString& printer, const WideString& driver) {
  Place place = PrinterPlace(printer);
  PrinterHandle handle = OpenPrinterWithAccess(printer, kPrinterReadAccess);
  if (!handle) {
    report
        .StopAtCall("printer-not-opened", place, "the printer cannot be opened for reading, so the agent learns "
                                                 "nothing of its driver's files",
                    "OpenPrinterW", GetLastError())
        .Read(U8(printer))
        .Fix("see that the printer is installed and that the account may use it");
    return;
  }
  DWORD needed = 0;
  GetPrinterDriverW(handle.Get(), nullptr, 3, nullptr, 0, &needed);
  HeapBuffer block(static_cast<size_t>(needed) + 4);
  if (needed == 0 || !block || !GetPrinterDriverW(handle.Get(), nullptr, 3, block.As<BYTE>(), needed, &needed)) {
    report
        .StopAtCall("no-data-file", place, "the spooler gives no information on the printer's driver",
                    "GetPrinterDriverW", GetLastError())
        .Read(U8(driver))
        .Fix("install the driver again");
    return;
  }
  const auto* info = block.As<DRIVER_INFO_3W>();
  WideString dataFile(info->pDataFile);
  WideString driverPath(info->pDriverPath);
  if (dataFile.IsEmpty()) {
    report.Stop("no-data-file", place, "the driver " + Quoted(driver) + " names no data file")
        .Read(U8(dataFile))
        .Fix("install the driver with its data file (the DataFile of its installation information)");
    return;
  }
  WideString marker(kDataFileMarker);
  if (!dataFile.Lowered().Contains(marker)) {
    report
        .Stop("data-file-not-ini", place,
              "the data file of the driver " + Quoted(driver) + " does not contain " + U8(marker) +
                  ", and the agent takes only a data file whose path (in lower case) does, so it reads no tool "
                  "configuration")
        .Read(U8(dataFile))
        .Fix("give the driver a data file named with " + U8(marker) + ", as EXLASER.INI");
    return;
  }
  WideString driverFolder = GetDriverFolder(handle.Get());
  DataFilePath taken = TakeDataFilePath(dataFile.Lowered(), driverFolder);
  if (!taken.why) {
    report.Stop("no-data-file", place, "the agent takes no data file from the driver " + Quoted(driver))
        .Read(U8(dataFile))
        .Fix("install the driver again");
    return;
  }
  // By text: each unit may hold its own copy of a constant's letters.
  WideString reason(taken.why);
  std::string why = U8(reason);
  std::string fix = "name the data file by its bare name, or by its full path in the driver folder";
  if (reason == kDataFileNotFull && IsBareName(dataFile.AsView())) {
    // A bare name joins the driver folder, which the driver's own file gives.
    why = "it is a bare name, which the agent joins to the driver folder, the folder of the driver's own file; "
          "but the spooler reports that file as " +
          Quoted(driverPath) + ", which names no folder, so no full path can be made";
    fix = "install the driver so that the spooler reports its files with their folder (AddPrinterDriver copies them "
          "into the driver folder)";
  } else if (reason == kDataFileNotFull) {
    why += ": the agent takes a bare name (joined to the driver folder) or a full path, never a relative one";
  } else if (reason == kDataFileOutsideDriverFolder) {
    why += ", the folder " + Quoted(driverFolder) + " of the driver's own file " + Quoted(driverPath);
    fix = "install the data file with the driver, into the driver folder";
  }
  report
      .Stop("data-file-refused", place,
            "the driver's data file is not used: " + why + ", so the agent reads no tool configuration and starts "
                                                           "nothing")
      .Read(U8(dataFile))
      .Fix(fix);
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
    report
        .Warn("driver-value-cut", road.driverValuePlace,
              "the driver value has " + std::to_string(whole.Length()) + " characters, and the agent reads only the "
                                                                         "first " +
                  std::to_string(kDriverValueLimit) + ": " + Quoted(whole.Left(kDriverValueLimit)))
        .Read(U8(whole))
        .Fix("shorten it to " + std::to_string(kDriverValueLimit) + " characters");
  }
}

void WalkToToolConfig(CheckReport& report, PrinterRoad& road, const WideString& toolConfig) {
  const WideString section(kToolConfigLocatorSection);
  const WideString key(kToolConfigLocatorKey);
  WarnAboutValue(report, road.dataFile, road.dataScan, section.AsView(), key.AsView());
  WideString relative = ReadIniString(road.dataFile, section, key);
  if (relative.IsEmpty()) {
    StopAtMissingValue(report, "no-tool-configuration", road.dataFile, road.dataScan, section.AsView(), key.AsView(),
                       "the data file",
                       "so the printer has no tool configuration file: nothing is started and no command is built",
                       true);
    return;
  }
  const ScannedKey* found = road.dataScan.Find(section.AsView(), key.AsView());
  Place place = FilePlace(road.dataFile, section.AsView(), key.AsView(), found ? found->line : 0);
  FolderPath located = PathInFolderOf(road.dataFile, relative);
  if (RefusesPath(located.problem)) {
    report.AddStep("toolConfiguration", "tool configuration", "(none: the agent refuses the name)");
    report
        .Stop("tool-configuration-outside", place,
              DescribeRefusedPath(relative, located, road.dataFile) +
                  ", so the agent reads no tool configuration file and starts nothing")
        .Read(U8(relative))
        .Fix(RefusedPathFix(relative, located,
                            "keep the tool configuration in the data file's folder or below it, and name it from there"));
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
    report
        .Stop("data-file-folder-unusable", FilePlace(road.dataFile),
              "the agent cannot take the data file's folder: " + why +
                  "; it never uses a relative path, so it reads no tool configuration file and starts nothing")
        .Read(U8(road.dataFile))
        .Fix("install the data file in the driver folder, whose path is short");
    return;
  }
  road.toolConfig = toolConfig;
  report.AddStep("toolConfiguration", "tool configuration", U8(road.toolConfig));
  WarnAboutClimbingName(report, place, relative, road.toolConfig);
  std::string named = "the tool configuration file that [" + U8(section) + "] " + U8(key) +
                      " names, relative to the data file's folder,";
  if (DWORD error = FileProblem(road.toolConfig)) {
    WideString folder = GetFolderOfPath(road.dataFile);
    Cause cause = WhyNoFile(road.toolConfig, relative, error, named, "so nothing is started and no command built",
                            folder.Left(folder.Length() - 1));
    report.StopAtCall("tool-configuration-missing", place, cause.text, "FindFirstFileW", error)
        .Read(U8(relative))
        .Fix(cause.fix);
    return;
  }
  if (TooLongForProfileCalls(road.toolConfig)) {
    report
        .Stop("tool-configuration-path-too-long", place,
              named + " " + Quoted(road.toolConfig) + ", has " + std::to_string(road.toolConfig.Length()) +
                  " characters, and the platform's initialisation-file calls read nothing from a path of " +
                  std::to_string(MAX_PATH) + " or more (MAX_PATH with its terminator), though the file is there")
        .Read(U8(relative))
        .Fix("keep the path below " + std::to_string(MAX_PATH) + " characters: shorter folder and file names");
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
    report
        .Warn("data-file-ini-inside", FilePlace(road.dataFile),
              "the agent takes the data file because its path contains " + U8(marker) +
                  " somewhere, not because it ends in it; it is read as an initialisation file all the same")
        .Read(U8(road.dataFile))
        .Fix("name the data file with " + U8(marker) + " at its end");
  if (DWORD error = FileProblem(road.dataFile)) {
    Cause cause =
        WhyNoFile(road.dataFile, WideString(), error, "the driver's data file", "so every value read from it is empty");
    report.StopAtCall("data-file-missing", FilePlace(road.dataFile), cause.text, "FindFirstFileW", error)
        .Read(U8(road.dataFile))
        .Fix("install the driver again with its data file");
    return road;
  }
  if (TooLongForProfileCalls(road.dataFile)) {
    report
        .Stop("data-file-path-too-long", FilePlace(road.dataFile),
              "the data file's path has " + std::to_string(road.dataFile.Length()) +
                  " characters, and the platform's initialisation-file calls read nothing from a path of " +
                  std::to_string(MAX_PATH) + " or more (MAX_PATH with its terminator), though the file is there")
        .Read(U8(road.dataFile))
        .Fix("install the data file in the driver folder, whose path is short");
    return road;
  }
  road.dataScan = ScanIniFile(road.dataFile);
  WarnAboutFile(report, road.dataFile, road.dataScan, FileRole::kDataFile);
  CheckDriverValue(report, printerName, road);
  WalkToToolConfig(report, road, toolConfig);
  return road;
}

}  // namespace check
