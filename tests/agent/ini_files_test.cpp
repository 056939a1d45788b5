// Initialisation files on both targets: the agent's reads, and the platform
// calls beneath them at the edges where the agent depends on their exact
// results (cut values and lists, defaults, numbers). Under Wine these run
// against the platform's own calls; on linux against simwin; the expected
// results are the same.
#include "agent/printers/printer_queries.h"
#include "agent/common/full_path.h"
#include "agent/printers/tool_config.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <tuple>

#include <cstdio>
#include <string>
#include <vector>

using testing_support::TestFiles;

namespace {

WideString Wide(const std::string& utf8) { return WideString::FromUtf8(utf8); }

// A value of `length` characters whose ends are recognisable, so that a cut
// shows.
std::string LongValue(size_t length) { return "A" + std::string(length - 2, 'v') + "Z"; }

// UTF-16LE with its byte-order mark, from ASCII text plus one e-acute.
std::string Utf16File(const std::string& before, const std::string& after) {
  std::string bytes = "\xFF\xFE";
  for (char c : before) bytes += std::string{c, '\0'};
  bytes += std::string("\xE9\0", 2);
  for (char c : after) bytes += std::string{c, '\0'};
  return bytes;
}

struct IniCase {
  const char* name;
  std::string file;  // bytes
  const char* section;
  const char* key;
  std::string expected;  // UTF-8
};

class ReadIniStringCases : public ::testing::TestWithParam<IniCase> {};

TEST_P(ReadIniStringCases, GiveThePlatformsValue) {
  const IniCase& c = GetParam();
  TestFiles files;
  std::string name = std::string(c.name) + ".ini";
  files.Write(name, c.file);
  WideString value = ReadIniString(WideString(files.PathOf(name).c_str()), Wide(c.section), Wide(c.key));
  EXPECT_EQ(value.ToUtf8(), c.expected);
  EXPECT_EQ(value.Length(), Wide(c.expected).Length());
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReadIniStringCases,
    ::testing::Values(
        IniCase{"Plain", "[S]\r\nk=v\r\n", "S", "k", "v"},
        IniCase{"BlanksAroundKeyAndValue", "[S]\r\n  k\t =  spaced  value \t\r\n", "S", "k", "spaced  value"},
        IniCase{"BlanksAroundTheRequestedNames", "[S]\r\nk=v\r\n", " S ", " k ", "v"},
        IniCase{"LetterCaseOfSectionAndKey", "[Section]\r\nKeyName=v\r\n", "SECTION", "keyname", "v"},
        IniCase{"DoubleQuotesRemoved", "[S]\r\nk=\"quoted\"\r\n", "S", "k", "quoted"},
        IniCase{"SingleQuotesRemoved", "[S]\r\nk='single'\r\n", "S", "k", "single"},
        IniCase{"QuotesKeepInnerBlanks", "[S]\r\nk=  \" padded \"  \r\n", "S", "k", " padded "},
        IniCase{"UnmatchedQuotesKept", "[S]\r\nk=\"open'\r\n", "S", "k", "\"open'"},
        IniCase{"OnlyTheOuterPairGoes", "[S]\r\nk=\"a\" \"b\"\r\n", "S", "k", "a\" \"b"},
        IniCase{"SemicolonInsideAValueIsText", "[S]\r\nk=yes ; not a comment\r\n", "S", "k", "yes ; not a comment"},
        IniCase{"CommentLinesBetweenKeys", "[S]\r\n; a note\r\n  ;k=commented\r\nk=real\r\n", "S", "k", "real"},
        IniCase{"FirstOfDuplicateKeys", "[S]\r\nk=first\r\nK=second\r\n", "S", "k", "first"},
        IniCase{"FirstOfDuplicateSections", "[S]\r\nk=1\r\n[T]\r\n[s]\r\nk=2\r\n", "S", "k", "1"},
        IniCase{"LaterDuplicateSectionIsNotSearched", "[S]\r\nk=1\r\n[s]\r\nother=2\r\n", "S", "other", ""},
        IniCase{"MissingSection", "[S]\r\nk=v\r\n", "T", "k", ""},
        IniCase{"MissingKey", "[S]\r\nk=v\r\n", "S", "x", ""}, IniCase{"EmptyValue", "[S]\r\nk=\r\n", "S", "k", ""},
        IniCase{"BlankValue", "[S]\r\nk=   \r\n", "S", "k", ""},
        IniCase{"EmptyQuotes", "[S]\r\nk=\"\"\r\n", "S", "k", ""},
        IniCase{"EqualsSignInTheValue", "[S]\r\nk==b = c\r\n", "S", "k", "=b = c"},
        IniCase{"LineEndsLf", "[S]\nj=1\nk=lf\n", "S", "k", "lf"},
        IniCase{"LineEndsCr", "[S]\rj=1\rk=cr\r", "S", "k", "cr"},
        IniCase{"NoFinalLineEnd", "[S]\r\nk=last", "S", "k", "last"},
        IniCase{"HeaderWithBlanks", "  [ S ]  \r\nk=v\r\n", "S", "k", "v"},
        IniCase{"HeaderWithoutClosingBracketIsIgnored", "[S]\r\n[T\r\nk=v\r\n", "S", "k", "v"},
        IniCase{"TextAfterTheHeader", "[S] trailing\r\nk=v\r\n", "S", "k", "v"},
        IniCase{"Utf16WithByteOrderMark", Utf16File("[S]\r\nk=", "x\r\n"), "S", "k", "\xC3\xA9x"},
        IniCase{"Utf8WithByteOrderMark", "\xEF\xBB\xBF[S]\r\nk=\xC3\xA9x\r\n", "S", "k", "\xC3\xA9x"},
        IniCase{"Value1022", "[S]\r\nk=" + LongValue(1022) + "\r\n", "S", "k", LongValue(1022)},
        IniCase{"Value1023", "[S]\r\nk=" + LongValue(1023) + "\r\n", "S", "k", LongValue(1023)},
        IniCase{"Value1024", "[S]\r\nk=" + LongValue(1024) + "\r\n", "S", "k", LongValue(1024)},
        IniCase{"Value2100", "[S]\r\nk=" + LongValue(2100) + "\r\n", "S", "k", LongValue(2100)},
        IniCase{"Value2047", "[S]\r\nk=" + LongValue(2047) + "\r\n", "S", "k", LongValue(2047)},
        IniCase{"Value4095", "[S]\r\nk=" + LongValue(4095) + "\r\n", "S", "k", LongValue(4095)},
        IniCase{"ValueOfFourMebibytes", "[S]\r\nk=" + LongValue(4 << 20) + "\r\n[T]\r\nk=next\r\n", "S", "k",
                LongValue(4 << 20)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadIniString, MissingFileOrEmptyPathGivesEmpty) {
  TestFiles files;
  EXPECT_TRUE(ReadIniString(WideString(files.PathOf("absent.ini").c_str()), Wide("S"), Wide("k")).IsEmpty());
  EXPECT_TRUE(ReadIniString(WideString(), Wide("S"), Wide("k")).IsEmpty());
  ConfigSource unlocated;
  EXPECT_TRUE(unlocated.ReadValue(Wide("S"), Wide("k")).IsEmpty());
}

// --- the platform calls at their edges -------------------------------------

// The first units of a buffer as a pattern: '|' for a terminator, '*' for
// a unit the call left alone, other units as themselves.
std::string Pattern(const std::vector<WCHAR>& buffer, size_t count) {
  std::string pattern;
  for (size_t i = 0; i < count && i < buffer.size(); ++i) {
    WCHAR unit = buffer[i];
    pattern += unit == 0 ? '|' : static_cast<char>(unit);
  }
  return pattern;
}

constexpr WCHAR kUntouched = 0x2A;  // '*'

struct RawCase {
  const char* name;
  const WCHAR* section;  // null: the section list
  const WCHAR* key;      // null: the key list
  const WCHAR* defaultValue;
  DWORD size;
  DWORD result;
  std::string written;  // the buffer's first units as a Pattern
};

class ProfileStringEdges : public ::testing::TestWithParam<RawCase> {};

const char kEdgeFile[] =
    "[One]\r\nKey=value\r\n;Hidden=1\r\nSecond=2\r\n[two]\r\nk=w\r\n[one]\r\nLater=3\r\n[Four]\r\n";

TEST_P(ProfileStringEdges, CutAndTerminateAsThePlatformDoes) {
  const RawCase& c = GetParam();
  TestFiles files;
  std::string name = std::string(c.name) + ".ini";
  files.Write(name, kEdgeFile);
  std::vector<WCHAR> buffer(c.size + 8, kUntouched);
  DWORD result =
      GetPrivateProfileStringW(c.section, c.key, c.defaultValue, buffer.data(), c.size, files.PathOf(name).c_str());
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(Pattern(buffer, c.written.size()), c.written);
  for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kUntouched) << "wrote past the size at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ProfileStringEdges,
    ::testing::Values(
        RawCase{"ValueFits", TEXT("One"), TEXT("Key"), TEXT("d"), 6, 5, "value|"},
        RawCase{"ValueCutToSizeMinusOne", TEXT("One"), TEXT("Key"), TEXT("d"), 5, 4, "valu|"},
        RawCase{"ValueInOneUnit", TEXT("One"), TEXT("Key"), TEXT("d"), 1, 0, "|"},
        RawCase{"NothingInNoUnits", TEXT("One"), TEXT("Key"), TEXT("d"), 0, 0, "*"},
        RawCase{"DefaultLosesTrailingBlanks", TEXT("One"), TEXT("None"), TEXT("  def  "), 20, 5, "  def|"},
        RawCase{"DefaultLosesItsQuotes", TEXT("One"), TEXT("None"), TEXT("\"def\""), 20, 3, "def|"},
        RawCase{"DefaultIsCutLikeAValue", TEXT("One"), TEXT("None"), TEXT("default"), 4, 3, "def|"},
        RawCase{"NullDefaultIsEmpty", TEXT("One"), TEXT("None"), nullptr, 4, 0, "|"},
        RawCase{"MissingSectionGivesTheDefault", TEXT("Five"), TEXT("Key"), TEXT("d"), 4, 1, "d|"},
        RawCase{"KeyListOfAMissingSectionIsTheDefault", TEXT("Five"), nullptr, TEXT("d"), 10, 1, "d|"},
        RawCase{"FirstSectionOnly", TEXT("ONE"), TEXT("Later"), TEXT("d"), 4, 1, "d|"},
        RawCase{"SectionList", nullptr, nullptr, TEXT("d"), 40, 17, "One|two|one|Four||"},
        RawCase{"SectionListIgnoresTheKey", nullptr, TEXT("Key"), TEXT("d"), 40, 17, "One|two|one|Four||"},
        RawCase{"SectionListWithOneUnitSpare", nullptr, nullptr, TEXT("d"), 19, 17, "One|two|one|Four||"},
        RawCase{"SectionListThatJustFitsCountsAsCut", nullptr, nullptr, TEXT("d"), 18, 16, "One|two|one|Four||"},
        RawCase{"SectionListCutInAName", nullptr, nullptr, TEXT("d"), 8, 6, "One|tw||"},
        RawCase{"SectionListCutAfterAName", nullptr, nullptr, TEXT("d"), 6, 4, "One|||"},
        RawCase{"SectionListInTwoUnits", nullptr, nullptr, TEXT("d"), 2, 0, "||"},
        RawCase{"SectionListInOneUnit", nullptr, nullptr, TEXT("d"), 1, 0, "|"},
        RawCase{"KeyListWithoutComments", TEXT("One"), nullptr, TEXT("d"), 40, 11, "Key|Second||"},
        RawCase{"KeyListCut", TEXT("One"), nullptr, TEXT("d"), 8, 6, "Key|Se||"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileStringEdges, MissingFileGivesTheDefaultAndFileNotFound) {
  TestFiles files;
  std::vector<WCHAR> buffer(16, kUntouched);
  SetLastError(0);
  EXPECT_EQ(GetPrivateProfileStringW(TEXT("S"), TEXT("k"), TEXT("dflt"), buffer.data(), 16,
                                     files.PathOf("absent.ini").c_str()),
            4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Pattern(buffer, 6), "dflt|*");

  buffer.assign(16, kUntouched);
  EXPECT_EQ(GetPrivateProfileSectionNamesW(buffer.data(), 16, files.PathOf("absent.ini").c_str()), 0u);
  EXPECT_EQ(buffer[0], 0);
}

struct IntCase {
  const char* value;
  int expected;  // the default is 9
};

TEST(ProfileInt, ReadsNumbersAsThePlatformDoes) {
  const IntCase cases[] = {
      {"42", 42},   {"  17  ", 17}, {"-5", -5}, {"+3", 3},   {"0x10", 16},       {"-0x10", -16},
      {"0xfg", 15}, {"12abc", 12},  {"1 2", 1}, {"010", 10}, {"\"7\"", 7},       {"'8'", 8},
      {"abc", 0},   {"-", 0},       {"", 9},    {"   ", 9},  {"4294967295", -1}, {"99999999999", 1215752191},
  };
  TestFiles files;
  std::string text = "[N]\r\n";
  for (size_t i = 0; i < std::size(cases); ++i) text += "k" + std::to_string(i) + "=" + cases[i].value + "\r\n";
  files.Write("numbers.ini", text);
  for (size_t i = 0; i < std::size(cases); ++i) {
    WideString key = Wide("k" + std::to_string(i));
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(TEXT("N"), key.CStr(), 9, files.PathOf("numbers.ini").c_str())),
              cases[i].expected)
        << "value '" << cases[i].value << "'";
  }
  EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(TEXT("N"), TEXT("absent"), 9, files.PathOf("numbers.ini").c_str())),
            9);
  EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(TEXT("N"), TEXT("k0"), 9, files.PathOf("absent.ini").c_str())), 9);
}

