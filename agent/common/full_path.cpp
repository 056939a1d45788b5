#include "agent/common/full_path.h"

#include "agent/common/shared_texts.h"

namespace {

bool IsSeparator(WCHAR unit) { return unit == TEXT('\\') || unit == TEXT('/'); }

bool IsDriveLetter(WCHAR unit) {
  return (unit >= TEXT('A') && unit <= TEXT('Z')) || (unit >= TEXT('a') && unit <= TEXT('z'));
}

}  // namespace

bool IsFullyQualifiedPath(WideString::View path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
  return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == TEXT(':') && IsSeparator(path[2]);
}

WideString JoinFullPath(const WideString& folder, const WideString& name) {
  if (folder.IsEmpty()) return WideString();
  WideString joined = IsSeparator(folder.Last()) ? folder + name : WideString::Format(kPathJoinFormat, folder.CStr(), name.CStr());
  if (!IsFullyQualifiedPath(joined.AsView())) return WideString();
  return joined;
}
