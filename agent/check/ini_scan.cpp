#include "agent/check/ini_scan.h"

#include "platform/text.h"
#include "platform/win32.h"

#include <cstdio>
#include <memory>

namespace check {

namespace {

bool IsBlank(WCHAR unit) { return unit == TEXT(' ') || unit == TEXT('\t') || unit == TEXT('\v') || unit == TEXT('\f'); }

platform::WideView Trim(platform::WideView text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Windows-1252 for 0x80 to 0x9F, the ANSI code page of Western systems; the
// other bytes are their own code points.
constexpr WCHAR kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool StartsWithMark(std::string_view bytes) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  return starts("\xEF\xBB\xBF") || starts("\xFF\xFE") || starts("\xFE\xFF");
}

// The text after the byte-order mark, if any, as the platform reads it.
// Without one the bytes are the ANSI code page's (Windows-1252).
platform::WideText Decode(std::string_view bytes, TextEncoding& encoding) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  platform::WideText text;
  if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    bool little = byte(0) == 0xFF;
    encoding = little ? TextEncoding::kUtf16LeMark : TextEncoding::kUtf16BeMark;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<WCHAR>(little ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1)));
    return text;
  }
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    encoding = TextEncoding::kUtf8Mark;
    return platform::FromUtf8(bytes.substr(3));
  }
  encoding = TextEncoding::kAnsi;
  for (size_t i = 0; i < bytes.size(); ++i)
    text.push_back(byte(i) >= 0x80 && byte(i) < 0xA0 ? kWindows1252High[byte(i) - 0x80] : static_cast<WCHAR>(byte(i)));
  return text;
}

// Mostly NULs at one of the two positions of each byte pair and hardly any
// at the other: the text of a UTF-16 file, whichever its byte order.
bool LooksLikeUtf16(std::string_view bytes) {
  size_t pairs = bytes.size() / 2;
  if (pairs == 0) return false;
  size_t nul[2] = {0, 0};
  for (size_t i = 0; i < 2 * pairs; ++i)
    if (bytes[i] == '\0') ++nul[i % 2];
  return (nul[1] * 2 >= pairs && nul[0] * 8 < pairs) || (nul[0] * 2 >= pairs && nul[1] * 8 < pairs);
}

bool IsSurrogate(WCHAR unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The line with each half of a surrogate pair that stands alone written out
// by its number, and the first such unit (0 for none).
std::string ShownWithLoneHalves(platform::WideView line, WCHAR& first) {
  first = 0;
  platform::WideText shown;
  for (size_t i = 0; i < line.size(); ++i) {
    WCHAR unit = line[i];
    bool paired = i + 1 < line.size() && unit >= 0xD800 && unit <= 0xDBFF && line[i + 1] >= 0xDC00 &&
                  line[i + 1] <= 0xDFFF;
    if (paired) {
      shown.append(line.substr(i, 2));
      ++i;
    } else if (IsSurrogate(unit)) {
      if (!first) first = unit;
      char number[16];
      std::snprintf(number, sizeof number, "<U+%04X>", static_cast<unsigned>(unit));
      for (const char* c = number; *c; ++c) shown.push_back(static_cast<WCHAR>(*c));
    } else {
      shown.push_back(unit);
    }
  }
  return platform::ToUtf8(shown);
}

// The first bytes of a UTF-8 line that are no UTF-8, in hex ("E2 82"), or
// empty: what the platform's decoding replaces. Valid text comes back from
// UTF-16 byte for byte; the first byte where it does not starts the fault.
std::string FirstUndecodedBytes(std::string_view line) {
  std::string again = platform::ToUtf8(platform::FromUtf8(line));
  if (again == line) return std::string();
  size_t at = 0;
  while (at < line.size() && at < again.size() && line[at] == again[at]) ++at;
  while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) --at;  // back to its lead byte
  std::string hex;
  for (size_t i = at; i < line.size() && i < at + 4; ++i) {
    unsigned char byte = static_cast<unsigned char>(line[i]);
    if (i > at && (byte < 0x80 || (byte & 0xC0) != 0x80)) break;  // the sequence ends here
    char pair[4];
    std::snprintf(pair, sizeof pair, i == at ? "%02X" : " %02X", byte);
    hex += pair;
  }
  return hex;
}

struct FileCloser {
  void operator()(FILE* stream) const { fclose(stream); }
};

// The index key of a name: equal for two names exactly when
// WideString::EqualsIgnoringCase says they are.
platform::WideText Folded(platform::WideView name) {
  return platform::WideText(WideString(name).Lowered().AsView());
}

}  // namespace

bool HasEnclosingQuotes(platform::WideView rawValue) {
  return rawValue.size() >= 2 && (rawValue.front() == TEXT('"') || rawValue.front() == TEXT('\'')) &&
         rawValue.back() == rawValue.front();
}

const ScannedSection* ScannedFile::Find(platform::WideView section) const {
  auto found = sectionIndex.find(Folded(Trim(section)));
  return found == sectionIndex.end() ? nullptr : &sections[found->second];
}

const ScannedKey* ScannedFile::Find(platform::WideView section, platform::WideView key) const {
  const ScannedSection* found = Find(section);
  if (!found) return nullptr;
  auto at = found->keyIndex.find(Folded(Trim(key)));
  return at == found->keyIndex.end() ? nullptr : &found->keys[at->second];
}

