// Agents that run at once take turns at the log: an entry waits for the
// turn, not for the file, and comes after the entry of whoever has the turn;
// a turn that cannot be had costs nothing but the wait, and nothing is left
// held.
#include "agent/log/diagnostic_log.h"

#include "launch_machine.h"
#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using testing_support::TempMachine;

namespace {

std::u16string_view TurnName() { return kLogTurnName; }

// Waits, with a generous limit, until `count` threads wait for the log's
// turn; false when they never do.
bool TurnWaitedForBy(long count) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (simwin::MutexWaiters(TurnName()) != count) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// The test plays the agent whose turn it is; another writer, with no limit
// on its wait, comes meanwhile.
class TakingTurns : public ::testing::Test {
 protected:
  TakingTurns() {
    machine.EnableLog();
    turn = CreateMutexW(nullptr, TRUE, kLogTurnName);
  }
  ~TakingTurns() override {
    if (turn) CloseHandle(turn);
  }

  std::thread Writer(const char* text) {
    return std::thread([this, text] { AppendLogEntry(gDiagnosticLog.LogFilePath(), text, INFINITE); });
  }

  TempMachine machine;
  HANDLE turn = nullptr;
};

TEST_F(TakingTurns, AWriterWaitsForItsTurnNotForTheFile) {
  ASSERT_NE(turn, nullptr);
  simwin::SetFailures("");
  std::thread writer = Writer("second\n");
  EXPECT_TRUE(TurnWaitedForBy(1)) << "the writer never waited for its turn";
  EXPECT_EQ(simwin::CallCount("CreateFileW"), 0) << "the file is not tried while another has the turn";

  // Whoever has the turn writes on: its own entries need no second turn.
  AppendLogEntry(gDiagnosticLog.LogFilePath(), "first\n", INFINITE);
  EXPECT_TRUE(ReleaseMutex(turn));
  writer.join();
  EXPECT_EQ(launch_testing::LogEntries(machine), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(simwin::CallCount("CreateFileW"), 2) << "each entry opened the file once, never refused";
}

TEST_F(TakingTurns, WritersThatCameWaitTheirTurnsAndAllAreWritten) {
  ASSERT_NE(turn, nullptr);
  std::thread first = Writer("one\n");
  std::thread second = Writer("two\n");
  EXPECT_TRUE(TurnWaitedForBy(2));
  EXPECT_EQ(machine.LogText(), "");
  EXPECT_TRUE(ReleaseMutex(turn));
  first.join();
  second.join();
  std::vector<std::string> entries = launch_testing::LogEntries(machine);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(simwin::MutexWaiters(TurnName()), 0);
}

// A turn that is not had in time, or a turn call that fails, leaves the
// entry to the file's own sharing: it is written, and nothing stays held.
struct TurnFault {
  const char* name;
  const char* faults;
  bool turnHeldElsewhere;  // so that the writer waits, and the wait is reached
};

class TurnFaults : public ::testing::TestWithParam<TurnFault> {};

TEST_P(TurnFaults, TheEntryIsStillWrittenAndNothingIsHeld) {
  const TurnFault& fault = GetParam();
  TempMachine machine;
  machine.EnableLog();
  long before = simwin::TotalOutstanding();
  std::promise<void> taken, done;
  std::thread holder;
  if (fault.turnHeldElsewhere) {
    holder = std::thread([&] {
      HANDLE turn = CreateMutexW(nullptr, TRUE, kLogTurnName);
      taken.set_value();
      done.get_future().wait();
      ReleaseMutex(turn);
      CloseHandle(turn);
    });
    taken.get_future().wait();
  }
  simwin::SetFailures(fault.faults);
  gDiagnosticLog.WriteFormatted(TEXT("one\n"));
  gDiagnosticLog.WriteFormatted(TEXT("two\n"));
  simwin::SetFailures("");
  // A turn that could not be given back is this thread's still: given back
  // here, so that it is nobody's after the test.
  HANDLE turn = CreateMutexW(nullptr, FALSE, kLogTurnName);
  while (ReleaseMutex(turn)) {
  }
  CloseHandle(turn);
  if (holder.joinable()) {
    done.set_value();
    holder.join();
  }
  EXPECT_EQ(launch_testing::LogEntries(machine), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(simwin::TotalOutstanding(), before);
  EXPECT_EQ(simwin::OutstandingResources()["mutexHandles"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TurnFaults,
    ::testing::Values(TurnFault{"NoMutex", "CreateMutexW", false}, TurnFault{"NoRelease", "ReleaseMutex", false},
                      TurnFault{"FailedWait", "WaitForSingleObject", true},
                      // Held for longer than the log waits: the file is free, and decides.
                      TurnFault{"TurnNotHadInTime", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
