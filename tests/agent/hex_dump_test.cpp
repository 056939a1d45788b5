// The hex dump's output, byte for byte, on both targets.
#include "agent/log/hex_dump.h"

#include "log_capture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using testing_support::LogCapture;
using testing_support::TestFiles;

namespace {

const std::string kHeader1 = "Offset    00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  | Text";
const std::string kHeader2 = "--------  -----------------------------------------------  | ----------------";

std::vector<std::string> Dump(const std::vector<unsigned char>& bytes) {
  TestFiles files;
  LogCapture log;
  static const unsigned char kNotNull = 0;  // an empty vector's data() may be null
  HexDump(gDiagnosticLog, bytes.empty() ? &kNotNull : bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return log.Lines();
}

struct DumpCase {
  const char* name;
  std::vector<unsigned char> bytes;
  std::vector<std::string> lines;  // without the leading empty line and the two headers
};

class HexDumpLayout : public ::testing::TestWithParam<DumpCase> {};

TEST_P(HexDumpLayout, MatchesTheLineTable) {
  const DumpCase& c = GetParam();
  std::vector<std::string> expected{"", kHeader1, kHeader2};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  expected.push_back("");  // the closing line end leaves an empty line
  EXPECT_EQ(Dump(c.bytes), expected);
}

std::vector<unsigned char> Ascending(int count, unsigned char first) {
  std::vector<unsigned char> bytes(static_cast<size_t>(count));
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, HexDumpLayout,
    ::testing::Values(
        DumpCase{"Empty", {}, {}},
        DumpCase{"OneFullLine",
                 Ascending(16, 0x41),
                 {"00000000  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  | ABCDEFGHIJKLMNOP"}},
        DumpCase{"SeventeenBytes",
                 Ascending(17, 0x30),
                 {"00000000  30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F  | 0123456789:;<=>?",
                  "00000010  40                                               | @"}},
        DumpCase{"OffsetsCountInSixteens",
                 std::vector<unsigned char>(33, 'z'),
                 {"00000000  7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A  | zzzzzzzzzzzzzzzz",
                  "00000010  7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A  | zzzzzzzzzzzzzzzz",
                  "00000020  7A                                               | z"}},
        DumpCase{"PrintableRangeEdges",
                 {0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF, 0x00, 0x25},
                 {"00000000  1F 20 7E 7F 80 FF 00 25                          | . ~....%"}}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

TEST(HexDump, WritesNothingWhenLoggingIsOffOrTheInputIsUnusable) {
  TestFiles files;
  unsigned char bytes[4] = {1, 2, 3, 4};
  {
    LogCapture log;
    HexDump(gDiagnosticLog, nullptr, 4);
    HexDump(gDiagnosticLog, bytes, -1);
    EXPECT_EQ(log.Text(), "");
  }
  ASSERT_FALSE(gDiagnosticLog.IsOn());
  HexDump(gDiagnosticLog, bytes, 4);  // must not create or touch anything
  SUCCEED();
}

// Printer data of any size: past kDumpByteLimit bytes only the first part
// is shown, with the count of the bytes left out; up to it nothing changes.
TEST(HexDump, LongDataShowsItsFirstPartAndTheCountLeftOut) {
  struct Case {
    int length;
    const char* leftOut;  // the line before the closing empty line; null: none
  } cases[] = {{kDumpByteLimit - 1, nullptr}, {kDumpByteLimit, nullptr}, {kDumpByteLimit + 1, "... 1 more bytes not shown"},
               {1 << 20, "... 1044480 more bytes not shown"}};
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes(static_cast<size_t>(c.length), 'k');
    std::vector<std::string> lines = Dump(bytes);
    int shown = c.length < kDumpByteLimit ? c.length : kDumpByteLimit;
    size_t byteLines = static_cast<size_t>((shown + 15) / 16);
    ASSERT_EQ(lines.size(), 3 + byteLines + (c.leftOut ? 1 : 0) + 1) << c.length;
    EXPECT_EQ(lines[3 + byteLines - 1].substr(0, 8), "00000FF0") << "the last line shown, " << c.length;
    if (c.leftOut) {
      EXPECT_EQ(lines[lines.size() - 2], c.leftOut);
    } else {
      EXPECT_EQ(lines[lines.size() - 2].find("more bytes"), std::string::npos);
    }
    EXPECT_EQ(lines.back(), "");
  }
}

TEST(HexDump, EveryRowLinesUpTheSeparator) {
  std::vector<unsigned char> bytes = Ascending(40, 0x20);
  auto lines = Dump(bytes);
  ASSERT_EQ(lines.size(), 3u + 3u + 1u);
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(lines[i].find(" | "), kHeader1.find(" | ")) << lines[i];
}

}  // namespace
