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

  int line = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != TEXT('\n') && text[end] != TEXT('\r')) ++end;
    platform::WideView content(text.data() + start, end - start);
    ++line;
    // CR, LF and CRLF each end a line.
    start = end + (end + 1 < text.size() && text[end] == TEXT('\r') && text[end + 1] == TEXT('\n') ? 2 : 1);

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
