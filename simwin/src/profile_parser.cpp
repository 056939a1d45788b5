// Decoding, parsing and the copying rules of initialisation files. The rules
// follow what the platform does where a naive reading would differ: a list
// that exactly fills the buffer still counts as cut, a comment line is found
// by name but never listed, a header without its closing bracket is ignored,
// and a header's name runs to its last bracket.
#include "profile_parser.h"

#include "internal.h"

#include <cstring>

namespace simwin::detail {
namespace {

// Windows-1252 for 0x80 to 0x9F; the other bytes are their own code points.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::u16string_view TrimEnd(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::u16string_view Unquoted(std::u16string_view text) {
  if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'') && text.back() == text.front())
    return text.substr(1, text.size() - 2);
  return text;
}


// The first findable section of that name: only that one is searched, as
// on the platform, even when the name comes again later in the file.
const ProfileSection* FindSection(const Profile& profile, std::u16string_view name) {
  auto found = profile.sectionIndex.find(ToLowerAscii(Trim(name)));
  return found == profile.sectionIndex.end() ? nullptr : &profile.sections[found->second];
}

const ProfileKey* FindKey(const ProfileSection& section, std::u16string_view name) {
  auto found = section.keyIndex.find(ToLowerAscii(Trim(name)));
  return found == section.keyIndex.end() ? nullptr : &section.keys[found->second];
}

// A value: cut to size - 1 units and terminated.
DWORD CopyValue(std::u16string_view value, WCHAR* returned, DWORD size) {
  if (size == 0) return 0;
  size_t count = std::min<size_t>(value.size(), size - 1);
  if (count) std::memcpy(returned, value.data(), count * sizeof(WCHAR));
  returned[count] = 0;
  return static_cast<DWORD>(count);
}

// A list of names, each terminated, then one more terminator. The platform
// counts a list as whole only when it leaves at least one unit spare;
// otherwise it copies size - 2 units, two terminators, and says size - 2.
DWORD CopyList(std::u16string_view joined, WCHAR* returned, DWORD size) {
  if (size == 0) return 0;
  if (joined.size() + 1 < size) {
    if (!joined.empty()) std::memcpy(returned, joined.data(), joined.size() * sizeof(WCHAR));
    returned[joined.size()] = 0;
    return static_cast<DWORD>(joined.size());
  }
  if (size == 1) {
    returned[0] = 0;
    return 0;
  }
  DWORD count = size - 2;
  if (count) std::memcpy(returned, joined.data(), count * sizeof(WCHAR));
  returned[count] = 0;
  returned[count + 1] = 0;
  return count;
}

std::u16string DefaultText(const WCHAR* defaultValue) {
  return std::u16string(Unquoted(TrimEnd(Terminated(defaultValue))));
}

}  // namespace

std::u16string DecodeProfileText(std::string_view bytes) {
  std::u16string text;
  auto utf16 = [&](size_t start, bool littleEndian) {
    text.resize((bytes.size() - start) / 2);
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char first = static_cast<unsigned char>(bytes[start + 2 * i]);
      unsigned char second = static_cast<unsigned char>(bytes[start + 2 * i + 1]);
      text[i] = static_cast<char16_t>(littleEndian ? first | (second << 8) : (first << 8) | second);
    }
  };
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    utf16(2, true);
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    utf16(2, false);
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = FromUtf8(bytes.substr(3));
  } else {
    text.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      text[i] = (b >= 0x80 && b < 0xA0) ? kWindows1252High[b - 0x80] : static_cast<char16_t>(b);
    }
  }
  return text;
}

namespace {

// Walks the lines in file order: `onHeader` (name, named) for each section
// header, `onKey` (name, value, listed) for each key line; either stops the
// walk by returning false. The views point into `text`.
template <typename Header, typename Key>
void ScanProfile(std::u16string_view text, Header onHeader, Key onKey) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') ++end;
    std::u16string_view line = text.substr(start, end - start);
    // CR, LF and CRLF each end a line.
    start = end + (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n' ? 2 : 1);

    size_t nul = line.find(u'\0');
    if (nul != std::u16string_view::npos) line = line.substr(0, nul);
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == u'[') {
      // The name runs to the line's last ']': "[Status] ; see [Toner]" is
      // the section "Status] ; see [Toner". The platform's documentation
      // is silent on text after the bracket; this is Wine's reading.
      size_t close = line.rfind(u']');
      if (close == std::u16string_view::npos) continue;  // not a header, and not a key either
      std::u16string_view name = Trim(line.substr(1, close - 1));
      if (!onHeader(name, !name.empty())) return;
      continue;
    }
    size_t equals = line.find(u'=');
    if (equals == std::u16string_view::npos) continue;  // a line without a value names nothing
    if (!onKey(Trim(line.substr(0, equals)), Unquoted(Trim(line.substr(equals + 1))), line.front() != u';')) return;
  }
}

}  // namespace

