// simwin's own plumbing: path mapping into drives/, the fault switch, the
// resource counts and the journal's exit event.
#include "internal.h"

#include "child_process.h"
#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

using testing_support::TempMachine;

namespace {

TEST(SimwinPaths, MatchExistingComponentsWithoutRegardToCase) {
  TempMachine machine;
  machine.WriteFile("C:\\Windows\\System32\\spool\\EXLASER.INI", "x");
  std::filesystem::path expected = machine.Folder() / "drives/c/Windows/System32/spool/EXLASER.INI";
  EXPECT_EQ(simwin::HostPath(u"c:\\windows\\system32\\SPOOL\\exlaser.ini"), expected);
  EXPECT_EQ(simwin::HostPath(u"C:/Windows/System32/spool/EXLASER.INI"), expected);
  EXPECT_EQ(simwin::HostPath(u"C:\\Windows\\Temp\\..\\System32\\.\\spool\\exlaser.ini"), expected);
  EXPECT_EQ(simwin::HostPath(u"C:\\Windows\\New Folder\\a.txt"), machine.Folder() / "drives/c/Windows/New Folder/a.txt")
      << "missing components are taken as written";
  EXPECT_EQ(simwin::HostPath(u"D:\\data"), machine.Folder() / "drives/d/data");
  EXPECT_TRUE(simwin::HostPath(u"\\\\server\\share\\x").empty()) << "no network paths";
  EXPECT_TRUE(simwin::HostPath(u"C:\\a*b").empty()) << "wildcards name no file";
  EXPECT_EQ(simwin::HostPath(u"C:relative"), machine.Folder() / "drives/c/relative")
      << "drive-relative: the current folder of C:, which is its root here";
}

TEST(SimwinPaths, EmptyMachineHasNoFiles) {
  simwin::UseMachine({});
  EXPECT_TRUE(simwin::HostPath(u"C:\\ProgramData").empty());
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(u"C:\\ProgramData", &data), INVALID_HANDLE_VALUE);
}

TEST(SimwinFaults, FailEveryCallOrOnlyTheNth) {
  TempMachine machine;
  simwin::SetFailures("HeapAlloc@2, LocalAlloc");
  HANDLE heap = GetProcessHeap();
  void* first = HeapAlloc(heap, 0, 8);
  void* second = HeapAlloc(heap, 0, 8);
  void* third = HeapAlloc(heap, 0, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(LocalAlloc(LPTR, 4), nullptr);
  EXPECT_EQ(LocalAlloc(LPTR, 4), nullptr);
  EXPECT_EQ(simwin::CallCount("HeapAlloc"), 3);
  HeapFree(heap, 0, first);
  HeapFree(heap, 0, third);
}

TEST(SimwinResources, CountWhatIsHeldUntilItIsReleased) {
  TempMachine machine;
  machine.WriteFile("C:\\a.txt", "x");
  auto before = simwin::OutstandingResources();
  HANDLE heap = GetProcessHeap();
  void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, 100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeapSize(heap, 0, block), 100u);
  EXPECT_EQ(static_cast<unsigned char*>(block)[99], 0);
  HLOCAL local = LocalAlloc(LMEM_ZEROINIT, 10);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"C:\\A.TXT", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"a.txt");
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);

  auto held = simwin::OutstandingResources();
  EXPECT_EQ(held["heapBlocks"], before["heapBlocks"] + 1);
  EXPECT_EQ(held["localBlocks"], before["localBlocks"] + 1);
  EXPECT_EQ(held["findHandles"], before["findHandles"] + 1);
  EXPECT_EQ(held["comInitialisations"], before["comInitialisations"] + 2) << "a refused initialisation counts nothing";

  HeapFree(heap, 0, block);
  LocalFree(local);
  FindClose(find);
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // unbalanced: does nothing
  EXPECT_EQ(simwin::OutstandingResources(), before);
  EXPECT_EQ(FindClose(find), FALSE) << "a closed handle is gone";
}

TEST(SimwinJournal, ExitEventCountsWhatAProcessStillHolds) {
  TempMachine machine;
  // The leak is the point: keep LeakSanitizer of the sanitizer builds quiet.
  int code = testing_support::RunProgram(PA_SIMWIN_LEAKER_EXE, {},
                                         {{"SIMWIN_MACHINE", machine.Folder().string()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_EQ(code, 0);
  auto events = machine.Journal();
  ASSERT_FALSE(events.empty());
  const auto& exit = events.back();
  EXPECT_EQ(exit["event"], "exit");
  EXPECT_EQ(exit["outstanding"]["heapBlocks"], 1);
  EXPECT_EQ(exit["outstanding"]["localBlocks"], 0);
  EXPECT_TRUE(exit.contains("pid"));
}

}  // namespace
