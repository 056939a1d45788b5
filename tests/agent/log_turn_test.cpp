// What the log's turn among agents asks of the platform's mutexes, as the
// platform answers it (simwin and, under Wine, the real calls alike): who
// makes a named mutex and asks for it owns it at once, whoever opens it
// after learns that it existed and waits for it, only the owner gives it
// back, the turn of a thread that ended is abandoned to the next, and a
// named mutex goes with its last handle, even while a thread owns it.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#ifndef _WIN32
#include "temp_machine.h"
#endif

namespace {

// A name of this run's own, in the machine's namespace as the log's turn.
struct Name {
  explicit Name(const char* what) {
    std::string name = std::string("Global\\PrintAgentTest-") + what + "-" + std::to_string(GetCurrentProcessId());
    text.assign(name.begin(), name.end());
  }
  std::basic_string<WCHAR> text;
  const WCHAR* Get() const { return text.c_str(); }
};

class LogTurnMutex : public ::testing::Test {
#ifndef _WIN32
  // A machine folder, where simwin keeps a named mutex for every process.
  testing_support::TempMachine machine;
#endif
};

TEST_F(LogTurnMutex, WhoMakesItOwnsItAndWhoOpensItWaitsForIt) {
  Name name("owner");
  HANDLE made = CreateMutexW(nullptr, TRUE, name.Get());
  ASSERT_NE(made, nullptr);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "made here";

  std::promise<void> opened, released;
  std::thread other([&] {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.Get());
    EXPECT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "opened, not owned";
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the maker owns it";
    EXPECT_FALSE(ReleaseMutex(mutex)) << "only its owner gives it back";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    opened.set_value();
    released.get_future().wait();
    EXPECT_EQ(WaitForSingleObject(mutex, 20000), static_cast<DWORD>(WAIT_OBJECT_0)) << "given back to a waiter";
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
  });
  opened.get_future().wait();
  EXPECT_TRUE(ReleaseMutex(made));
  released.set_value();
  other.join();
  EXPECT_FALSE(ReleaseMutex(made)) << "given back once";
  EXPECT_TRUE(CloseHandle(made));
}

TEST_F(LogTurnMutex, TheOwnerMayTakeItAgainAndGivesBackEachTake) {
  Name name("again");
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.Get());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "one take left"; })
      .join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "free";
    EXPECT_TRUE(ReleaseMutex(mutex));
  }).join();
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(LogTurnMutex, TheTurnOfAThreadThatEndedGoesToTheNextAbandoned) {
  Name name("abandoned");
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.Get());
  ASSERT_NE(mutex, nullptr);
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0)); }).join();
  EXPECT_EQ(WaitForSingleObject(mutex, 20000), static_cast<DWORD>(WAIT_ABANDONED));
  EXPECT_TRUE(ReleaseMutex(mutex)) << "owned after all";
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "and whole again";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(LogTurnMutex, GoesWithItsLastHandleWhileItsOwnerLives) {
  Name name("closed");
  std::promise<void> closed, done;
  std::thread owner([&] {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.Get());
    EXPECT_NE(mutex, nullptr);
    EXPECT_TRUE(CloseHandle(mutex)) << "closed while owned";
    closed.set_value();
    done.get_future().wait();
  });
  closed.get_future().wait();
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.Get());
  ASSERT_NE(mutex, nullptr);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "a new mutex";
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "owned by nobody";
  EXPECT_TRUE(ReleaseMutex(mutex));
  done.set_value();
  owner.join();
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(LogTurnMutex, AnUnnamedMutexIsItsHandlesOwn) {
  HANDLE first = CreateMutexW(nullptr, TRUE, nullptr);
  HANDLE second = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "another mutex";
    EXPECT_TRUE(ReleaseMutex(second));
    EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }).join();
  EXPECT_TRUE(ReleaseMutex(first));
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
}

}  // namespace
