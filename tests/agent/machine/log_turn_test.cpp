// Agents that run at once take turns at the log: an entry waits for the
// turn, not for the file, and comes after the entry of whoever has the turn.
// The turn lies where no other account can make, open or hold it: in a
// private namespace, or where the platform has none, in a machine-wide
// mutex that an agent waits for only when its own account made it. A turn
// or a file that cannot be had costs a run one wait, not one per entry; the
// entries left out meanwhile are counted in a notice of their own; nothing
// is left held.
#include "agent/log/diagnostic_log.h"
#include "agent/log/hex_dump.h"

#include "launch_machine.h"
#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <tuple>
#include <thread>

using testing_support::TempMachine;

namespace {

// Where the agents' turn lies: in its private namespace, or, on a platform
// that makes no boundary, machine-wide.
struct Place {
  const char* name;
  const char* faults;
  const WCHAR* turnName;  // as this process names it
  friend void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }
};
const Place kInANamespace{"InAPrivateNamespace", "", kLogTurnName};
const Place kMachineWide{"MachineWide", "CreateBoundaryDescriptorW", kLogMachineTurnName};

// Waits, with a generous limit, until `count` threads wait for the log's
// turn; false when they never do. The namespace's turn is named through a
// place of this process that holds the namespace open.
bool TurnWaitedForBy(const Place& place, long count) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (simwin::MutexWaiters(place.turnName) != count) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// The agents' turn, held by a thread of its own as another agent in its
// turn holds it, until Release (or the guard's end).
class TurnHeldElsewhere {
 public:
  TurnHeldElsewhere() {
    std::promise<bool> taken;
    holder_ = std::thread([this, &taken] {
      TurnPlace place;
      bool owned = false;
      bool had = place.Take(owned) && (owned || WaitForSingleObject(place.Mutex(), INFINITE) == WAIT_OBJECT_0);
      taken.set_value(had);
      release_.get_future().wait();
      if (had) ReleaseMutex(place.Mutex());
    });
    held_ = taken.get_future().get();
  }
  ~TurnHeldElsewhere() { Release(); }
  TurnHeldElsewhere(const TurnHeldElsewhere&) = delete;
  TurnHeldElsewhere& operator=(const TurnHeldElsewhere&) = delete;

  bool Held() const { return held_; }
  void Release() {
    if (!holder_.joinable()) return;
    release_.set_value();
    holder_.join();
  }

 private:
  std::promise<void> release_;
  std::thread holder_;
  bool held_ = false;
};

class LogTurnTest : public ::testing::Test {
 protected:
  LogTurnTest() { machine.EnableLog(); }
  ~LogTurnTest() override {
    simwin::SetFailures("");
    gDiagnosticLog.SetWaitLimits(kLogTurnWaitMs, kLogFileWaitMs);
  }

  std::vector<std::string> Entries() const { return launch_testing::LogEntries(machine); }

  TempMachine machine;
};

// The same, with the turn in each of its places: the platform's calls
// counted from each ResetCounts.
class TurnInItsPlace : public LogTurnTest, public ::testing::WithParamInterface<Place> {
 protected:
  TurnInItsPlace() { ResetCounts(); }
  void ResetCounts() { simwin::SetFailures(GetParam().faults); }
};

const auto kPlaces = ::testing::Values(kInANamespace, kMachineWide);
std::string PlaceName(const ::testing::TestParamInfo<Place>& info) { return info.param.name; }

// The test plays the agent whose turn it is; other writers, with no limit
// on their waits, come meanwhile.
class TakingTurns : public TurnInItsPlace {
 protected:
  void SetUp() override {
    gDiagnosticLog.SetWaitLimits(INFINITE, INFINITE);
    bool owned = false;
    ASSERT_TRUE(turn.Take(owned));
    ASSERT_TRUE(owned);
  }
  TurnPlace turn;
};

TEST_P(TakingTurns, AWriterWaitsForItsTurnNotForTheFile) {
  ResetCounts();
  std::thread writer([] { gDiagnosticLog.WriteFormatted(TEXT("second\n")); });
  EXPECT_TRUE(TurnWaitedForBy(GetParam(), 1)) << "the writer never waited for its turn";
  EXPECT_EQ(simwin::CallCount("CreateFileW"), 0) << "the file is not tried while another has the turn";

  // Whoever has the turn writes on: its own entries need no second turn.
  gDiagnosticLog.WriteFormatted(TEXT("first\n"));
  EXPECT_TRUE(ReleaseMutex(turn.Mutex()));
  writer.join();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(simwin::CallCount("CreateFileW"), 2) << "each entry opened the file once, never refused";
  EXPECT_FALSE(gDiagnosticLog.WaitSpent());
}