// --- section lists ---------------------------------------------------------

std::string Sections(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += "[" + name + "]\r\nk=v\r\n";
  return text;
}

size_t ListUnits(const std::vector<std::string>& names) {
  size_t units = 0;
  for (const auto& name : names) units += name.size() + 1;
  return units;
}

// Names of `width` characters, and a last one of its own length, whose
// list (each name with its terminator) takes exactly `units` units.
std::vector<std::string> NamesFilling(size_t units, size_t width) {
  std::vector<std::string> names;
  size_t listed = 0;
  while (units - listed >= 2 * (width + 1)) {
    char number[32];
    std::snprintf(number, sizeof number, "%0*zu", static_cast<int>(width), names.size());
    names.push_back(number);
    listed += width + 1;
  }
  names.push_back(std::string(units - listed - 1, 'z'));
  return names;
}

struct ListCase {
  const char* name;
  std::vector<std::string> sections;
};

class ListIniSectionNamesCases : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListIniSectionNamesCases, ListsEveryNameInFileOrder) {
  const ListCase& c = GetParam();
  TestFiles files;
  files.Write("list.ini", Sections(c.sections));
  std::vector<WideString> names;
  EXPECT_EQ(ListIniSectionNames(names, WideString(files.PathOf("list.ini").c_str())),
            static_cast<std::int32_t>(c.sections.size()));
  ASSERT_EQ(names.size(), c.sections.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i].ToUtf8(), c.sections[i]) << "name " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListIniSectionNamesCases,
    ::testing::Values(ListCase{"One", {"Only"}}, ListCase{"DuplicatesAndLetterCase", {"A", "B", "a", "A"}},
                      ListCase{"Exactly1022Units", NamesFilling(1022, 9)},
                      ListCase{"Exactly1023Units", NamesFilling(1023, 9)},
                      ListCase{"Exactly1024Units", NamesFilling(1024, 9)},
                      ListCase{"ThreeHundredSections", NamesFilling(300 * 11, 10)},
                      ListCase{"FortyThousandSections", NamesFilling(40000 * 8, 7)},
                      ListCase{"LongNames", {std::string(1500, 'L'), std::string(700, 'M'), "short"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListIniSectionNames, FillingHelperMakesTheSizesItPromises) {
  EXPECT_EQ(ListUnits(NamesFilling(1022, 9)), 1022u);
  EXPECT_EQ(ListUnits(NamesFilling(1023, 9)), 1023u);
  EXPECT_EQ(ListUnits(NamesFilling(1024, 9)), 1024u);
  EXPECT_GT(ListUnits(NamesFilling(300 * 11, 10)), 1024u);
  EXPECT_EQ(NamesFilling(40000 * 8, 7).size(), 40000u);
}

TEST(ListIniSectionNames, AppendsToEntriesAlreadyThereAndThenSaysSo) {
  TestFiles files;
  files.Write("list.ini", Sections({"A", "B"}));
  std::vector<WideString> names{Wide("earlier")};
  EXPECT_EQ(ListIniSectionNames(names, WideString(files.PathOf("list.ini").c_str())), -1);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1].ToUtf8(), "A");
  EXPECT_EQ(names[2].ToUtf8(), "B");
}

