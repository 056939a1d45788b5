// The log's bound: no entry takes the file past kLogSizeLimit; one that
// would is left out, and a notice with its size takes its place while the
// notice fits. Printer data cannot fill the log: a 1 MB key on the road of
// a printer's section commands leaves a log within the bound, its dump cut
// to its first part.
#include "agent/launch/section_commands.h"
#include "agent/log/diagnostic_log.h"
#include "agent/log/hex_dump.h"

#include "launch_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace launch_testing;
using testing_support::TempMachine;

namespace {

constexpr std::uintmax_t kLimit = kLogSizeLimit;

// What the file holds from `offset` on.
std::string From(const std::filesystem::path& file, std::uintmax_t offset) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Notice(const std::string& prefix, std::uintmax_t leftOut) {
  return prefix + "log full: an entry of " + std::to_string(leftOut) +
         " bytes left out, the log holds at most 16777216 bytes\n";
}

struct BoundCase {
  const char* name;
  std::uintmax_t sizeBefore;
  size_t entryLength;  // of the caller's text, before the prefix
  enum { kWritten, kNotice, kNothing } outcome;
};

class LogBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(LogBound, NoEntryTakesTheFilePastTheLimit) {
  const BoundCase& c = GetParam();
  TempMachine machine;
  machine.EnableLog();
  std::filesystem::path file = machine.Host(TempMachine::kLogPath);
  std::filesystem::resize_file(file, c.sizeBefore);  // sparse: cheap to make
  std::string text(c.entryLength, 'e');

  gDiagnosticLog.WriteFormatted(TEXT("%hs\n"), text.c_str());

  std::uintmax_t after = std::filesystem::file_size(file);
  EXPECT_LE(after, kLimit);
  std::string prefix = "[" + std::to_string(GetCurrentThreadId()) + "] ";
  std::string entry = prefix + text + "\n";
  switch (c.outcome) {
    case BoundCase::kWritten: EXPECT_EQ(From(file, c.sizeBefore), entry); break;
    case BoundCase::kNotice: EXPECT_EQ(From(file, c.sizeBefore), Notice(prefix, entry.size())); break;
    case BoundCase::kNothing: EXPECT_EQ(after, c.sizeBefore); break;
  }
  EXPECT_EQ(simwin::OutstandingResources()["fileHandles"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LogBound,
    ::testing::Values(BoundCase{"Empty", 0, 40, BoundCase::kWritten},
                      BoundCase{"WellBelow", kLimit / 2, 40, BoundCase::kWritten},
                      BoundCase{"JustFitsBeforeTheNotices", kLimit - 256 - 60, 40, BoundCase::kWritten},
                      BoundCase{"WouldReachTheNotices", kLimit - 256 - 10, 40, BoundCase::kNotice},
                      BoundCase{"LargerThanTheRoomLeft", kLimit - 100000, 100000, BoundCase::kNotice},
                      BoundCase{"NotEvenTheNoticeFits", kLimit - 50, 40, BoundCase::kNothing},
                      BoundCase{"Full", kLimit, 1, BoundCase::kNothing}),
    [](const auto& info) { return std::string(info.param.name); });

// The texts of a dump (WriteText) are bounded alike, and a dump is one text.
TEST(LogBound, ADumpIsWrittenWholeOrNotAtAll) {
  TempMachine machine;
  machine.EnableLog();
  std::filesystem::path file = machine.Host(TempMachine::kLogPath);
  std::vector<unsigned char> bytes(64, 'k');
  simwin::SetFailures("");
  HexDump(gDiagnosticLog, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(simwin::CallCount("CreateFileW"), 1) << "one open for the whole dump";
  std::uintmax_t dumpSize = std::filesystem::file_size(file);

  std::uintmax_t near = kLimit - 256 - dumpSize / 2;
  std::filesystem::resize_file(file, near);
  HexDump(gDiagnosticLog, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(From(file, near), Notice("[" + std::to_string(GetCurrentThreadId()) + "] ", dumpSize));
}

// What a printer's key of 1 MB did to the log: the key text and every
// command carry it, and the dump showed all of it, 6.7 MB for the dump
// alone. Now the dump shows its first part, and the log, most of it
// written already, stays within its bound.
TEST(LogBound, AMegabyteKeyLeavesALogWithinTheBound) {
  TempMachine machine(PrinterMachine());
  machine.EnableLog();
  std::string key(512 * 1024, 'K');  // 1 MB as UTF-16
  WritePrinterKeys(machine, {{"Office Laser", key}});
  machine.WriteFile(kDataFile, "[AgentTools]\nConfig=tools\\exlaser-tools.ini\n");
  std::string sections;
  for (int i = 0; i < 8; ++i) sections += "[S" + std::to_string(i) + "]\nCmd=do " + std::to_string(i) + "\n";
  machine.WriteFile(kToolConfig, sections);

  std::filesystem::path file = machine.Host(TempMachine::kLogPath);
  std::filesystem::resize_file(file, kLimit - 3 * 1024 * 1024);

  EXPECT_EQ(RunPrinterSectionCommands(TEXT("Office Laser")), 0);

  EXPECT_LE(std::filesystem::file_size(file), kLimit);
  std::string log = machine.LogText();
  EXPECT_NE(log.find("... " + std::to_string(key.size() * 2 + 2 - kDumpByteLimit) + " more bytes not shown\n"),
            std::string::npos)
      << "the dump shows its first part";
  EXPECT_NE(log.find("log full: an entry of "), std::string::npos);
  EXPECT_EQ(EventsNamed(machine, "SectionCommand").size(), 8u) << "the commands are handed on all the same";
  for (const auto& [kind, count] : simwin::OutstandingResources()) EXPECT_EQ(count, 0) << kind;
}

}  // namespace
