// simwin's boundary descriptors and private namespaces, as the platform
// documents them: the creator must be within the boundary; a namespace is
// known by its alias and boundary; its own security decides who opens it,
// inside the boundary or not; once its creator's handle is closed (or the
// creating process has ended, or a handle destroys it) it opens no more,
// while the objects in it stay usable, and a namespace made anew holds
// other objects. Wine has none of these calls, so this runs on simwin only.
#include "fork_gate.h"
#include "temp_machine.h"

#include <simwin/control.h>
#include <simwin/kernel.h>
#include <simwin/namespace.h>
#include <simwin/session.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

using simwin_testing::ExitCodeOf;
using simwin_testing::ForkAs;
using simwin_testing::Gate;
using testing_support::TempMachine;

constexpr const char16_t* kAlias = u"SimwinTestSpace";
constexpr const char16_t* kMutexName = u"SimwinTestSpace\\Turn";
constexpr const char16_t* kSystemOnly = u"D:P(A;;GA;;;SY)";

// A boundary named for the tests, holding the local system account unless
// `withSystem` is false.
struct Boundary {
  explicit Boundary(bool withSystem = true, const char16_t* name = u"SimwinTestBoundary") {
    handle = CreateBoundaryDescriptorW(name, 0);
    EXPECT_NE(handle, nullptr);
    if (!withSystem) return;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    EXPECT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &size));
    EXPECT_TRUE(AddSIDToBoundaryDescriptor(&handle, sid));
  }
  ~Boundary() { DeleteBoundaryDescriptor(handle); }
  Boundary(const Boundary&) = delete;
  Boundary& operator=(const Boundary&) = delete;
  HANDLE handle = nullptr;
};

// A descriptor from its text form, freed with the guard.
struct Descriptor {
  explicit Descriptor(const char16_t* text) {
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &block, nullptr));
    attributes.lpSecurityDescriptor = block;
  }
  ~Descriptor() { LocalFree(block); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  PSECURITY_DESCRIPTOR block = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
};

HANDLE Create(const Boundary& boundary, const char16_t* access = nullptr) {
  if (!access) return CreatePrivateNamespaceW(nullptr, boundary.handle, kAlias);
  Descriptor descriptor(access);
  return CreatePrivateNamespaceW(&descriptor.attributes, boundary.handle, kAlias);
}

class PrivateNamespace : public ::testing::Test {
 protected:
  ~PrivateNamespace() override {
    ::unsetenv("SIMWIN_ACCOUNT");
    EXPECT_EQ(simwin::TotalOutstanding(), 0);
  }
  TempMachine machine;
};

