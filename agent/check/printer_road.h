// The part of the road that the launch and the printer's section commands
// share: from a printer to its driver, the driver's data file and the tool
// configuration file that the data file names.
#pragma once

#include "agent/check/check_report.h"
#include "agent/check/ini_scan.h"
#include "agent/common/wide_string.h"

namespace check {

struct PrinterRoad {
  WideString driver;
  WideString dataFile;
  ScannedFile dataScan;
  WideString driverValue;
  Place driverValuePlace;  // the data file's key that the driver value comes from
  WideString toolConfig;
  ScannedFile toolScan;
  bool reachesToolConfig = false;  // the file exists and can be read
};

// Adds the steps, the files' warnings and, where the walk breaks, the problem
// that explains why; the values come from the agent's own queries.
// `toolConfig` is the printer's tool configuration file as the caller's own
// road already found it, so that the check reports the file it reads.
PrinterRoad WalkPrinterRoad(CheckReport& report, const WideString& printerName, const WideString& toolConfig);

// The printers of the spooler's list, in list order.
std::vector<WideString> ListPrinterNames(DWORD& error);

}  // namespace check
