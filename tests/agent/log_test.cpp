// The diagnostics log on both targets: on only when the file exists at the
// decision, one prefixed entry per formatted write, text written unchanged,
// and entries lost only while another writer holds the file.
#include "agent/log/diagnostic_log.h"

#include "child_process.h"
#include "log_capture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <fstream>
#include <regex>
#include <thread>

using testing_support::LogCapture;
using testing_support::TestFiles;

namespace {

std::string ReadHost(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LogFolder, IsTheCommonApplicationDataFolderWithTheSuffix) {
  TestFiles files;
  WideString folder = GetLogFolder();
  ASSERT_FALSE(folder.IsEmpty());
  EXPECT_TRUE(folder.ToUtf8().ends_with("\\PrintAgent\\")) << folder.ToUtf8();
  EXPECT_EQ(folder.Find(WideString(TEXT(":\\"))), 1) << "a drive-rooted path: " << folder.ToUtf8();
}

TEST(Log, IsOffWithoutTheFileAndStaysOffWhenTheFileAppearsLater) {
  TestFiles files;
  WideString path = GetLogFolder() + kLogFileName;
  std::filesystem::path host = testing_support::HostPathOf(path.AsView());
  std::filesystem::remove(host);
  ASSERT_FALSE(gDiagnosticLog.BuildLogFilePath());
  EXPECT_TRUE(gDiagnosticLog.LogFilePath().IsEmpty());

  gDiagnosticLog.WriteFormatted(TEXT("dropped %d\n"), 1);
  EXPECT_FALSE(std::filesystem::exists(host)) << "the log never creates its file";

  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host).close();
  gDiagnosticLog.WriteFormatted(TEXT("dropped %d\n"), 2);
  gDiagnosticLog.WriteText(TEXT("dropped text\n"));
  EXPECT_EQ(ReadHost(host), "") << "the decision was taken before the file appeared";
  std::filesystem::remove(host);
}

TEST(Log, EachFormattedEntryGetsItsOwnPrefixWithTheThreadId) {
  TestFiles files;
  LogCapture log;
  ASSERT_TRUE(gDiagnosticLog.IsOn());
  gDiagnosticLog.WriteFormatted(TEXT("first %s %d\n"), TEXT("entry"), 7);
  gDiagnosticLog.WriteFormatted(TEXT("second %hs\n"), "narrow");

  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u) << log.Text();
  std::regex entry(R"(^\[(\d+)\] (.*)$)");
  std::smatch match;
  const unsigned thread = static_cast<unsigned>(GetCurrentThreadId());
  ASSERT_TRUE(std::regex_match(lines[0], match, entry)) << lines[0];
  EXPECT_EQ(std::stoul(match[1]), thread);
  EXPECT_EQ(match[2], "first entry 7");
  ASSERT_TRUE(std::regex_match(lines[1], match, entry)) << lines[1];
  EXPECT_EQ(std::stoul(match[1]), thread);
  EXPECT_EQ(match[2], "second narrow");
}

// A value is others' text: whatever it holds, the entry stays one line,
// with no line of the value's own making and nothing that a terminal acts
// on. The format's own line end stays, and a tab.
TEST(Log, AValueWritesNoLineOfItsOwn) {
  TestFiles files;
  LogCapture log;
  ASSERT_TRUE(gDiagnosticLog.IsOn());
  const WCHAR name[] = {TEXT('L'), TEXT('a'), TEXT('b'), TEXT('\n'), TEXT('['), TEXT('1'), TEXT(']'), TEXT(' '),
                        TEXT('o'), TEXT('k'), TEXT('\r'), TEXT('\t'), 0x1B, TEXT('['), TEXT('2'), TEXT('J'),
                        0x7F, 0x01, 0x2028, 0x0085, 0};
  gDiagnosticLog.WriteFormatted(TEXT("printer found: '%s'\n"), name);
  gDiagnosticLog.WriteFormatted(TEXT("no line end %s"), TEXT("a\n"));
  gDiagnosticLog.WriteFormatted(TEXT("\n"));

  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u) << log.Text();
  std::regex entry(R"(^\[(\d+)\] (.*)$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, entry)) << lines[0];
  EXPECT_EQ(match[2], "printer found: 'Lab\u240A[1] ok\u240D\t\u241B[2J\u2421\u2401\u2424\u2424'");
  ASSERT_TRUE(std::regex_match(lines[1], match, entry)) << lines[1];
  EXPECT_EQ(match[2], "no line end a\u240A[" + match[1].str() + "] ") << "the value's line end is no entry's";
  for (WCHAR lineBreak : {WCHAR{0x0085}, WCHAR{0x2028}, WCHAR{0x2029}}) EXPECT_EQ(LoggedUnit(lineBreak), 0x2424);
  for (WCHAR unit : {WCHAR{'x'}, WCHAR{' '}, WCHAR{0x00A0}, WCHAR{0x2424}, WCHAR{0xD800}}) EXPECT_EQ(LoggedUnit(unit), unit);
}