TEST_F(PrivateNamespace, OnlyACallerWithinTheBoundaryMakesIt) {
  ::setenv("SIMWIN_ACCOUNT", "alice", 1);
  {
    Boundary boundary;
    EXPECT_EQ(Create(boundary), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "alice is no local system account";
  }
  ::unsetenv("SIMWIN_ACCOUNT");
  Boundary boundary;
  HANDLE space = Create(boundary, kSystemOnly);
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Create(boundary, kSystemOnly), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(simwin::OutstandingResources()["namespaceHandles"], 1);
  EXPECT_TRUE(ClosePrivateNamespace(space, 0));
}

TEST_F(PrivateNamespace, IsKnownByItsAliasAndItsBoundary) {
  Boundary system, none(false), otherName(true, u"AnotherBoundary");
  HANDLE ours = Create(system, kSystemOnly);
  ASSERT_NE(ours, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutexName);
  ASSERT_NE(mutex, nullptr);
  for (const Boundary* other : {&none, &otherName}) {
    // Anyone is within a boundary without identifiers: such a namespace
    // is another, whose names mean other objects.
    std::thread([&] {
      HANDLE theirs = CreatePrivateNamespaceW(nullptr, other->handle, kAlias);
      ASSERT_NE(theirs, nullptr) << "another boundary, another namespace";
      HANDLE same = CreateMutexW(nullptr, FALSE, kMutexName);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "the last namespace opened of an alias";
      EXPECT_EQ(WaitForSingleObject(same, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "not the held one";
      EXPECT_TRUE(ReleaseMutex(same));
      CloseHandle(same);
      EXPECT_TRUE(ClosePrivateNamespace(theirs, 0));
    }).join();
  }
  std::thread([&] {
    HANDLE again = CreateMutexW(nullptr, FALSE, kMutexName);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "ours, again";
    EXPECT_EQ(WaitForSingleObject(again, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(again);
  }).join();
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  EXPECT_TRUE(ClosePrivateNamespace(ours, 0));
}

// Who opens a namespace that the local system account made with a
// descriptor, or with none.
struct Opener {
  const char* name;
  const char16_t* access;  // null: made without a descriptor
  const char* account;
  bool opens;
  friend void PrintTo(const Opener& opener, std::ostream* out) { *out << opener.name; }
};

class NamespaceSecurity : public ::testing::TestWithParam<Opener> {
 protected:
  ~NamespaceSecurity() override { EXPECT_EQ(simwin::TotalOutstanding(), 0); }
  TempMachine machine;
};

TEST_P(NamespaceSecurity, DecidesWhoOpensIt) {
  const Opener& opener = GetParam();
  Boundary boundary;
  HANDLE space = Create(boundary, opener.access);
  ASSERT_NE(space, nullptr);
  // A mutex that everyone may open, so that what it shows is the namespace's.
  Descriptor everyone(u"D:(A;;GA;;;WD)");
  HANDLE turn = CreateMutexW(&everyone.attributes, TRUE, kMutexName);
  ASSERT_NE(turn, nullptr);
  pid_t child = ForkAs(opener.account, [&] {
    Boundary theirs;
    HANDLE opened = OpenPrivateNamespaceW(theirs.handle, kAlias);
    if (!opened) return GetLastError() == ERROR_ACCESS_DENIED ? 10 : 11;
    // Opened: its objects are the creator's.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    int code = mutex && GetLastError() == ERROR_ALREADY_EXISTS && WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT ? 0 : 12;
    if (mutex) CloseHandle(mutex);
    ClosePrivateNamespace(opened, 0);
    return code;
  });
  ASSERT_GE(child, 0);
  EXPECT_EQ(ExitCodeOf(child), opener.opens ? 0 : 10);
  ReleaseMutex(turn);
  CloseHandle(turn);
  EXPECT_TRUE(ClosePrivateNamespace(space, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, NamespaceSecurity,
    ::testing::Values(Opener{"SystemOnlyKeepsOutAUser", kSystemOnly, "alice", false},
                      Opener{"SystemOnlyLetsInTheSystem", kSystemOnly, "SYSTEM", true},
                      Opener{"NoDescriptorKeepsOutAUser", nullptr, "alice", false},
                      Opener{"NoDescriptorLetsInTheSystem", nullptr, "SYSTEM", true},
                      // Opening asks nothing of the boundary.
                      Opener{"EveryoneLetsInAUserOutsideTheBoundary", u"D:(A;;GA;;;WD)", "alice", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrivateNamespace, OncesItsCreatorsHandleIsClosedItOpensNoMoreButItsObjectsWork) {
  Boundary boundary;
  HANDLE created = Create(boundary, kSystemOnly);
  ASSERT_NE(created, nullptr);
  HANDLE opened = OpenPrivateNamespaceW(boundary.handle, kAlias);
  ASSERT_NE(opened, nullptr);
  HANDLE turn = CreateMutexW(nullptr, FALSE, kMutexName);
  ASSERT_NE(turn, nullptr);
  EXPECT_TRUE(ClosePrivateNamespace(created, 0));

  EXPECT_EQ(OpenPrivateNamespaceW(boundary.handle, kAlias), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The opener's handle still names the namespace, and its objects work.
  HANDLE again = CreateMutexW(nullptr, FALSE, kMutexName);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(turn, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(again, 0), static_cast<DWORD>(WAIT_TIMEOUT)); }).join();
  CloseHandle(again);
  EXPECT_TRUE(ClosePrivateNamespace(opened, 0));
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, kMutexName), nullptr) << "no namespace of that alias is open here";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // Made anew, it holds other objects.
  HANDLE anew = Create(boundary, kSystemOnly);
  ASSERT_NE(anew, nullptr);
  HANDLE other = CreateMutexW(nullptr, FALSE, kMutexName);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "not the held one"; })
      .join();
  EXPECT_TRUE(ReleaseMutex(turn));
  CloseHandle(turn);
  CloseHandle(other);
  EXPECT_TRUE(ClosePrivateNamespace(anew, 0));
}

TEST_F(PrivateNamespace, OpensNoMoreOnceItsCreatorEndedOrAHandleDestroyedIt) {
  Boundary boundary;
  Gate made;
  pid_t child = ForkAs("SYSTEM", [&] {
    Boundary theirs;
    HANDLE space = CreatePrivateNamespaceW(nullptr, theirs.handle, kAlias);
    made.Open();
    return space ? 0 : 1;  // ends with its handle open
  });
  ASSERT_GE(child, 0);
  ASSERT_TRUE(made.Pass());
  EXPECT_EQ(ExitCodeOf(child), 0);
  EXPECT_EQ(OpenPrivateNamespaceW(boundary.handle, kAlias), nullptr) << "its creator has ended";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  HANDLE created = Create(boundary);
  ASSERT_NE(created, nullptr) << "made anew";
  HANDLE opened = OpenPrivateNamespaceW(boundary.handle, kAlias);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(ClosePrivateNamespace(opened, PRIVATE_NAMESPACE_FLAG_DESTROY));
  EXPECT_EQ(OpenPrivateNamespaceW(boundary.handle, kAlias), nullptr) << "destroyed";
  EXPECT_TRUE(ClosePrivateNamespace(created, 0));
}

TEST_F(PrivateNamespace, LeavesNoFolderOfAnInstanceThatNobodyCanReach) {
  Boundary boundary;
  HANDLE kept = nullptr;
  for (int round = 0; round < 20; ++round) {
    HANDLE space = Create(boundary);
    ASSERT_NE(space, nullptr);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    ASSERT_NE(mutex, nullptr);
    CloseHandle(mutex);
    if (round == 3) {
      kept = OpenPrivateNamespaceW(boundary.handle, kAlias);  // its instance stays
      ASSERT_NE(kept, nullptr);
    }
    EXPECT_TRUE(ClosePrivateNamespace(space, 0));
  }
  size_t instances = 0;
  // objects/private/BOUNDARY/ALIAS/INSTANCE
  for (auto it = std::filesystem::recursive_directory_iterator(machine.Folder() / "objects" / "private");
       it != std::filesystem::recursive_directory_iterator(); ++it)
    if (it.depth() == 2 && it->is_directory()) ++instances;
  EXPECT_EQ(instances, 2u) << "the one still held and the last made";
  EXPECT_TRUE(ClosePrivateNamespace(kept, 0));
}

TEST_F(PrivateNamespace, FailsAsThePlatformDoes) {
  Boundary boundary;
  EXPECT_EQ(CreatePrivateNamespaceW(nullptr, nullptr, kAlias), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreatePrivateNamespaceW(nullptr, boundary.handle, u""), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(OpenPrivateNamespaceW(boundary.handle, kAlias), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(ClosePrivateNamespace(boundary.handle, 0)) << "no namespace handle";
  EXPECT_FALSE(AddSIDToBoundaryDescriptor(&boundary.handle, nullptr));
  EXPECT_EQ(CreateBoundaryDescriptorW(u"x", 0x10), nullptr);
  EXPECT_EQ(simwin::OutstandingResources()["boundaryDescriptors"], 1);

  simwin::SetFailures("CreateBoundaryDescriptorW");
  EXPECT_EQ(CreateBoundaryDescriptorW(u"x", 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  simwin::SetFailures("AddSIDToBoundaryDescriptor");
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &size));
  EXPECT_FALSE(AddSIDToBoundaryDescriptor(&boundary.handle, sid));
  simwin::SetFailures("CreatePrivateNamespaceW@1=5");
  EXPECT_EQ(Create(boundary), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE created = Create(boundary);
  ASSERT_NE(created, nullptr);
  simwin::SetFailures("OpenPrivateNamespaceW");
  EXPECT_EQ(OpenPrivateNamespaceW(boundary.handle, kAlias), nullptr);
  simwin::SetFailures("");
  EXPECT_TRUE(ClosePrivateNamespace(created, 0));
}

}  // namespace