Profile ParseProfile(std::u16string_view text) {
  Profile profile;
  // Lines before the first header belong to a section without a name, which
  // an empty section name finds but no list shows.
  profile.sections.push_back({u"", false, true, {}, {}});
  ScanProfile(
      text,
      [&](std::u16string_view name, bool named) {
        profile.sections.push_back({std::u16string(name), named, named, {}, {}});
        return true;
      },
      [&](std::u16string_view name, std::u16string_view value, bool listed) {
        profile.sections.back().keys.push_back({std::u16string(name), std::u16string(value), listed});
        return true;
      });
  // emplace keeps the first of each name. Names match as EqualsNoCase
  // matches them: ASCII letters without regard to case.
  for (size_t s = 0; s < profile.sections.size(); ++s) {
    ProfileSection& section = profile.sections[s];
    if (section.findable) profile.sectionIndex.emplace(ToLowerAscii(section.name), s);
    for (size_t k = 0; k < section.keys.size(); ++k) section.keyIndex.emplace(ToLowerAscii(section.keys[k].name), k);
    if (section.listed) profile.sectionList.append(section.name).push_back(u'\0');
  }
  return profile;
}

std::optional<std::u16string> FindProfileValue(std::u16string_view text, std::u16string_view section,
                                               std::u16string_view key) {
  section = Trim(section);
  key = Trim(key);
  // Only the first findable section of the name is searched.
  enum class Place { kBefore, kInside, kAfter } place = section.empty() ? Place::kInside : Place::kBefore;
  std::optional<std::u16string> found;
  ScanProfile(
      text,
      [&](std::u16string_view name, bool named) {
        if (place == Place::kInside)
          place = Place::kAfter;
        else if (place == Place::kBefore && named && EqualsNoCase(name, section))
          place = Place::kInside;
        return place != Place::kAfter;
      },
      [&](std::u16string_view name, std::u16string_view value, bool) {
        if (place != Place::kInside || !EqualsNoCase(name, key)) return true;
        found = std::u16string(value);
        return false;
      });
  return found;
}

DWORD ProfileString(const Profile* profile, const WCHAR* section, const WCHAR* key, const WCHAR* defaultValue,
                    WCHAR* returned, DWORD size) {
  if (!returned) return 0;
  if (profile && !section) return ProfileSectionNames(profile, returned, size);
  const ProfileSection* found = profile && section ? FindSection(*profile, Terminated(section)) : nullptr;
  if (found && !key) {
    std::u16string joined;
    for (const ProfileKey& entry : found->keys)
      if (entry.listed) joined.append(entry.name).push_back(u'\0');
    // Too small a buffer for any list gives the default instead.
    if (size > 2) return CopyList(joined, returned, size);
    return CopyValue(DefaultText(defaultValue), returned, size);
  }
  if (!profile && !section) return CopyList(std::u16string(), returned, size);
  const ProfileKey* value = found ? FindKey(*found, Terminated(key)) : nullptr;
  return ProfileValueResult(value ? &value->value : nullptr, defaultValue, returned, size);
}

DWORD ProfileValueResult(const std::u16string* value, const WCHAR* defaultValue, WCHAR* returned, DWORD size) {
  if (!returned) return 0;
  if (value) return CopyValue(*value, returned, size);
  return CopyValue(DefaultText(defaultValue), returned, size);
}

DWORD ProfileSectionNames(const Profile* profile, WCHAR* returned, DWORD size) {
  if (!returned) return 0;
  return CopyList(profile ? std::u16string_view(profile->sectionList) : std::u16string_view(), returned, size);
}

UINT ProfileInt(const Profile* profile, const WCHAR* section, const WCHAR* key, INT defaultValue) {
  const ProfileSection* found = profile && section ? FindSection(*profile, Terminated(section)) : nullptr;
  const ProfileKey* entry = found && key ? FindKey(*found, Terminated(key)) : nullptr;
  return ProfileIntResult(entry ? &entry->value : nullptr, defaultValue);
}

UINT ProfileIntResult(const std::u16string* value, INT defaultValue) {
  // An empty value counts as none.
  if (!value || value->empty()) return static_cast<UINT>(defaultValue);
  std::u16string_view text = *value;
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  // Digits accumulate modulo 2^32; only a lower-case "0x" starts a
  // hexadecimal number.
  std::uint32_t number = 0;
  if (text.size() >= 2 && text[0] == u'0' && text[1] == u'x') {
    for (char16_t c : text.substr(2)) {
      std::uint32_t digit;
      if (c >= u'0' && c <= u'9')
        digit = c - u'0';
      else if (c >= u'a' && c <= u'f')
        digit = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F')
        digit = c - u'A' + 10;
      else
        break;
      number = number * 16 + digit;
    }
  } else {
    for (char16_t c : text) {
      if (c < u'0' || c > u'9') break;
      number = number * 10 + (c - u'0');
    }
  }
  return negative ? 0u - number : number;
}

}  // namespace simwin::detail
