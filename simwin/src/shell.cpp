// Shell folder queries.
#include "internal.h"

#include <cstring>

using namespace simwin::detail;

BOOL WINAPI SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create) {
  if (!path) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (ShouldFail("SHGetSpecialFolderPathW")) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
  std::string folder;
  switch (csidl) {
    case CSIDL_COMMON_APPDATA: folder = ConfigString("commonAppData", "C:\\ProgramData"); break;
    case CSIDL_WINDOWS: folder = ConfigString("windowsDirectory", "C:\\Windows"); break;
    case CSIDL_SYSTEM: folder = ConfigString("systemDirectory", "C:\\Windows\\System32"); break;
    default: return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  std::u16string text = FromUtf8(folder);
  while (text.size() > 3 && (text.back() == u'\\' || text.back() == u'/')) text.pop_back();
  // The shell hands out at most MAX_PATH units, terminator included.
  if (text.empty() || text.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE, FALSE);
  if (create && HasMachine()) {
    auto host = MapPath(text);
    std::error_code error;
    if (!host || (!std::filesystem::is_directory(*host, error) && !std::filesystem::create_directories(*host, error)))
      return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  }
  std::memcpy(path, text.data(), text.size() * sizeof(WCHAR));
  path[text.size()] = 0;
  return TRUE;
}
