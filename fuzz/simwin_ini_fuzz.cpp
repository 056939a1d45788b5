// simwin's initialisation-file reader on any bytes: decoding, parsing, and
// the copies into buffers of every small size, which must never pass the
// size, must terminate what they copy, and must agree between the walk that
// finds one value and the parse of the whole file.
#include "internal.h"
#include "profile_parser.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace simwin::detail;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A buffer of exactly `size` units from the heap, so that the address
// sanitizer sees any unit written past it.
struct ExactBuffer {
  explicit ExactBuffer(DWORD size) : units(new WCHAR[size ? size : 1]), size(size) {}
  std::unique_ptr<WCHAR[]> units;
  DWORD size;
};

std::u16string NameFrom(const std::u16string& text, size_t seed) {
  if (text.empty()) return u"";
  size_t start = seed % text.size();
  size_t length = (seed / 7) % 12;
  // The calls take terminated texts: a name ends at its first terminator.
  std::u16string name = text.substr(start, length);
  return name.substr(0, name.find(u'\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the buffer size and the names; the rest is
  // the file.
  DWORD bufferSize = data[0] % 40;
  size_t seed = data[1];
  std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  std::u16string text = DecodeProfileText(bytes);
  Profile profile = ParseProfile(text);

  std::u16string section = NameFrom(text, seed * 31 + 3);
  std::u16string key = NameFrom(text, seed * 17 + 5);
  if (!profile.sections.empty() && profile.sections.size() > seed % profile.sections.size()) {
    const ProfileSection& chosen = profile.sections[seed % profile.sections.size()];
    if (seed & 1) section = chosen.name;
    if ((seed & 2) && !chosen.keys.empty()) key = chosen.keys[seed % chosen.keys.size()].name;
  }

  // The walk for one value agrees with the parsed sections.
  section = section.substr(0, section.find(u'\0'));
  key = key.substr(0, key.find(u'\0'));
  std::optional<std::u16string> walked = FindProfileValue(text, section, key);
  {
    ExactBuffer fromParse(1024), fromWalk(1024);
    DWORD parsed = ProfileString(&profile, section.c_str(), key.c_str(), u"dflt", fromParse.units.get(), 1024);
    DWORD found = ProfileValueResult(walked ? &*walked : nullptr, u"dflt", fromWalk.units.get(), 1024);
    Check(parsed == found);
    Check(std::u16string_view(fromParse.units.get(), parsed) == std::u16string_view(fromWalk.units.get(), found));
    Check(ProfileInt(&profile, section.c_str(), key.c_str(), 9) == ProfileIntResult(walked ? &*walked : nullptr, 9));
  }

  const WCHAR* sections[] = {section.c_str(), nullptr};
  const WCHAR* keys[] = {key.c_str(), nullptr};
  for (const WCHAR* s : sections) {
    for (const WCHAR* k : keys) {
      for (const Profile* p : {static_cast<const Profile*>(&profile), static_cast<const Profile*>(nullptr)}) {
        ExactBuffer buffer(bufferSize);
        DWORD result = ProfileString(p, s, k, u"  default value  ", buffer.units.get(), bufferSize);
        if (bufferSize == 0) {
          Check(result == 0);
          continue;
        }
        Check(result < bufferSize);
        Check(buffer.units[result] == 0);
      }
    }
  }
  ExactBuffer names(bufferSize);
  DWORD listed = ProfileSectionNames(&profile, names.units.get(), bufferSize);
  Check(bufferSize == 0 ? listed == 0 : listed < bufferSize);
  if (bufferSize >= 2 && listed + 1 < bufferSize) Check(names.units[listed] == 0);
  return 0;
}
