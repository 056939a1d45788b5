#include "engine/documents/xml_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace engine {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr const char* kProblemVersion = "a version other than 1.x";

// Decodes one UTF-8 character at text[at]; its length in *length. Overlong
// forms, surrogates and values past U+10FFFF are invalid. An invalid
// sequence reports the length of its maximal valid prefix (at least 1), the
// unit that one replacement character stands for.
char32_t Decode(std::string_view text, size_t at, size_t* length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  *length = 1;
  if (first < 0x80) [[likely]] return first;
  size_t need;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    need = 1;
    value = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    need = 2;
    value = first & 0x0F;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    need = 3;
    value = first & 0x07;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return kInvalid;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (at + i >= text.size()) return kInvalid;
    const unsigned char next = byte(at + i);
    if (next < low || next > high) return kInvalid;
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
    *length = i + 1;
  }
  return value;
}

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Where the first byte sequence that is not valid UTF-8, or the first
// character XML 1.0 cannot hold, starts; npos when there is none.
// *invalidUtf8 tells which of the two it is.
size_t FindNonXmlChar(std::string_view text, bool* invalidUtf8 = nullptr) {
  for (size_t at = 0; at < text.size();) {
    // Eight printable ASCII bytes at a time: none below 0x20, none with
    // the high bit.
    if (at + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      constexpr uint64_t kHigh = 0x8080808080808080ull;
      if ((word & kHigh) == 0 && ((word - 0x2020202020202020ull) & ~word & kHigh) == 0) {
        at += 8;
        continue;
      }
    }
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if ((byte >= 0x20 && byte < 0x80) || byte == '\n' || byte == '\t' || byte == '\r') [[likely]] {
      ++at;
      continue;
    }
    size_t length;
    const char32_t c = Decode(text, at, &length);
    if (!IsXmlChar(c)) {
      if (invalidUtf8) *invalidUtf8 = c == kInvalid;
      return at;
    }
    at += length;
  }
  return std::string_view::npos;
}

bool IsSpace(char32_t c) { return c == 0x20 || c == 0x9 || c == 0xD || c == 0xA; }

// ASCII's name characters: 2 may start a name, 1 may only follow.
constexpr auto kAsciiName = [] {
  std::array<unsigned char, 128> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = 1;
  table['-'] = table['.'] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = 2;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = 2;
  table[':'] = table['_'] = 2;
  return table;
}();