TEST(Log, EntriesOfOtherThreadsCarryTheirOwnIds) {
  TestFiles files;
  LogCapture log;
  unsigned other = 0;
  std::thread worker([&] {
    other = static_cast<unsigned>(GetCurrentThreadId());
    gDiagnosticLog.WriteFormatted(TEXT("from worker\n"));
  });
  worker.join();
  ASSERT_NE(other, static_cast<unsigned>(GetCurrentThreadId()));
  EXPECT_EQ(log.Text().rfind("[" + std::to_string(other) + "] from worker", 0), 0u) << log.Text();
}

TEST(Log, TextIsWrittenUnchangedWithoutPrefix) {
  TestFiles files;
  LogCapture log;
  gDiagnosticLog.WriteText(TEXT("100% sure %s %d\n"));
  gDiagnosticLog.WriteText(TEXT("\u00e9t\u00e9 \u4e2d\n"));
  // Lines end in CRLF on Windows (the text-mode stream), LF elsewhere.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"100% sure %s %d", "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad"}));
}

TEST(Log, EntriesWrittenWhileAnotherProcessHoldsTheFileAreLostAndTold) {
  TestFiles files;
  LogCapture log;
  gDiagnosticLog.WriteFormatted(TEXT("before\n"));

  std::filesystem::path ready = files.HostPath("holder.ready");
  std::filesystem::path release = files.HostPath("holder.release");
  testing_support::ChildProcess holder(PA_LOG_HOLDER_EXE, {ready.string(), release.string()},
                                       files.ChildEnvironment());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(std::filesystem::exists(ready)) << "the holder did not get the file";

  // The first waits for the file, in vain; the run waits no more.
  gDiagnosticLog.WriteFormatted(TEXT("while held\n"));
  EXPECT_TRUE(gDiagnosticLog.WaitSpent());
  for (int entry = 0; entry < 30; ++entry) gDiagnosticLog.WriteFormatted(TEXT("while held %d\n"), entry);
  gDiagnosticLog.WriteText(TEXT("text while held\n"));

  std::ofstream(release) << "go";
  ASSERT_EQ(holder.Wait(), 0);
  gDiagnosticLog.WriteFormatted(TEXT("after\n"));

  EXPECT_EQ(testing_support::WithoutPrefixes(log.Lines()),
            (std::vector<std::string>{"before", "log: entries left out while another writer held the file: 32", "after"}));
}

// Another agent that never gives its turn back (in the platform's own
// place for the turn: its private namespace, or under Wine the
// machine-wide mutex): the run waits for it once, and the file, free,
// takes every entry.
TEST(Log, ATurnThatIsNeverGivenBackCostsTheRunItsOneWait) {
  TestFiles files;
  LogCapture log;
  gDiagnosticLog.SetWaitLimits(100, kLogFileWaitMs);  // nobody lets go: how long changes nothing
  std::promise<bool> taken;
  std::promise<void> done;
  std::thread agent([&] {
    TurnPlace place;
    bool owned = false;
    taken.set_value(place.Take(owned) && owned);
    done.get_future().wait();
    ReleaseMutex(place.Mutex());
  });
  if (taken.get_future().get()) {
    gDiagnosticLog.WriteFormatted(TEXT("first\n"));
    EXPECT_TRUE(gDiagnosticLog.WaitSpent());
    for (int entry = 0; entry < 10; ++entry) gDiagnosticLog.WriteFormatted(TEXT("entry %d\n"), entry);
    EXPECT_EQ(log.Lines().size(), 11u);
  } else {
    ADD_FAILURE() << "the turn could not be had";
  }
  done.set_value();
  agent.join();
  gDiagnosticLog.SetWaitLimits(kLogTurnWaitMs, kLogFileWaitMs);
}

}  // namespace
