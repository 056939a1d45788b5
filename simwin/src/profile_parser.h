// Initialisation files as the platform reads them: decoding, parsing and
// the copying rules of the profile calls, apart from the file access so that
// the fuzz target can drive them with any bytes.
#pragma once

#include <simwin/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace simwin::detail {

struct ProfileKey {
  std::u16string name;   // trimmed
  std::u16string value;  // trimmed, one pair of matching quotes removed
  bool listed = true;    // comment lines are found by name but never listed
};

struct ProfileSection {
  std::u16string name;  // trimmed
  bool listed = true;   // the lines before the first header, and empty names
  bool findable = true;
  std::vector<ProfileKey> keys;
  // Lower-case name: the first key of that name.
  std::unordered_map<std::u16string, size_t> keyIndex;
};

struct Profile {
  std::vector<ProfileSection> sections;
  // Lower-case name: the first findable section of that name, the only one
  // that is ever searched.
  std::unordered_map<std::u16string, size_t> sectionIndex;
  // The listed names, each terminated, as the section list gives them.
  std::u16string sectionList;
};

// UTF-16LE or UTF-16BE after their byte-order mark, UTF-8 after its mark,
// otherwise the ANSI code page (Windows-1252).
std::u16string DecodeProfileText(std::string_view bytes);
Profile ParseProfile(std::u16string_view text);
// The value of a key as ParseProfile's sections would give it, found by a
// walk of the lines that builds nothing and indexes nothing: the fuzz
// target holds the parsed file's indexed lookups to it. nullopt when the
// section or key is missing.
std::optional<std::u16string> FindProfileValue(std::u16string_view text, std::u16string_view section,
                                               std::u16string_view key);

// The value read's result for a found value, or for the default when
// `value` is null. The value is not copied: a long one is read into
// buffers of growing sizes, each read a copy of its own.
DWORD ProfileValueResult(const std::u16string* value, const WCHAR* defaultValue, WCHAR* returned, DWORD size);
UINT ProfileIntResult(const std::u16string* value, INT defaultValue);

// The calls' results for a parsed file; a null profile is a missing file.
// `returned` must hold `size` units.
DWORD ProfileString(const Profile* profile, const WCHAR* section, const WCHAR* key, const WCHAR* defaultValue,
                    WCHAR* returned, DWORD size);
DWORD ProfileSectionNames(const Profile* profile, WCHAR* returned, DWORD size);
UINT ProfileInt(const Profile* profile, const WCHAR* section, const WCHAR* key, INT defaultValue);

}  // namespace simwin::detail
