// The initialisation-file calls: the file is found and read here, parsed
// and answered by profile_parser.
#include "internal.h"
#include "profile_parser.h"

#include <fstream>
#include <optional>
#include <sstream>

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

// The file's text, or nullopt (with ERROR_FILE_NOT_FOUND) when it cannot be
// read.
std::optional<std::u16string> LoadProfileText(const WCHAR* fileName) {
  auto host = MapPath(ResolveProfilePath(fileName));
  std::error_code error;
  if (!host || !std::filesystem::is_regular_file(*host, error)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  std::ifstream in(*host, std::ios::binary);
  if (!in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  return DecodeProfileText(bytes.str());
}

std::optional<Profile> LoadProfile(const WCHAR* fileName) {
  auto text = LoadProfileText(fileName);
  if (!text) return std::nullopt;
  return ParseProfile(*text);
}

}  // namespace

DWORD WINAPI GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned, DWORD size,
                                      LPCWSTR fileName) {
  if (ShouldFail("GetPrivateProfileStringW")) {
    // A failing read gives what a missing file gives: the default.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ProfileString(nullptr, section, key, defaultValue, returned, size);
  }
  if (section && key) {
    // One value: found by a walk that stops at it, without building the file.
    auto text = LoadProfileText(fileName);
    return ProfileValueResult(text ? FindProfileValue(*text, section, key) : std::nullopt, defaultValue, returned,
                              size);
  }
  auto profile = LoadProfile(fileName);
  return ProfileString(profile ? &*profile : nullptr, section, key, defaultValue, returned, size);
}

DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR returned, DWORD size, LPCWSTR fileName) {
  if (ShouldFail("GetPrivateProfileSectionNamesW")) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ProfileSectionNames(nullptr, returned, size);
  }
  auto profile = LoadProfile(fileName);
  return ProfileSectionNames(profile ? &*profile : nullptr, returned, size);
}

UINT WINAPI GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  if (ShouldFail("GetPrivateProfileIntW")) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return static_cast<UINT>(defaultValue);
  }
  auto text = LoadProfileText(fileName);
  return ProfileIntResult(text && section && key ? FindProfileValue(*text, section, key) : std::nullopt, defaultValue);
}
