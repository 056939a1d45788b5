// What stands where the log file should be and is no file: a FIFO that
// someone reads, the null device's node. Each write opens it (the open
// never waits) and writes nothing to it; the plain file is written again
// once it is back. The whole agent against these, and a FIFO that nobody
// reads, is in agent_launch_run_test.
#include "agent/log/diagnostic_log.h"

#include "launch_machine.h"
#include "temp_machine.h"

#include <simwin/control.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using testing_support::TempMachine;

namespace {

enum class Special { kFifoWithReader, kNullDevice };

class LogSpecialFile : public ::testing::TestWithParam<Special> {};

TEST_P(LogSpecialFile, IsOpenedButNeverWrittenTo) {
  TempMachine machine;
  machine.EnableLog();
  std::filesystem::path log = machine.Host(TempMachine::kLogPath);
  std::filesystem::remove(log);
  int reader = -1;
  if (GetParam() == Special::kNullDevice) {
    if (::mknod(log.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
      GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
  } else {
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0) << std::strerror(errno);
    reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
  }

  simwin::SetFailures("");
  gDiagnosticLog.WriteFormatted(TEXT("into it %d\n"), 1);
  gDiagnosticLog.WriteText(TEXT("text into it\n"));
  EXPECT_EQ(simwin::CallCount("CreateFileW"), 2) << "it was opened";
  EXPECT_EQ(simwin::CallCount("_write"), 0) << "nothing was written to it";
  if (reader >= 0) {
    char byte;
    // The end of the data (the writer came and went) or none yet: no byte.
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the reader got something";
    ::close(reader);
  }
  EXPECT_EQ(simwin::OutstandingResources()["fileHandles"], 0);

  std::filesystem::remove(log);
  machine.WriteFile(TempMachine::kLogPath, "");
  gDiagnosticLog.WriteFormatted(TEXT("after\n"));
  EXPECT_EQ(launch_testing::LogEntries(machine), std::vector<std::string>{"after"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, LogSpecialFile, ::testing::Values(Special::kFifoWithReader, Special::kNullDevice),
                         [](const auto& info) {
                           return std::string(info.param == Special::kNullDevice ? "NullDevice" : "FifoWithAReader");
                         });

}  // namespace
