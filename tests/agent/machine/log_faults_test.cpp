// The log and the hex dump when platform calls fail: logging is simply off
// or the dump writes nothing, and nothing is left held.
#include "agent/log/hex_dump.h"

#include "launch_machine.h"
#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

using testing_support::TempMachine;

namespace {

struct DecisionFault {
  const char* call;
  bool folderFound;  // GetLogFolder still answers
};

class LogFaults : public ::testing::TestWithParam<DecisionFault> {};

TEST_P(LogFaults, TurnLoggingOffWithoutLeaks) {
  TempMachine machine;
  machine.WriteFile(TempMachine::kLogPath, "");
  long before = simwin::TotalOutstanding();
  simwin::SetFailures(GetParam().call);
  EXPECT_FALSE(gDiagnosticLog.BuildLogFilePath());
  EXPECT_EQ(GetLogFolder().IsEmpty(), !GetParam().folderFound);
  simwin::SetFailures("");
  EXPECT_EQ(simwin::TotalOutstanding(), before);
  gDiagnosticLog.WriteFormatted(TEXT("dropped\n"));
  EXPECT_EQ(machine.LogText(), "");
}

// The folder, the search for the file, and where the application-data
// folder really is.
INSTANTIATE_TEST_SUITE_P(Calls, LogFaults,
                         ::testing::Values(DecisionFault{"GetProcessHeap", false}, DecisionFault{"HeapAlloc", false},
                                           DecisionFault{"SHGetSpecialFolderPathW", false},
                                           DecisionFault{"FindFirstFileW", true}, DecisionFault{"CreateFileW", true},
                                           DecisionFault{"GetFinalPathNameByHandleW", true}),
                         [](const auto& info) { return std::string(info.param.call); });

// Every call of a write's open, failing for the second of three entries.
class WriteFaults : public ::testing::TestWithParam<const char*> {};

TEST_P(WriteFaults, LoseOnlyTheirEntryAndHoldNothing) {
  TempMachine machine;
  machine.EnableLog();
  simwin::SetFailures(std::string(GetParam()) + "@2");
  gDiagnosticLog.WriteFormatted(TEXT("one\n"));
  gDiagnosticLog.WriteFormatted(TEXT("two\n"));
  gDiagnosticLog.WriteFormatted(TEXT("three\n"));
  EXPECT_EQ(simwin::CallCount(GetParam()), 3) << "every write asks again";
  simwin::SetFailures("");
  EXPECT_EQ(launch_testing::LogEntries(machine), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(simwin::OutstandingResources()["fileHandles"], 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, WriteFaults,
                         ::testing::Values("CreateFileW", "GetFileInformationByHandle", "GetFinalPathNameByHandleW",
                                           "_open_osfhandle", "_wfdopen"));

TEST(HexDumpFaults, EachFailedBufferMeansNoOutputAndNoLeak) {
  TempMachine machine;
  machine.EnableLog();
  unsigned char bytes[20] = {0};
  for (int call = 1; call <= 5; ++call) {
    machine.ClearLog();
    long before = simwin::TotalOutstanding();
    simwin::SetFailures("HeapAlloc@" + std::to_string(call));
    HexDump(gDiagnosticLog, bytes, sizeof bytes);
    simwin::SetFailures("");
    EXPECT_EQ(machine.LogText(), "") << "allocation " << call;
    EXPECT_EQ(simwin::TotalOutstanding(), before) << "allocation " << call;
  }
  HexDump(gDiagnosticLog, bytes, sizeof bytes);
  EXPECT_NE(machine.LogText(), "");
  EXPECT_EQ(simwin::OutstandingResources()["heapBlocks"], 0);
}

}  // namespace
