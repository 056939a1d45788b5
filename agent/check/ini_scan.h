// A look at the lines of an initialisation file, for what the platform's
// reads cannot show: repeated sections and keys (only the first of each is
// read), lines the platform ignores, the quotes it removes around a value,
// and text that needs a byte-order mark. Values themselves are always taken
// from the platform's reads, as the agent takes them; this scan only
// explains them.
#pragma once

#include "agent/common/wide_string.h"
#include "platform/text.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace check {

enum class TextEncoding { kAnsi, kUtf8Mark, kUtf16LeMark, kUtf16BeMark };

struct ScannedKey {
  platform::WideText name;      // blanks removed
  platform::WideText rawValue;  // blanks removed, quotes kept
  int line = 0;
};

struct ScannedSection {
  platform::WideText name;
  int line = 0;
  std::vector<ScannedKey> keys;
  // Lower-case name (WideString::Lowered): the first key of that name.
  std::unordered_map<platform::WideText, size_t> keyIndex;
  // What the header line holds after its first ']', blanks removed: the
  // name runs to the line's last ']', and after that nothing is read.
  platform::WideText afterBracket;
  bool nameHoldsBracket = false;  // the line has a later ']' than its first
};

enum class IgnoredLine { kUnclosedHeader, kNoEquals, kBeforeFirstSection };

struct IgnoredLineAt {
  int line = 0;
  IgnoredLine kind = IgnoredLine::kNoEquals;
  platform::WideText text;  // the line as read, blanks at its ends removed
};

struct ScannedFile {
  bool read = false;  // false: the file could not be opened
  TextEncoding encoding = TextEncoding::kAnsi;
  int firstNonAsciiLine = 0;             // 0: every byte is ASCII
  platform::WideText firstNonAsciiText;  // that line as the platform reads it (Windows-1252)
  // A second byte-order mark after the first, which the platform reads as
  // text at the start of line 1.
  bool secondMark = false;
  platform::WideText firstLineText;  // line 1 as read
  // UTF-16 saved without its byte-order mark: a NUL every other byte, which
  // the platform reads as ANSI text that ends at the first NUL of each line.
  bool utf16WithoutMark = false;
  // Text that the platform's decoding cannot take as it stands: bytes that
  // are no UTF-8 after a UTF-8 mark, or a UTF-16 unit that is half of a
  // surrogate pair without the other half. The first line that holds any,
  // that line as read (a lone half written out by its number, since no
  // UTF-8 holds it) and what it holds ("the bytes E2 82", "U+D800").
  int firstUndecodedLine = 0;
  std::string firstUndecodedText;
  std::string undecoded;
  // UTF-16 with an odd number of bytes: the last byte (in hex, "58"; empty
  // for none) is half a unit, which the platform drops; the last line.
  std::string oddLastByte;
  int lastLine = 0;
  std::vector<ScannedSection> sections;  // file order, repeats included
  std::vector<IgnoredLineAt> ignored;
  // Lower-case name: the first section of that name, so that a look-up
  // costs the same in a file of forty thousand sections as in one of four.
  std::unordered_map<platform::WideText, size_t> sectionIndex;

  // The section the platform reads for the name (the first of it, letter
  // case ignored), or null.
  const ScannedSection* Find(platform::WideView section) const;
  // The key the platform reads, or null.
  const ScannedKey* Find(platform::WideView section, platform::WideView key) const;
};

ScannedFile ScanIniText(std::string_view bytes);
// Reads the file (read-only, sharing it with everyone) and scans it.
ScannedFile ScanIniFile(const WideString& path);

// The platform removes one pair of matching quotes around a whole value.
bool HasEnclosingQuotes(platform::WideView rawValue);

}  // namespace check