TEST(ListIniSectionNames, NothingToListGivesZero) {
  TestFiles files;
  files.Write("none.ini", "k=before any section\r\n; just a comment\r\n");
  std::vector<WideString> names;
  EXPECT_EQ(ListIniSectionNames(names, WideString(files.PathOf("none.ini").c_str())), 0);
  EXPECT_EQ(ListIniSectionNames(names, WideString(files.PathOf("absent.ini").c_str())), 0);
  EXPECT_TRUE(names.empty());
}

// --- the driver data file --------------------------------------------------

struct DriverValueCase {
  const char* name;
  std::string file;
  const char* section;  // the driver's name
  std::string expected;
};

class ReadDriverFileValueCases : public ::testing::TestWithParam<DriverValueCase> {};

TEST_P(ReadDriverFileValueCases, ReadsThroughAFixedBuffer) {
  const DriverValueCase& c = GetParam();
  TestFiles files;
  files.Write("driver.ini", c.file);
  WideString value = ReadDriverFileValue(WideString(files.PathOf("driver.ini").c_str()), WideString(), Wide(c.section));
  EXPECT_EQ(value.ToUtf8(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReadDriverFileValueCases,
    ::testing::Values(
        DriverValueCase{"FromTheAgentSection", "[PrintAgent]\r\nDriverValue=first\r\n[Laser]\r\nAgentDriverValue=x\r\n",
                        "Laser", "first"},
        DriverValueCase{"FallbackInTheDriversSection", "[Laser]\r\nAgentDriverValue=fallback\r\n", "Laser", "fallback"},
        DriverValueCase{"FallbackWhenTheFirstIsEmpty",
                        "[PrintAgent]\r\nDriverValue=\r\n[Laser]\r\nAgentDriverValue=f\r\n", "Laser", "f"},
        DriverValueCase{"NeitherKey", "[PrintAgent]\r\nOther=1\r\n", "Laser", ""},
        DriverValueCase{"Value127", "[PrintAgent]\r\nDriverValue=" + LongValue(127) + "\r\n", "Laser", LongValue(127)},
        DriverValueCase{"Value128IsCutTo127", "[PrintAgent]\r\nDriverValue=" + LongValue(128) + "\r\n", "Laser",
                        LongValue(128).substr(0, 127)},
        DriverValueCase{"FallbackValue128IsCutTo127", "[Laser]\r\nAgentDriverValue=" + LongValue(128) + "\r\n", "Laser",
                        LongValue(128).substr(0, 127)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadDriverFileValue, BareFileNameIsJoinedToTheDriverFolder) {
  TestFiles files;
  files.Write("bare.ini", "[PrintAgent]\r\nDriverValue=beside\r\n");
  WideString folder(files.FolderPath().c_str());
  EXPECT_EQ(ReadDriverFileValue(Wide("bare.ini"), folder, Wide("Laser")).ToUtf8(), "beside");
  EXPECT_TRUE(ReadDriverFileValue(WideString(), folder, Wide("Laser")).IsEmpty());
}

// --- path helpers ----------------------------------------------------------

TEST(GetFolderOfPath, KeepsDriveAndDirectoryWithTheirBackslash) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Drivers\\x64\\laser.ini", "C:\\Drivers\\x64\\"},
      {"C:\\laser.ini", "C:\\"},
      {"C:laser.ini", "C:"},
      {"\\Drivers\\laser.ini", "\\Drivers\\"},
      {"Drivers\\laser.ini", "Drivers\\"},
      {"laser.ini", ""},
      {"C:\\Drivers\\", "C:\\Drivers\\"},
      {"", ""},
      {"C:\\" + std::string(253, 'd') + "\\x.ini", "C:\\" + std::string(253, 'd') + "\\"},
      {"C:\\" + std::string(254, 'd') + "\\x.ini", ""},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(GetFolderOfPath(Wide(path)).ToUtf8(), folder) << path;
}

// Where the platform would complete a path from elsewhere (the current
// folder or drive), the agent builds none.
TEST(PathInFolderOf, GivesOnlyFullyQualifiedPaths) {
  const std::string longFolder = "C:\\" + std::string(200, 'a') + "\\" + std::string(100, 'b');
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Drivers\\x64\\laser.ini", "C:\\Drivers\\x64\\tools\\t.ini"},
      {"C:\\laser.ini", "C:\\tools\\t.ini"},
      // Made whole as the platform makes it: "/" is "\\".
      {"C:/Drivers/laser.ini", "C:\\Drivers\\tools\\t.ini"},
      {"\\\\server\\share\\laser.ini", "\\\\server\\share\\tools\\t.ini"},
      // A device path is no folder of the driver's.
      {"\\\\?\\C:\\Drivers\\laser.ini", ""},
      {"//./C:/Drivers/laser.ini", ""},
      {"C:\\" + std::string(253, 'd') + "\\x.ini", "C:\\" + std::string(253, 'd') + "\\tools\\t.ini"},
      // The folder cannot be had: too long for the path splitting, or none.
      {"C:\\" + std::string(254, 'd') + "\\x.ini", ""},
      {longFolder + "\\laser.ini", ""},
      {"laser.ini", ""},
      {"", ""},
      // Folders the platform completes from the current folder or drive.
      {"Drivers\\laser.ini", ""},
      {"\\Drivers\\laser.ini", ""},
      {"C:laser.ini", ""},
      {"C:Drivers\\laser.ini", ""},
  };
  for (const auto& [file, expected] : cases)
    EXPECT_EQ(PathInFolderOf(Wide(file), Wide("tools\\t.ini")).path.ToUtf8(), expected) << file;
}

TEST(JoinFullPath, JoinsWithOneSeparatorOrNotAtAll) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"C:\\Agent", "cmds.ini", "C:\\Agent\\cmds.ini"},
      {"C:\\Agent\\", "cmds.ini", "C:\\Agent\\cmds.ini"},
      {"C:", "cmds.ini", "C:\\cmds.ini"},  // a drive root whose backslash was cut
      {"C:/", "cmds.ini", "C:/cmds.ini"},
      {"\\\\server\\share", "cmds.ini", "\\\\server\\share\\cmds.ini"},
      {"", "cmds.ini", ""},
      {"", "C:\\cmds.ini", ""},
      {"Agent", "cmds.ini", ""},
      {"\\Agent", "cmds.ini", ""},
      {"C:Agent", "cmds.ini", ""},
      {"1:\\Agent", "cmds.ini", ""},
  };
  for (const auto& [folder, name, expected] : cases)
    EXPECT_EQ(JoinFullPath(Wide(folder), Wide(name)).ToUtf8(), expected) << folder << " + " << name;
}