ScannedFile ScanIniText(std::string_view bytes) {
  ScannedFile file;
  file.read = true;
  platform::WideText text = Decode(bytes, file.encoding);
  file.utf16WithoutMark = file.encoding == TextEncoding::kAnsi && LooksLikeUtf16(bytes);
  size_t markLength = file.encoding == TextEncoding::kUtf8Mark ? 3 : file.encoding == TextEncoding::kAnsi ? 0 : 2;
  file.secondMark = markLength > 0 && StartsWithMark(bytes.substr(markLength));

  if ((file.encoding == TextEncoding::kUtf16LeMark || file.encoding == TextEncoding::kUtf16BeMark) &&
      bytes.size() % 2 == 1) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(bytes.back()));
    file.oddLastByte = hex;
  }
  // A UTF-8 file's lines in bytes, beside the decoded ones: line ends are
  // ASCII, and no replacement takes one in.
  size_t byteStart = markLength;
  int line = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != TEXT('\n') && text[end] != TEXT('\r')) ++end;
    platform::WideView content(text.data() + start, end - start);
    ++line;
    // CR, LF and CRLF each end a line.
    start = end + (end + 1 < text.size() && text[end] == TEXT('\r') && text[end + 1] == TEXT('\n') ? 2 : 1);

    if (file.encoding == TextEncoding::kUtf8Mark) {
      size_t byteEnd = bytes.find_first_of("\r\n", byteStart);
      if (byteEnd == std::string_view::npos) byteEnd = bytes.size();
      std::string_view lineBytes = bytes.substr(byteStart, byteEnd - byteStart);
      byteStart = byteEnd + (bytes.substr(byteEnd, 2) == "\r\n" ? 2 : 1);
      if (file.firstUndecodedLine == 0) {
        std::string undecoded = FirstUndecodedBytes(lineBytes);
        if (!undecoded.empty()) {
          file.firstUndecodedLine = line;
          file.firstUndecodedText = platform::ToUtf8(Trim(content));
          file.undecoded = "the bytes " + undecoded;
        }
      }
    } else if (file.encoding != TextEncoding::kAnsi && file.firstUndecodedLine == 0) {
      WCHAR half = 0;
      std::string shown = ShownWithLoneHalves(Trim(content), half);
      if (half) {
        file.firstUndecodedLine = line;
        file.firstUndecodedText = shown;
        char number[16];
        std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(half));
        file.undecoded = number;
      }
    }
    if (file.encoding == TextEncoding::kAnsi && file.firstNonAsciiLine == 0)
      for (WCHAR unit : content)
        if (unit >= 0x80) {
          file.firstNonAsciiLine = line;
          file.firstNonAsciiText = platform::WideText(Trim(content));
          break;
        }
    size_t nul = content.find(TEXT('\0'));
    if (nul != platform::WideView::npos) content = content.substr(0, nul);
    content = Trim(content);
    if (line == 1) file.firstLineText = platform::WideText(content);
    if (content.empty() || content.front() == TEXT(';')) continue;
    if (content.front() == TEXT('[')) {
      // The platform reads the name up to the line's last ']' (Wine's
      // reading, where the documentation is silent).
      size_t first = content.find(TEXT(']'));
      size_t close = content.rfind(TEXT(']'));
      if (close == platform::WideView::npos) {
        file.ignored.push_back({line, IgnoredLine::kUnclosedHeader, platform::WideText(content)});
        continue;
      }
      ScannedSection& section = file.sections.emplace_back();
      section.name = platform::WideText(Trim(content.substr(1, close - 1)));
      section.line = line;
      section.afterBracket = platform::WideText(Trim(content.substr(first + 1)));
      section.nameHoldsBracket = close != first;
      continue;
    }
    size_t equals = content.find(TEXT('='));
    if (equals == platform::WideView::npos) {
      file.ignored.push_back({line, IgnoredLine::kNoEquals, platform::WideText(content)});
      continue;
    }
    if (file.sections.empty()) {
      file.ignored.push_back({line, IgnoredLine::kBeforeFirstSection, platform::WideText(content)});
      continue;
    }
    file.sections.back().keys.push_back({platform::WideText(Trim(content.substr(0, equals))),
                                         platform::WideText(Trim(content.substr(equals + 1))), line});
  }
  file.lastLine = line;
  // emplace keeps the first of each name.
  for (size_t s = 0; s < file.sections.size(); ++s) {
    ScannedSection& section = file.sections[s];
    file.sectionIndex.emplace(Folded(section.name), s);
    for (size_t k = 0; k < section.keys.size(); ++k) section.keyIndex.emplace(Folded(section.keys[k].name), k);
  }
  return file;
}

ScannedFile ScanIniFile(const WideString& path) {
  if (path.IsEmpty()) return ScannedFile();
  std::unique_ptr<FILE, FileCloser> stream(_wfsopen(path.CStr(), TEXT("rb"), _SH_DENYNO));
  if (!stream) return ScannedFile();
  std::string bytes;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream.get())) > 0) bytes.append(chunk, got);
  return ScanIniText(bytes);
}

}  // namespace check