TEST_P(TakingTurns, WritersThatCameWaitTheirTurnsAndAllAreWritten) {
  std::thread first([] { gDiagnosticLog.WriteFormatted(TEXT("one\n")); });
  std::thread second([] { gDiagnosticLog.WriteFormatted(TEXT("two\n")); });
  EXPECT_TRUE(TurnWaitedForBy(GetParam(), 2));
  EXPECT_EQ(machine.LogText(), "");
  EXPECT_TRUE(ReleaseMutex(turn.Mutex()));
  first.join();
  second.join();
  std::vector<std::string> entries = Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(simwin::MutexWaiters(GetParam().turnName), 0);
}

INSTANTIATE_TEST_SUITE_P(Places, TakingTurns, kPlaces, PlaceName);

// What another account of the machine can do with the agents' turn, as a
// process of its own.
int AsAnotherAccount(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("SIMWIN_ACCOUNT", "alice", 1);
    ::_exit(body());
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LogTurnTest, AnotherAccountCanNeitherMakeNorTakeTheTurn) {
  auto take = [] {
    TurnPlace place;
    bool owned = false;
    return place.Take(owned) ? 1 : 0;
  };
  EXPECT_EQ(AsAnotherAccount(take), 0) << "made while no agent had it";
  TurnHeldElsewhere agent;
  ASSERT_TRUE(agent.Held());
  EXPECT_EQ(AsAnotherAccount(take), 0) << "opened while an agent has it";
  // Nor by the namespace's own calls: the boundary keeps it from making
  // one, the namespace's security from opening the agents'.
  EXPECT_EQ(AsAnotherAccount([] {
              HANDLE boundary = CreateBoundaryDescriptorW(kLogTurnSpace, 0);
              BYTE sid[SECURITY_MAX_SID_SIZE];
              DWORD size = sizeof sid;
              CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &size);
              AddSIDToBoundaryDescriptor(&boundary, sid);
              int code = 0;
              if (CreatePrivateNamespaceW(nullptr, boundary, kLogTurnSpace) || GetLastError() != ERROR_ACCESS_DENIED)
                code |= 1;
              if (OpenPrivateNamespaceW(boundary, kLogTurnSpace) || GetLastError() != ERROR_ACCESS_DENIED) code |= 2;
              DeleteBoundaryDescriptor(boundary);
              return code;
            }),
            0);
}

using AnotherAccount = TurnInItsPlace;

TEST_P(AnotherAccount, HoldingTheMachineWideNameChangesNothing) {
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("SIMWIN_ACCOUNT", "alice", 1);
    // Made before any agent, open to everyone, held.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(TEXT("D:(A;;GA;;;WD)"), SDDL_REVISION_1, &descriptor, nullptr);
    SECURITY_ATTRIBUTES everyone{sizeof everyone, descriptor, FALSE};
    HANDLE old = CreateMutexW(&everyone, TRUE, kLogMachineTurnName);
    char byte = old ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  ResetCounts();
  for (int entry = 0; entry < 20; ++entry) gDiagnosticLog.WriteFormatted(TEXT("entry %d\n"), entry);
  {
    LogRun run(gDiagnosticLog);
    for (int entry = 20; entry < 40; ++entry) gDiagnosticLog.WriteFormatted(TEXT("entry %d\n"), entry);
  }
  EXPECT_EQ(Entries().size(), 40u);
  EXPECT_FALSE(gDiagnosticLog.WaitSpent()) << "no entry waited";
  EXPECT_EQ(simwin::CallCount("Sleep"), 0);
  // In its namespace the run's own turn is free at once for each of its
  // entries; machine-wide, another account's mutex is no turn at all.
  const long turnTries = std::string(GetParam().name) == kMachineWide.name ? 0 : 20;
  EXPECT_EQ(simwin::CallCount("WaitForSingleObject"), turnTries);
  (void)!::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int end : {ready[0], ready[1], done[0], done[1]}) ::close(end);
}

