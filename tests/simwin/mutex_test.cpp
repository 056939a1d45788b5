// simwin's named mutexes between processes of one machine folder: one
// mutex for every process that opens the name, handed over to a waiter of
// another process, abandoned by a process that ends in it; a process that
// ended with the name open does not keep it made, nor does one that closed
// its last handle while it owns the mutex; the object carries its maker's
// account and security, which decide who else opens it; names are the
// machine's and compared exactly. (What a thread sees of a mutex, the same on both
// targets, is tested in tests/agent/log_turn_test.cpp.)
#include "fork_gate.h"
#include "temp_machine.h"

#include <simwin/control.h>
#include <simwin/kernel.h>
#include <simwin/session.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using simwin_testing::ExitCodeOf;
using simwin_testing::Gate;
using testing_support::TempMachine;

constexpr const char16_t* kName = u"Global\\SimwinTestMutex";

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

TEST(SimwinMutex, GoesWithTheLastHandleEvenWhileItsOwnerLives) {
  TempMachine machine;
  Gate closed, done;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kName);
    int code = mutex && CloseHandle(mutex) ? 0 : 1;  // owned still, by a live thread
    closed.Open();
    done.Pass();
    _exit(code);
  }
  ASSERT_TRUE(closed.Pass());
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kName);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "a new mutex: nobody had the name open";
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "owned by nobody";
  EXPECT_TRUE(ReleaseMutex(mutex));
  done.Open();
  EXPECT_EQ(ExitCodeOf(child), 0);
  EXPECT_TRUE(CloseHandle(mutex));
}

// Who made the mutex under the name, with which descriptor, and who comes
// to open it while the maker holds it.
struct Opening {
  const char* name;
  const char* maker;
  const char16_t* descriptor;  // null: made without one
  const char* opener;
  bool opens;
  friend void PrintTo(const Opening& opening, std::ostream* out) { *out << opening.name; }
};

class SimwinMutexSecurity : public ::testing::TestWithParam<Opening> {};

TEST_P(SimwinMutexSecurity, DecidesWhoElseOpensIt) {
  const Opening& opening = GetParam();
  TempMachine machine(nlohmann::json{{"administrators", {"carol"}}});
  Gate made, done;
  pid_t child = simwin_testing::ForkAs(opening.maker, [&] {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (opening.descriptor &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(opening.descriptor, SDDL_REVISION_1, &descriptor, nullptr))
      return 1;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE mutex = CreateMutexW(descriptor ? &attributes : nullptr, TRUE, kName);
    LocalFree(descriptor);
    int code = mutex && GetLastError() == ERROR_SUCCESS ? 0 : 2;
    made.Open();
    done.Pass();
    return code;
  });
  ASSERT_GE(child, 0);
  ASSERT_TRUE(made.Pass());
  ::setenv("SIMWIN_ACCOUNT", opening.opener, 1);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kName);
  DWORD error = GetLastError();
  ::unsetenv("SIMWIN_ACCOUNT");
  if (opening.opens) {
    EXPECT_NE(mutex, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the maker's, held";
  } else {
    EXPECT_EQ(mutex, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  if (mutex) CloseHandle(mutex);
  done.Open();
  EXPECT_EQ(ExitCodeOf(child), 0);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, SimwinMutexSecurity,
    ::testing::Values(
        // Without a descriptor, the maker's token's default: the maker and
        // the local system account.
        Opening{"DefaultLetsInTheMaker", "alice", nullptr, "alice", true},
        Opening{"DefaultLetsInTheSystem", "alice", nullptr, "SYSTEM", true},
        Opening{"DefaultKeepsOutOthers", "alice", nullptr, "bob", false},
        Opening{"DefaultOfTheSystemKeepsOutUsers", "SYSTEM", nullptr, "alice", false},
        Opening{"SystemOnly", "SYSTEM", u"D:P(A;;GA;;;SY)", "alice", false},
        Opening{"SystemOnlyLetsInTheSystem", "SYSTEM", u"D:P(A;;GA;;;SY)", "SYSTEM", true},
        Opening{"AdministratorsLetInAnAdministrator", "SYSTEM", u"D:P(A;;GA;;;SY)(A;;GA;;;BA)", "carol", true},
        Opening{"AdministratorsKeepOutAUser", "SYSTEM", u"D:P(A;;GA;;;SY)(A;;GA;;;BA)", "alice", false},
        Opening{"NoAccessListLetsInEveryone", "SYSTEM", u"O:SY", "alice", true},
        Opening{"AnEmptyAccessListLetsInNobody", "alice", u"D:", "SYSTEM", false},
        Opening{"EveryoneLetsInAUser", "SYSTEM", u"D:(A;;GA;;;WD)", "bob", true},
        Opening{"ADenialComesFirst", "SYSTEM", u"D:(D;;GA;;;BU)(A;;GA;;;WD)", "bob", false},
        Opening{"ADenialAfterAnAllowanceComesTooLate", "SYSTEM", u"D:(A;;GA;;;WD)(D;;GA;;;BU)", "bob", true}),
    [](const auto& info) { return std::string(info.param.name); });

std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Whether the mutex's owner is the one that this process's token gives the
// objects it makes.
bool OwnedAsThisProcessMakes(HANDLE mutex) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenOwner, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenOwner, buffer.data(), size, &size));
  bool same = EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
  CloseHandle(token);
  LocalFree(descriptor);
  return same;
}