TEST(EnsureTrailingBackslash, AddsOneOnlyWhereMissing) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Tools", "C:\\Tools\\"}, {"C:\\Tools\\", "C:\\Tools\\"}, {"", ""}, {"x", "x\\"}};
  for (const auto& [text, expected] : cases) {
    WideString value = Wide(text);
    EnsureTrailingBackslash(value);
    EXPECT_EQ(value.ToUtf8(), expected) << text;
  }
}

TEST(ConfigSource, ModuleFileLiesBesideTheExecutable) {
  TestFiles files;
  WideString folder = GetModuleFolder();
  ASSERT_FALSE(folder.IsEmpty());
  EXPECT_NE(folder.Last(), TEXT('\\'));
  ConfigSource source = ConfigSource::ForModuleFile(Wide("Caller"), Wide("module.ini"));
  EXPECT_EQ(source.name.ToUtf8(), "Caller");
  EXPECT_EQ(source.iniPath.ToUtf8(), folder.ToUtf8() + "\\module.ini");
}

// What GetModuleFolder relies on when the path does not fit: the result is
// the buffer's size, never a shorter length that would pass for a whole
// path. (Whether the cut text is terminated differs between platform
// versions; the agent never reads it.)
TEST(ModuleFileName, TooSmallABufferGivesItsSize) {
  WCHAR full[2048] = {};
  DWORD length = GetModuleFileNameW(nullptr, full, 2048);
  ASSERT_GT(length, 4u);
  ASSERT_LT(length, 2048u);
  EXPECT_EQ(GetModuleFolder().ToUtf8() + "\\", GetFolderOfPath(WideString(full)).ToUtf8());

  std::vector<WCHAR> exact(length + 1, kUntouched);
  EXPECT_EQ(GetModuleFileNameW(nullptr, exact.data(), length + 1), length);
  EXPECT_EQ(exact[length], 0);

  for (DWORD size : {length, length / 2, DWORD{1}}) {
    std::vector<WCHAR> shorter(length + 2, kUntouched);
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, shorter.data(), size), size);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WideString(shorter.data(), static_cast<int>(size) - 1).ToUtf8(),
              WideString(full).Left(static_cast<int>(size) - 1).ToUtf8());
    EXPECT_EQ(shorter[size], kUntouched) << "wrote past the buffer";
  }
}

}  // namespace