INSTANTIATE_TEST_SUITE_P(Places, AnotherAccount, kPlaces, PlaceName);

// A turn that another agent never gives back, in each place, with or
// without a run that keeps the log's place.
class HeldTurn : public LogTurnTest, public ::testing::WithParamInterface<std::tuple<Place, bool>> {};

TEST_P(HeldTurn, CostsTheRunOneWaitAndEveryEntryIsWritten) {
  const auto& [place, inARun] = GetParam();
  // The holder never lets go: how long the wait lasts changes nothing.
  gDiagnosticLog.SetWaitLimits(100, kLogFileWaitMs);
  simwin::SetFailures(place.faults);
  TurnHeldElsewhere agent;
  ASSERT_TRUE(agent.Held());
  std::optional<LogRun> run;
  if (inARun) run.emplace(gDiagnosticLog);
  simwin::SetFailures(place.faults);
  for (int entry = 0; entry < 10; ++entry) gDiagnosticLog.WriteFormatted(TEXT("entry %d\n"), entry);
  gDiagnosticLog.WriteText(TEXT("text\n"));
  EXPECT_EQ(simwin::CallCount("WaitForSingleObject"), 2) << "a try of the turn, then the run's one wait";
  EXPECT_TRUE(gDiagnosticLog.WaitSpent());
  run.reset();
  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 11u) << "the file was free: each entry written";
  EXPECT_EQ(entries.front(), "entry 0");
  EXPECT_EQ(entries.back(), "text");
}

INSTANTIATE_TEST_SUITE_P(Runs, HeldTurn, ::testing::Combine(kPlaces, ::testing::Bool()), [](const auto& info) {
  return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "InARun" : "EntryByEntry");
});

// Holds the log file open for writing, as a writer that is no agent would.
class FileHeldElsewhere {
 public:
  FileHeldElsewhere()
      : file_(CreateFileW(gDiagnosticLog.LogFilePath().CStr(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~FileHeldElsewhere() { Release(); }
  FileHeldElsewhere(const FileHeldElsewhere&) = delete;
  FileHeldElsewhere& operator=(const FileHeldElsewhere&) = delete;
  bool Held() const { return file_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (Held()) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE file_;
};

TEST_F(LogTurnTest, AFileHeldElsewhereCostsTheRunOneWaitAndTheNoticeCountsWhatWasLeftOut) {
  gDiagnosticLog.WriteFormatted(TEXT("before\n"));
  FileHeldElsewhere writer;
  ASSERT_TRUE(writer.Held());
  simwin::SetFailures("");
  gDiagnosticLog.WriteFormatted(TEXT("left out 1\n"));
  EXPECT_TRUE(gDiagnosticLog.WaitSpent());
  const long sleptInTheWait = simwin::CallCount("Sleep");
  EXPECT_GT(sleptInTheWait, 0);
  const long opened = simwin::CallCount("CreateFileW");
  for (int entry = 2; entry <= 20; ++entry) gDiagnosticLog.WriteFormatted(TEXT("left out %d\n"), entry);
  const unsigned char bytes[] = {'A', 0, 'B', 0};
  HexDump(gDiagnosticLog, bytes, sizeof bytes);
  EXPECT_EQ(simwin::CallCount("Sleep"), sleptInTheWait) << "no later entry waited";
  EXPECT_EQ(simwin::CallCount("CreateFileW") - opened, 20) << "each later entry tried the file once";
  EXPECT_EQ(gDiagnosticLog.EntriesLeftOut(), 21u);

  writer.Release();
  HexDump(gDiagnosticLog, bytes, sizeof bytes);
  gDiagnosticLog.WriteFormatted(TEXT("after\n"));
  std::vector<std::string> lines = testing_support::SplitLines(machine.LogText());
  ASSERT_GE(lines.size(), 4u) << machine.LogText();
  std::vector<std::string> entries = testing_support::WithoutPrefixes(lines);
  EXPECT_EQ(entries[0], "before");
  EXPECT_EQ(entries[1], "log: entries left out while another writer held the file: 21");
  EXPECT_EQ(lines[2], "") << "the dump follows the notice whole, from its empty first line";
  EXPECT_EQ(entries.back(), "after");
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.starts_with("log:"); }),
            1);
  EXPECT_EQ(gDiagnosticLog.EntriesLeftOut(), 0u);
}

TEST_F(LogTurnTest, TheRunsEndTellsWhatNoLaterEntryCould) {
  long before = simwin::TotalOutstanding();
  {
    LogRun run(gDiagnosticLog);
    FileHeldElsewhere writer;
    ASSERT_TRUE(writer.Held());
    gDiagnosticLog.WriteFormatted(TEXT("left out\n"));
    gDiagnosticLog.WriteFormatted(TEXT("left out too\n"));
    writer.Release();
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"log: entries left out while another writer held the file: 2"}));
  EXPECT_EQ(simwin::TotalOutstanding(), before) << "the run gave its place back";
  // A new run waits again.
  LogRun next(gDiagnosticLog);
  EXPECT_FALSE(gDiagnosticLog.WaitSpent());
}

