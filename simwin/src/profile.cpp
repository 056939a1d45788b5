// The initialisation-file calls: the file is found and read here, parsed
// and answered by profile_parser.
#include "file_cache.h"
#include "internal.h"
#include "profile_parser.h"

#include <memory>

using namespace simwin::detail;

namespace {

// A name without any folder is looked up in the Windows directory, as on
// the platform; anything else is a path of its own (relative ones against
// the current directory).
std::u16string ResolveProfilePath(const WCHAR* fileName) {
  std::u16string_view name = Terminated(fileName);
  if (name.empty()) name = u"win.ini";
  if (name.find_first_of(u"\\/:") != std::u16string_view::npos) return std::u16string(name);
  std::u16string folder = FromUtf8(ConfigString("windowsDirectory", "C:\\Windows"));
  while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  return folder + u"\\" + std::u16string(name);
}

// The file as it is now, parsed once per change of it (file_cache.h); null
// (with ERROR_FILE_NOT_FOUND) when it cannot be read.
std::shared_ptr<const Profile> LoadProfile(const WCHAR* fileName) {
  static FileCache<Profile> profiles;
  std::u16string path = ResolveProfilePath(fileName);
  // The platform's documentation names no limit; Wine's profile calls read
  // nothing from a path of MAX_PATH units or more, made whole, though its
  // file calls open it: so do these.
  std::optional<std::u16string> whole = FullPathText(path);
  if (whole && whole->size() >= MAX_PATH) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto host = MapPath(path);
  std::shared_ptr<const Profile> profile;
  if (host)
    profile = profiles.Get(*host, [](const std::string* bytes) -> std::shared_ptr<const Profile> {
      if (!bytes) return nullptr;
      return std::make_shared<const Profile>(ParseProfile(DecodeProfileText(*bytes)));
    });
  if (!profile) SetLastError(ERROR_FILE_NOT_FOUND);
  return profile;
}

}  // namespace

DWORD WINAPI GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned, DWORD size,
                                      LPCWSTR fileName) {
  if (ShouldFail("GetPrivateProfileStringW")) {
    // A failing read gives what a missing file gives: the default.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ProfileString(nullptr, section, key, defaultValue, returned, size);
  }
  auto profile = LoadProfile(fileName);
  return ProfileString(profile.get(), section, key, defaultValue, returned, size);
}

DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR returned, DWORD size, LPCWSTR fileName) {
  if (ShouldFail("GetPrivateProfileSectionNamesW")) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ProfileSectionNames(nullptr, returned, size);
  }
  auto profile = LoadProfile(fileName);
  return ProfileSectionNames(profile.get(), returned, size);
}

UINT WINAPI GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  if (ShouldFail("GetPrivateProfileIntW")) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return static_cast<UINT>(defaultValue);
  }
  auto profile = LoadProfile(fileName);
  return ProfileInt(profile.get(), section, key, defaultValue);
}
