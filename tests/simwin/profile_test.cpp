// simwin's initialisation files beyond what the table on both targets
// shows: where a bare name is looked for, the encodings, odd bytes, and the
// fault switch.
#include "internal.h"
#include "profile_parser.h"

#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

#include <cstring>

using testing_support::TempMachine;

namespace {

std::u16string Read(const char16_t* file, const char16_t* section, const char16_t* key, DWORD size = 64) {
  std::u16string buffer(size, u'*');
  DWORD length = GetPrivateProfileStringW(section, key, u"<default>", buffer.data(), size, file);
  return buffer.substr(0, length);
}

TEST(SimwinProfile, ABareNameIsLookedForInTheWindowsDirectory) {
  TempMachine machine;
  machine.WriteFile("C:\\Windows\\tools.ini", "[S]\r\nk=windows\r\n");
  machine.WriteFile("C:\\Work\\tools.ini", "[S]\r\nk=work\r\n");
  EXPECT_EQ(Read(u"tools.ini", u"S", u"k"), u"windows");
  EXPECT_EQ(Read(u"C:\\Work\\tools.ini", u"S", u"k"), u"work");
  TempMachine elsewhere(nlohmann::json{{"windowsDirectory", "D:\\WinNT\\"}, {"currentDirectory", "C:\\Work"}});
  elsewhere.WriteFile("D:\\WinNT\\tools.ini", "[S]\r\nk=winnt\r\n");
  elsewhere.WriteFile("C:\\Work\\sub\\tools.ini", "[S]\r\nk=relative\r\n");
  EXPECT_EQ(Read(u"TOOLS.INI", u"S", u"k"), u"winnt");
  EXPECT_EQ(Read(u"sub\\tools.ini", u"S", u"k"), u"relative") << "a name with a folder is relative to the current one";
}

TEST(SimwinProfile, WhatCannotBeReadGivesTheDefault) {
  TempMachine machine;
  machine.WriteFile("C:\\Folder\\inside.txt", "x");
  SetLastError(0);
  EXPECT_EQ(Read(u"C:\\Folder", u"S", u"k"), u"<default>") << "a folder is no file";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Read(u"", u"S", u"k"), u"<default>");
  EXPECT_EQ(Read(u"C:\\bad|name.ini", u"S", u"k"), u"<default>");
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", 5, u"C:\\nothing.ini"), 5u);
}

TEST(SimwinProfile, EncodingsByByteOrderMark) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string value;
  };
  const Case cases[] = {
      {"ansi", "[S]\r\nk=\xE9\x80\x9F\r\n", u"\u00e9\u20ac\u0178"},  // Windows-1252 without a mark
      {"utf8", "\xEF\xBB\xBF[S]\r\nk=\xE2\x82\xAC\xF0\x9F\x98\x80\r\n", u"\u20ac\U0001F600"},
      {"utf16le", std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0\xAC\x20", 16), u"\u20ac"},
      {"utf16be", std::string("\xFE\xFF\0[\0S\0]\0\n\0k\0=\x20\xAC", 16), u"\u20ac"},
      {"oddutf16", std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0x\0y", 17), u"x"},  // a last half unit is dropped
  };
  TempMachine machine;
  for (const Case& c : cases) {
    machine.WriteFile(std::string("C:\\") + c.name + ".ini", c.bytes);
    std::u16string path = u"C:\\" + std::u16string(c.name, c.name + std::strlen(c.name)) + u".ini";
    EXPECT_EQ(Read(path.c_str(), u"S", u"k"), c.value) << c.name;
  }
}

TEST(SimwinProfile, ATerminatorInsideALineEndsItsText) {
  TempMachine machine;
  machine.WriteFile("C:\\zero.ini", std::string("[S]\r\nk=1\0tail\r\nj=2\r\n", 20));
  EXPECT_EQ(Read(u"C:\\zero.ini", u"S", u"k"), u"1");
  EXPECT_EQ(Read(u"C:\\zero.ini", u"S", u"j"), u"2");
}

TEST(SimwinProfile, LinesBeforeTheFirstHeaderAreFoundButNotListed) {
  TempMachine machine;
  machine.WriteFile("C:\\top.ini", "top=level\r\n[]\r\nempty=1\r\n[S]\r\nk=v\r\n=nameless\r\n");
  EXPECT_EQ(Read(u"C:\\top.ini", u"", u"top"), u"level");
  EXPECT_EQ(Read(u"C:\\top.ini", u"", u"empty"), u"<default>") << "an empty header names no findable section";
  EXPECT_EQ(Read(u"C:\\top.ini", u"S", u""), u"nameless");
  EXPECT_EQ(Read(u"C:\\top.ini", nullptr, nullptr), std::u16string(u"S\0", 2));
  EXPECT_EQ(Read(u"C:\\top.ini", u"S", nullptr), std::u16string(u"k\0\0", 3)) << "an empty key name is listed empty";
}

TEST(SimwinProfile, FaultSwitchGivesWhatAMissingFileGives) {
  TempMachine machine;
  machine.WriteFile("C:\\f.ini", "[S]\r\nk=v\r\nn=4\r\n");
  simwin::SetFailures("GetPrivateProfileStringW,GetPrivateProfileSectionNamesW,GetPrivateProfileIntW");
  EXPECT_EQ(Read(u"C:\\f.ini", u"S", u"k"), u"<default>");
  EXPECT_EQ(Read(u"C:\\f.ini", nullptr, nullptr), u"");
  WCHAR names[8] = {u'*', u'*'};
  EXPECT_EQ(GetPrivateProfileSectionNamesW(names, 8, u"C:\\f.ini"), 0u);
  EXPECT_EQ(names[0], 0);
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"n", 9, u"C:\\f.ini"), 9u);
  simwin::SetFailures("");
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"n", 9, u"C:\\f.ini"), 4u);
}

TEST(SimwinProfile, ParserCopiesNeverPassTheSize) {
  simwin::detail::Profile profile =
      simwin::detail::ParseProfile(simwin::detail::DecodeProfileText("[Alpha]\nk=value\n[Beta]\n"));
  for (DWORD size = 0; size < 20; ++size) {
    std::u16string buffer(size + 4, u'*');
    DWORD list = simwin::detail::ProfileSectionNames(&profile, buffer.data(), size);
    // "Alpha", "Beta": 11 units; whole only with one unit to spare.
    EXPECT_EQ(list, size > 12 ? 11u : size < 2 ? 0u : size - 2) << size;
    EXPECT_EQ(buffer.substr(size), u"****") << size;
    buffer.assign(size + 4, u'*');
    DWORD value = simwin::detail::ProfileString(&profile, u"alpha", u"K", nullptr, buffer.data(), size);
    EXPECT_EQ(value, std::min<DWORD>(5, size == 0 ? 0 : size - 1));
    EXPECT_EQ(buffer.substr(size), u"****") << size;
  }
}

}  // namespace