// A turn that is not had in time, or a call of the turn that fails, leaves
// the entry to the file's own sharing: it is written, and nothing stays held.
struct TurnFault {
  const char* name;
  const char* faults;
  bool turnHeldElsewhere;  // so that the writer waits, and the wait is reached
  const char* placeFaults = "";  // where the turn lies
};

class TurnFaults : public ::testing::TestWithParam<TurnFault> {};

TEST_P(TurnFaults, TheEntryIsStillWrittenAndNothingIsHeld) {
  const TurnFault& fault = GetParam();
  TempMachine machine;
  machine.EnableLog();
  gDiagnosticLog.SetWaitLimits(100, kLogFileWaitMs);
  long before = simwin::TotalOutstanding();
  std::optional<TurnHeldElsewhere> agent;
  simwin::SetFailures(fault.placeFaults);
  if (fault.turnHeldElsewhere) {
    agent.emplace();
    ASSERT_TRUE(agent->Held());
  }
  simwin::SetFailures(std::string(fault.placeFaults) + "," + fault.faults);
  gDiagnosticLog.WriteFormatted(TEXT("one\n"));
  gDiagnosticLog.WriteFormatted(TEXT("two\n"));
  simwin::SetFailures(fault.placeFaults);
  agent.reset();
  // A turn that could not be given back is this thread's still: given back
  // here, so that it is nobody's after the test.
  {
    TurnPlace place;
    bool owned = false;
    ASSERT_TRUE(place.Take(owned));
    while (ReleaseMutex(place.Mutex())) {
    }
  }
  simwin::SetFailures("");
  EXPECT_EQ(launch_testing::LogEntries(machine), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(simwin::TotalOutstanding(), before);
  EXPECT_EQ(simwin::OutstandingResources()["mutexHandles"], 0);
  EXPECT_EQ(simwin::OutstandingResources()["namespaceHandles"], 0);
  EXPECT_EQ(simwin::OutstandingResources()["boundaryDescriptors"], 0);
  gDiagnosticLog.SetWaitLimits(kLogTurnWaitMs, kLogFileWaitMs);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TurnFaults,
    ::testing::Values(TurnFault{"NoBoundary", "CreateBoundaryDescriptorW", false},
                      TurnFault{"NoBoundaryAccount", "AddSIDToBoundaryDescriptor", false},
                      TurnFault{"NoDescriptor", "ConvertStringSecurityDescriptorToSecurityDescriptorW", false},
                      TurnFault{"NoNamespace", "CreatePrivateNamespaceW", false},
                      TurnFault{"NoOpenedNamespace", "OpenPrivateNamespaceW", true},
                      TurnFault{"NoMutex", "CreateMutexW", false},
                      TurnFault{"NoRelease", "ReleaseMutex", false},
                      TurnFault{"FailedWait", "WaitForSingleObject", true},
                      // Held for longer than the log waits: the file is free, and decides.
                      TurnFault{"TurnNotHadInTime", "", true},
                      // The machine-wide turn: whose it is cannot be told.
                      TurnFault{"MachineWideNoMutex", "CreateMutexW", false, "CreateBoundaryDescriptorW"},
                      TurnFault{"MachineWideNoOwner", "GetSecurityInfo", true, "CreateBoundaryDescriptorW"},
                      TurnFault{"MachineWideNoToken", "OpenProcessToken", true, "CreateBoundaryDescriptorW"},
                      TurnFault{"MachineWideNoTokenOwner", "GetTokenInformation", true, "CreateBoundaryDescriptorW"},
                      TurnFault{"MachineWideNotHadInTime", "", true, "CreateBoundaryDescriptorW"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