bool IsNameStart(char32_t c) {
  if (c < 0x80) return kAsciiName[c] == 2;
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  if (c < 0x80) return kAsciiName[c] != 0;
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The current edition takes far more name characters outside ASCII than the
// earlier ones, whose parsers are still common. What the engine writes raw
// into its own documents (a component's fragment) keeps to the characters
// every edition takes, so that any strict parser reads the result.
#include "engine/documents/xml_shared_names.inc"

template <size_t N>
bool InRanges(char32_t c, const char32_t (&ranges)[N][2]) {
  const auto* end = ranges + N;
  const auto* found = std::upper_bound(ranges, end, c, [](char32_t v, const char32_t(&r)[2]) { return v < r[0]; });
  return found != ranges && c <= (found - 1)[0][1];
}

bool IsSharedNameStart(char32_t c) { return c < 0x80 ? kAsciiName[c] == 2 : InRanges(c, kSharedNameStartRanges); }
bool IsSharedNameChar(char32_t c) { return c < 0x80 ? kAsciiName[c] != 0 : InRanges(c, kSharedNameCharRanges); }

// A scanner over the whole input; the first fault it meets ends the check.
class Checker {
 public:
  explicit Checker(std::string_view text) : text(text) {}

  XmlCheckResult Run(XmlCheckMode mode) {
    // Every character is checked once up front: the grammar below then
    // looks only at structure.
    bool invalidUtf8 = false;
    if (const size_t bad = FindNonXmlChar(text, &invalidUtf8); bad != std::string_view::npos) {
      return Fail(bad, invalidUtf8 ? "not valid UTF-8" : "a character XML does not allow");
    }
    if (mode == XmlCheckMode::kContent) {
      sharedNames = true;
      if (!Content(true)) return result;
      if (position != text.size()) return Fail(position, "an end tag without its start");
      return Ok();
    }
    if (Starts("\xEF\xBB\xBF")) position += 3;
    if (Starts("<?xml") && position + 5 < text.size() && IsSpace(Peek(position + 5))) {
      if (!XmlDeclaration()) return result;
    }
    if (!Misc()) return result;
    if (Starts("<!DOCTYPE")) return Fail(position, "a document type declaration (no DTD is processed)");
    if (!Starts("<")) return Fail(position, position == text.size() ? "no root element" : "text before the root");
    if (!Element()) return result;
    if (!Misc()) return result;
    if (position != text.size()) {
      return Fail(position, Starts("<") && !Starts("<!") && !Starts("<?") ? "a second root element"
                                                                         : "content after the root element");
    }
    return Ok();
  }

 private:
  XmlCheckResult Ok() {
    result.wellFormed = true;
    return result;
  }
  XmlCheckResult Fail(size_t at, const char* problem) {
    if (!failed) {
      failed = true;
      result.offset = at;
      result.problem = problem;
    }
    return result;
  }
  bool Error(const char* problem) {
    Fail(position, problem);
    return false;
  }

  bool AtEnd() const { return position >= text.size(); }
  bool Starts(std::string_view prefix) const { return text.substr(std::min(position, text.size())).starts_with(prefix); }
  char32_t Peek(size_t at) const {
    size_t length;
    return at < text.size() ? Decode(text, at, &length) : 0;
  }
  size_t CharLength(size_t at) const {
    size_t length;
    Decode(text, at, &length);
    return length;
  }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(static_cast<unsigned char>(text[position]))) ++position;
  }
  bool RequireSpace(const char* problem) {
    if (AtEnd() || !IsSpace(static_cast<unsigned char>(text[position]))) return Error(problem);
    SkipSpace();
    return true;
  }

  bool Name(std::string_view* name) {
    const size_t start = position;
    if (AtEnd()) return Error("a name was expected");
    // Names are nearly always ASCII: a table look-up per byte, and a decode
    // only for a character beyond it.
    const unsigned char first = static_cast<unsigned char>(text[position]);
    if (first < 0x80) {
      if (kAsciiName[first] != 2) return Error("a name was expected");
      ++position;
    } else {
      size_t length;
      const char32_t c = Decode(text, position, &length);
      if (!(sharedNames ? IsSharedNameStart(c) : IsNameStart(c))) return Error("a name was expected");
      position += length;
    }
    while (!AtEnd()) {
      const unsigned char byte = static_cast<unsigned char>(text[position]);
      if (byte < 0x80) {
        if (kAsciiName[byte] == 0) break;
        ++position;
      } else {
        size_t length;
        const char32_t c = Decode(text, position, &length);
        if (!(sharedNames ? IsSharedNameChar(c) : IsNameChar(c))) break;
        position += length;
      }
    }
    if (name) *name = text.substr(start, position - start);
    return true;
  }

  // Up to and including the terminator; false when it never comes.
  bool SkipPast(std::string_view terminator, const char* problem) {
    size_t found = text.find(terminator, position);
    if (found == std::string_view::npos) return Error(problem);
    position = found + terminator.size();
    return true;
  }

  bool Comment() {
    position += 4;  // <!--
    size_t found = text.find("--", position);
    if (found == std::string_view::npos) return Error("a comment without its end");
    if (found + 2 >= text.size() || text[found + 2] != '>') {
      position = found;
      return Error("'--' inside a comment");
    }
    position = found + 3;
    return true;
  }

  bool ProcessingInstruction() {
    position += 2;  // <?
    std::string_view target;
    if (!Name(&target)) return false;
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
      return Error("an XML declaration that is not at the start");
    if (Starts("?>")) {
      position += 2;
      return true;
    }
    if (!RequireSpace("a processing instruction's target runs into its text")) return false;
    return SkipPast("?>", "a processing instruction without its end");
  }

  bool Misc() {
    for (;;) {
      SkipSpace();
      if (Starts("<!--")) {
        if (!Comment()) return false;
      } else if (Starts("<?")) {
        if (!ProcessingInstruction()) return false;
      } else {
        return true;
      }
    }
  }

  // The value of a declaration's pseudo-attribute, quoted.
  bool QuotedValue(std::string_view* value) {
    if (AtEnd() || (text[position] != '"' && text[position] != '\'')) return Error("a quoted value was expected");
    const char quote = text[position++];
    size_t end = text.find(quote, position);
    if (end == std::string_view::npos) return Error("a value without its closing quote");
    *value = text.substr(position, end - position);
    position = end + 1;
    return true;
  }

  bool Equals() {
    SkipSpace();
    if (AtEnd() || text[position] != '=') return Error("'=' was expected");
    ++position;
    SkipSpace();
    return true;
  }

  bool XmlDeclaration() {
    position += 5;  // <?xml
    auto pseudo = [&](std::string_view name, std::string_view* value) {
      SkipSpace();
      if (!Starts(name)) return false;
      position += name.size();
      return Equals() && QuotedValue(value);
    };
    const auto all = [](std::string_view value, auto accept) {
      return !value.empty() && std::all_of(value.begin(), value.end(), accept);
    };
    std::string_view value;
    if (!pseudo("version", &value)) return failed ? false : Error("an XML declaration without its version");
    // 1. and digits, as the current edition of XML 1.0 has it.
    if (value.size() < 3 || !value.starts_with("1.") ||
        !all(value.substr(2), [](char c) { return c >= '0' && c <= '9'; }))
      return Error(kProblemVersion);
    size_t mark = position;
    bool spaced = !AtEnd() && IsSpace(static_cast<unsigned char>(text[position]));
    if (pseudo("encoding", &value)) {
      if (!spaced) return Error("a declaration's values run together");
      if (!std::isalpha(static_cast<unsigned char>(value.empty() ? '0' : value[0])) ||
          !all(value, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; }))
        return Error("a malformed encoding name");
      mark = position;
      spaced = !AtEnd() && IsSpace(static_cast<unsigned char>(text[position]));
    } else {
      if (failed) return false;
      position = mark;
    }
    if (pseudo("standalone", &value)) {
      if (!spaced) return Error("a declaration's values run together");
      if (value != "yes" && value != "no") return Error("standalone must be yes or no");
    } else {
      if (failed) return false;
      position = mark;
    }
    SkipSpace();
    if (!Starts("?>")) return Error("an XML declaration without its end");
    position += 2;
    return true;
  }

  // The digits of &#...; or &#x...; at position, and the ';'.
  bool CharacterReference(unsigned base) {
    const size_t start = position;
    uint64_t value = 0;
    auto digit = [base](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (base == 16 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) return (c | 0x20) - 'a' + 10;
      return -1;
    };
    while (!AtEnd() && digit(text[position]) >= 0) {
      // Past U+10FFFF nothing is allowed; stop counting before it overflows.
      if (value <= 0x10FFFF) value = value * base + static_cast<uint64_t>(digit(text[position]));
      ++position;
    }
    if (position == start || AtEnd() || text[position] != ';') return Error("a malformed character reference");
    ++position;
    if (!IsXmlChar(value > 0x10FFFF ? 0 : static_cast<char32_t>(value)))
      return Error("a reference to a character XML does not allow");
    return true;
  }

  // & ... ; at position.
  bool Reference() {
    ++position;  // &
    if (Starts("#x")) {
      position += 2;
      return CharacterReference(16);
    }
    if (Starts("#")) {
      ++position;
      return CharacterReference(10);
    }
    std::string_view name;
    const size_t start = position;
    if (!Name(&name)) {
      position = start - 1;
      return Error("a bare '&'");
    }
    if (AtEnd() || text[position] != ';') return Error("an entity reference without ';'");
    ++position;
    if (name != "lt" && name != "gt" && name != "amp" && name != "apos" && name != "quot") {
      position = start - 1;
      return Error("an undeclared entity");
    }
    return true;
  }

  bool AttributeValue() {
    if (AtEnd() || (text[position] != '"' && text[position] != '\'')) return Error("an attribute value was expected");
    const char quote = text[position++];
    for (;;) {
      if (AtEnd()) return Error("an attribute value without its closing quote");
      const char c = text[position];
      if (c == quote) {
        ++position;
        return true;
      }
      if (c == '<') return Error("'<' in an attribute value");
      if (c == '&') {
        if (!Reference()) return false;
      } else {
        ++position;
      }
    }
  }

  // The start tag at position, with its attributes; *empty for <a/>.
  bool StartTag(std::string_view* name, bool* empty) {
    ++position;  // <
    if (!Name(name)) return false;
    attributes.clear();
    for (;;) {
      const bool spaced = !AtEnd() && IsSpace(static_cast<unsigned char>(text[position]));
      SkipSpace();
      if (Starts("/>")) {
        position += 2;
        *empty = true;
        return true;
      }
      if (Starts(">")) {
        ++position;
        *empty = false;
        return true;
      }
      if (AtEnd()) return Error("a start tag without its end");
      if (!spaced) return Error("attributes run together");
      std::string_view attribute;
      if (!Name(&attribute)) return false;
      if (std::find(attributes.begin(), attributes.end(), attribute) != attributes.end())
        return Error("an attribute given twice");
      attributes.push_back(attribute);
      if (!Equals() || !AttributeValue()) return false;
    }
  }

  // An element, its content and its end tag. Nesting is kept on a stack of
  // its own, so that depth costs memory, not the call stack.
  bool Element() {
    open.clear();
    for (;;) {
      std::string_view name;
      bool empty = false;
      if (!StartTag(&name, &empty)) return false;
      if (!empty) open.push_back(name);
      for (;;) {
        if (open.empty()) return true;
        if (!Content(false)) return false;
        if (Starts("</")) {
          position += 2;
          std::string_view closing;
          if (!Name(&closing)) return false;
          if (closing != open.back()) {
            position -= closing.size();
            return Error("an end tag that does not match its start");
          }
          SkipSpace();
          if (!Starts(">")) return Error("an end tag without its '>'");
          ++position;
          open.pop_back();
          continue;
        }
        if (AtEnd()) return Error("an element without its end tag");
        break;  // a child element starts here
      }
    }
  }

  // Character data, references, comments, PIs and CDATA sections, up to the
  // next tag (or the end). With elements set, child elements are checked
  // too (fragment mode); otherwise Content stops before any '<' of a tag.
  bool Content(bool elements) {
    for (;;) {
      // Plain text goes by in one sweep.
      while (position < text.size()) {
        const char c = text[position];
        if (c == '<' || c == '&' || c == ']') break;
        ++position;
      }
      if (AtEnd()) return true;
      const char c = text[position];
      if (c == '<') {
        const char next = position + 1 < text.size() ? text[position + 1] : '\0';
        if (next == '/') return true;
        if (next == '!') {
          if (Starts("<!--")) {
            if (!Comment()) return false;
          } else if (Starts("<![CDATA[")) {
            position += 9;
            if (!SkipPast("]]>", "a CDATA section without its end")) return false;
          } else {
            return Error("markup that is not allowed in content");
          }
        } else if (next == '?') {
          if (!ProcessingInstruction()) return false;
        } else if (elements) {
          if (!Element()) return false;
        } else {
          return true;
        }
      } else if (c == '&') {
        if (!Reference()) return false;
      } else if (c == ']' && Starts("]]>")) {
        return Error("']]>' in text");
      } else {
        ++position;
      }
    }
  }

  std::string_view text;
  size_t position = 0;
  // Names by the characters every edition takes (a fragment to be written).
  bool sharedNames = false;
  bool failed = false;
  XmlCheckResult result;
  // Kept between tags and elements, so that their storage is reused: the
  // attribute names of the tag being read, the elements open around it.
  std::vector<std::string_view> attributes;
  std::vector<std::string_view> open;
};

}  // namespace

XmlCheckResult CheckXml(std::string_view bytes, XmlCheckMode mode) { return Checker(bytes).Run(mode); }

bool IsVersionProblem(const XmlCheckResult& result) { return !result.wellFormed && result.problem == kProblemVersion; }

bool IsXmlText(std::string_view text) { return FindNonXmlChar(text) == std::string_view::npos; }

std::string ToXmlText(std::string_view text) {
  const size_t bad = FindNonXmlChar(text);
  if (bad == std::string_view::npos) return std::string(text);
  // Everything before the first fault stands as it is.
  std::string fitted;
  fitted.reserve(text.size() + 8);
  fitted.assign(text.substr(0, bad));
  for (size_t at = bad; at < text.size();) {
    size_t length;
    const char32_t c = Decode(text, at, &length);
    if (IsXmlChar(c)) {
      fitted.append(text.substr(at, length));
    } else {
      fitted.append(kReplacementCharacter);
    }
    at += length;
  }
  return fitted;
}

}  // namespace engine
