// simwin's named mutexes between processes of one machine folder: one
// mutex for every process that opens the name, handed over to a waiter of
// another process, abandoned by a process that ends in it; a process that
// ended with the name open does not keep it made; names are the machine's
// and compared exactly. (What a thread sees of a mutex, the same on both
// targets, is tested in tests/agent/log_turn_test.cpp.)
#include "temp_machine.h"

#include <simwin/control.h>
#include <simwin/kernel.h>
#include <simwin/session.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testing_support::TempMachine;

constexpr const char16_t* kName = u"Global\\SimwinTestMutex";

// A pipe between parent and child: each side writes a byte to say that it
// got somewhere and reads one to wait for the other.
struct Gate {
  Gate() { EXPECT_EQ(::pipe(ends), 0); }
  ~Gate() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  void Open() const { EXPECT_EQ(::write(ends[1], "x", 1), 1); }
  bool Pass() const {
    char byte = 0;
    return ::read(ends[0], &byte, 1) == 1;
  }
  int ends[2] = {-1, -1};
};

int ExitCodeOf(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct HandOver {
  const char* name;
  bool releasedBeforeEnd;
  DWORD parentGets;
};

class NamedMutexBetweenProcesses : public ::testing::TestWithParam<HandOver> {};

TEST_P(NamedMutexBetweenProcesses, IsOneMutexHandedToTheWaiter) {
  TempMachine machine;
  Gate owned, parentWaits;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kName);
    int code = mutex && GetLastError() != ERROR_ALREADY_EXISTS ? 0 : 1;
    owned.Open();
    parentWaits.Pass();
    if (GetParam().releasedBeforeEnd && !ReleaseMutex(mutex)) code = 2;
    _exit(code);
  }
  ASSERT_TRUE(owned.Pass());
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kName);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the child's";
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child owns it";
  parentWaits.Open();
  EXPECT_EQ(WaitForSingleObject(mutex, 20000), GetParam().parentGets);
  EXPECT_EQ(ExitCodeOf(child), 0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(simwin::OutstandingResources()["mutexHandles"], 1);
  EXPECT_TRUE(CloseHandle(mutex));
  EXPECT_EQ(simwin::OutstandingResources()["mutexHandles"], 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, NamedMutexBetweenProcesses,
                         ::testing::Values(HandOver{"GivenBack", true, WAIT_OBJECT_0},
                                           HandOver{"EndedInIt", false, WAIT_ABANDONED}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimwinMutex, AProcessThatEndedWithTheNameOpenDoesNotKeepItMade) {
  TempMachine machine;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(CreateMutexW(nullptr, FALSE, kName) ? 0 : 1);  // never closed
  ASSERT_EQ(ExitCodeOf(child), 0);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kName);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "made anew, so owned";
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT)); }).join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(SimwinMutex, NamesAreTheMachinesAndComparedExactly) {
  TempMachine first;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kName);
  ASSERT_NE(mutex, nullptr);
  HANDLE otherCase = CreateMutexW(nullptr, FALSE, u"Global\\simwintestmutex");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "another name";
  {
    TempMachine second;
    HANDLE elsewhere = CreateMutexW(nullptr, FALSE, kName);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "another machine's";
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(elsewhere, 0), static_cast<DWORD>(WAIT_OBJECT_0)); }).join();
    CloseHandle(elsewhere);
  }
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(otherCase, 0), static_cast<DWORD>(WAIT_OBJECT_0)); }).join();
  ReleaseMutex(mutex);
  CloseHandle(otherCase);
  CloseHandle(mutex);
}

TEST(SimwinMutex, FailsAsThePlatformDoes) {
  TempMachine machine;
  simwin::SetFailures("CreateMutexW@1=5");
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, kName), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  simwin::SetFailures("");
  std::u16string tooLong = u"Global\\" + std::u16string(MAX_PATH, u'n');
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(ReleaseMutex(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

}  // namespace
