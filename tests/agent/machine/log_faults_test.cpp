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

// An application-data folder that is no full path would put the log where
// the current folder is: logging is off, though a log file lies there.
TEST(LogFolder, ARelativeApplicationDataFolderTurnsLoggingOff) {
  for (const char* folder : {"ProgramData", "\\ProgramData", "C:ProgramData"}) {
    TempMachine machine(nlohmann::json{{"commonAppData", folder}, {"currentDirectory", "C:\\"}});
    machine.WriteFile("C:\\ProgramData\\PrintAgent\\events.log", "");
    EXPECT_FALSE(gDiagnosticLog.BuildLogFilePath()) << folder;
    gDiagnosticLog.WriteFormatted(TEXT("dropped\n"));
    EXPECT_EQ(machine.ReadFile("C:\\ProgramData\\PrintAgent\\events.log"), "") << folder;
  }
}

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
                         ::testing::Values("CreateFileW", "GetFileType", "GetFileInformationByHandle",
                                           "GetFinalPathNameByHandleW", "_open_osfhandle", "_write"));

// Agents started together meet at the log: an open that another writer
// refused (ERROR_SHARING_VIOLATION, 32) is tried again, and the entry is
// written once the file is free; any other refusal costs the entry at once.
// An entry that another writer kept out is told by the next one written.
struct SharingCase {
  const char* name;
  const char* faults;  // for the second of three entries
  bool written;
  long opens;  // of the second entry
  bool toldLater;
};

class LogSharing : public ::testing::TestWithParam<SharingCase> {};

TEST_P(LogSharing, ARefusalByAnotherWriterIsWaitedOut) {
  const SharingCase& c = GetParam();
  TempMachine machine;
  machine.EnableLog();
  gDiagnosticLog.WriteFormatted(TEXT("one\n"));
  simwin::SetFailures(c.faults);
  gDiagnosticLog.WriteFormatted(TEXT("two\n"));
  long opens = simwin::CallCount("CreateFileW");
  simwin::SetFailures("");
  gDiagnosticLog.WriteFormatted(TEXT("three\n"));
  if (c.opens > 0) {
    EXPECT_EQ(opens, c.opens);
  } else {
    EXPECT_GT(opens, 1) << "tried again";
  }
  std::vector<std::string> expected{"one", "two", "three"};
  if (!c.written) expected.erase(expected.begin() + 1);
  if (c.toldLater) expected.insert(expected.begin() + 1, "log: entries left out while another writer held the file: 1");
  EXPECT_EQ(launch_testing::LogEntries(machine), expected);
  EXPECT_EQ(simwin::OutstandingResources()["fileHandles"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogSharing,
    ::testing::Values(SharingCase{"FreeAtTheSecondTry", "CreateFileW@1=32", true, 2, false},
                      SharingCase{"FreeAtTheFifthTry", "CreateFileW@1=32,CreateFileW@2=32,CreateFileW@3=32,CreateFileW@4=32",
                                  true, 5, false},
                      // Held for longer than the retries last: only this entry is lost.
                      SharingCase{"NeverFree", "CreateFileW=32", false, 0, true},
                      SharingCase{"OtherRefusalsAreNotRetried", "CreateFileW@1=5", false, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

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