TEST(SimwinMutex, CarriesTheOwnerItsMakerGaveIt) {
  TempMachine machine;
  Gate made, done;
  pid_t child = simwin_testing::ForkAs("alice", [&] {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kName);
    int code = mutex && OwnedAsThisProcessMakes(mutex) ? 0 : 1;
    made.Open();
    done.Pass();
    return code;
  });
  ASSERT_GE(child, 0);
  ASSERT_TRUE(made.Pass());
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kName);  // the local system account may open it
  ASSERT_NE(mutex, nullptr);
  EXPECT_FALSE(OwnedAsThisProcessMakes(mutex)) << "alice's";
  CloseHandle(mutex);
  done.Open();
  EXPECT_EQ(ExitCodeOf(child), 0);

  // A descriptor may name the owner, if the maker's token holds it.
  PSECURITY_DESCRIPTOR system = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"O:SYD:P(A;;GA;;;SY)", SDDL_REVISION_1, &system,
                                                                   nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, system, FALSE};
  ::setenv("SIMWIN_ACCOUNT", "alice", 1);
  EXPECT_EQ(CreateMutexW(&attributes, FALSE, u"Global\\SimwinOwnedMutex"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_OWNER));
  ::unsetenv("SIMWIN_ACCOUNT");
  HANDLE owned = CreateMutexW(&attributes, FALSE, u"Global\\SimwinOwnedMutex");
  EXPECT_NE(owned, nullptr);
  EXPECT_TRUE(OwnedAsThisProcessMakes(owned));
  CloseHandle(owned);
  LocalFree(system);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinMutex, ADescriptorMustBeWellMade) {
  TempMachine machine;
  for (const char16_t* text : {u"", u"X:SY", u"D:(A;;GA;;;SY", u"D:(A;;GA;;SY)", u"D:(Q;;GA;;;SY)", u"D:(A;;;;;SY)",
                               u"O:S-", u"D:(A;;GA;;;sy)"}) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr))
        << Narrow(text);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  for (const char16_t* text : {u"O:SYG:SYD:P(A;;GA;;;SY)(A;;0x1f0001;;;S-1-5-32-544)S:(AU;;GA;;;WD)",
                               u"D:NO_ACCESS_CONTROL", u"D:AI(A;OICI;GRGX;;;BU)"}) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr))
        << Narrow(text);
    LocalFree(descriptor);
  }
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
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
