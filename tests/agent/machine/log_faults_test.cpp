// The log and the hex dump when platform calls fail: logging is simply off
// or the dump writes nothing, and nothing is left held.
#include "agent/log/hex_dump.h"

#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

using testing_support::TempMachine;

namespace {

class LogFaults : public ::testing::TestWithParam<const char*> {};

TEST_P(LogFaults, TurnLoggingOffWithoutLeaks) {
  TempMachine machine;
  machine.WriteFile(TempMachine::kLogPath, "");
  long before = simwin::TotalOutstanding();
  simwin::SetFailures(GetParam());
  EXPECT_FALSE(gDiagnosticLog.BuildLogFilePath());
  EXPECT_TRUE(GetLogFolder().IsEmpty() || std::string(GetParam()).starts_with("FindFirstFileW"));
  simwin::SetFailures("");
  EXPECT_EQ(simwin::TotalOutstanding(), before);
  gDiagnosticLog.WriteFormatted(TEXT("dropped\n"));
  EXPECT_EQ(machine.LogText(), "");
}

INSTANTIATE_TEST_SUITE_P(Calls, LogFaults,
                         ::testing::Values("GetProcessHeap", "HeapAlloc", "SHGetSpecialFolderPathW", "FindFirstFileW"));

TEST(LogFaults, FailedWritesLoseOnlyTheirEntry) {
  TempMachine machine;
  machine.EnableLog();
  simwin::SetFailures("_wfsopen@2");
  gDiagnosticLog.WriteFormatted(TEXT("one\n"));
  gDiagnosticLog.WriteFormatted(TEXT("two\n"));
  gDiagnosticLog.WriteFormatted(TEXT("three\n"));
  std::string text = machine.LogText();
  EXPECT_NE(text.find("] one\n"), std::string::npos);
  EXPECT_EQ(text.find("two"), std::string::npos);
  EXPECT_NE(text.find("] three\n"), std::string::npos);
}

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
