#include "agent/common/full_path.h"

#include "agent/common/shared_texts.h"
#include "platform/win32.h"

#include <iterator>

static_assert(std::size(kFolderPathRules) == static_cast<size_t>(FolderPathProblem::kOutsideFolder) + 1,
              "one reason for each problem");

namespace {

bool IsSeparator(WCHAR unit) { return unit == TEXT('\\') || unit == TEXT('/'); }

bool IsDriveLetter(WCHAR unit) {
  return (unit >= TEXT('A') && unit <= TEXT('Z')) || (unit >= TEXT('a') && unit <= TEXT('z'));
}

WCHAR UpperAscii(WCHAR unit) { return unit >= TEXT('a') && unit <= TEXT('z') ? static_cast<WCHAR>(unit - 32) : unit; }

bool IsNamed(WideString::View text, const char* name) {
  size_t i = 0;
  for (; name[i]; ++i)
    if (i >= text.size() || UpperAscii(text[i]) != static_cast<WCHAR>(name[i])) return false;
  return i == text.size();
}

// The platform's device names, which a file name's part before its first
// dot (without the blanks before that dot) must never be: the platform
// opens the device in its place. The digits include 0 and the superscripts
// 1 to 3 that the platform's naming rules list as well.
bool IsDeviceName(WideString::View part) {
  WideString::View base = part.substr(0, part.find(TEXT('.')));
  while (!base.empty() && base.back() == TEXT(' ')) base.remove_suffix(1);
  for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (IsNamed(base, name)) return true;
  if (base.size() != 4 || !(IsNamed(base.substr(0, 3), "COM") || IsNamed(base.substr(0, 3), "LPT"))) return false;
  WCHAR digit = base[3];
  return (digit >= TEXT('0') && digit <= TEXT('9')) || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

bool IsDotsOnly(WideString::View part) {
  if (part.empty() || part == TEXT(".") || part == TEXT("..")) return false;
  for (WCHAR unit : part)
    if (unit != TEXT('.') && unit != TEXT(' ')) return false;
  return true;
}

// What the name itself holds that no name in the folder may hold.
FolderPathProblem ProblemOfName(WideString::View name) {
  for (WCHAR unit : name) {
    if (unit < 0x20 || unit == TEXT('<') || unit == TEXT('>') || unit == TEXT('"') || unit == TEXT('|') ||
        unit == TEXT('?') || unit == TEXT('*'))
      return FolderPathProblem::kReservedCharacter;
  }
  if (name.find(TEXT(':')) != WideString::View::npos) return FolderPathProblem::kDriveOrStream;
  FolderPathProblem found = FolderPathProblem::kNone;
  size_t start = 0;
  while (start <= name.size() && found == FolderPathProblem::kNone) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    WideString::View part = name.substr(start, end - start);
    if (IsDotsOnly(part))
      found = FolderPathProblem::kDotsOnly;
    else if (IsDeviceName(part))
      found = FolderPathProblem::kDeviceName;
    start = end + 1;
  }
  return found;
}

}  // namespace

bool IsFullyQualifiedPath(WideString::View path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
  return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == TEXT(':') && IsSeparator(path[2]);
}

bool IsDevicePath(WideString::View path) {
  if (path.size() < 4 || !IsSeparator(path[3])) return false;
  if (IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == TEXT('.') || path[2] == TEXT('?'))) return true;
  return IsSeparator(path[0]) && path[1] == TEXT('?') && path[2] == TEXT('?');
}

bool IsBareName(WideString::View path) { return path.find_first_of(TEXT("\\/:")) == WideString::View::npos; }

WideString JoinFullPath(const WideString& folder, const WideString& name) {
  if (folder.IsEmpty()) return WideString();
  WideString joined = IsSeparator(folder.Last()) ? folder + name : WideString::Format(kPathJoinFormat, folder.CStr(), name.CStr());
  if (!IsFullyQualifiedPath(joined.AsView())) return WideString();
  return joined;
}

WideString MakeWholePath(const WideString& path) {
  if (!IsFullyQualifiedPath(path.AsView())) return WideString();
  DWORD needed = GetFullPathNameW(path.CStr(), 0, nullptr, nullptr);
  // The size asked for first counts the terminator; a second answer that
  // still does not fit asks for more once more.
  for (int attempt = 0; attempt < 2 && needed > 0; ++attempt) {
    WideString whole;
    DWORD written = GetFullPathNameW(path.CStr(), needed, whole.GetBuffer(static_cast<int>(needed)), nullptr);
    if (written > 0 && written < needed) {
      whole.ReleaseBuffer(static_cast<int>(written));
      return whole;
    }
    whole.ReleaseBuffer(0);
    needed = written;
  }
  return WideString();
}

bool IsWithinFolder(const WideString& wholePath, const WideString& wholeFolder) {
  if (wholeFolder.IsEmpty()) return false;
  WideString bound = wholeFolder;
  if (!IsSeparator(bound.Last())) bound += kPathSeparator;
  // Below the folder: its whole path, then at least one unit more. Letter
  // case aside, as the platform matches names.
  return wholePath.Length() > bound.Length() &&
         WideString::EqualsIgnoringCase(wholePath.AsView().substr(0, bound.Length()), bound.AsView());
}

const WCHAR* FolderPathReason(FolderPathProblem problem) {
  for (const FolderPathRule& rule : kFolderPathRules)
    if (rule.problem == problem) return rule.reason;
  return kFolderPathRules[0].reason;
}

FolderPath ResolvePathInFolder(const WideString& folder, const WideString& name) {
  FolderPath result;
  WideString joined = JoinFullPath(folder, name);
  if (joined.IsEmpty() || IsDevicePath(folder.AsView())) {
    result.problem = FolderPathProblem::kNoFolder;
    return result;
  }
  result.whole = MakeWholePath(joined);
  result.problem = ProblemOfName(name.AsView());
  if (result.problem != FolderPathProblem::kNone) return result;
  WideString bound = MakeWholePath(JoinFullPath(folder, WideString()));
  if (result.whole.IsEmpty() || bound.IsEmpty()) {
    result.problem = FolderPathProblem::kNotWhole;
  } else if (IsDevicePath(result.whole.AsView())) {
    result.problem = FolderPathProblem::kDevicePath;
  } else if (!IsWithinFolder(result.whole, bound)) {
    result.problem = FolderPathProblem::kOutsideFolder;
  }
  if (result.problem == FolderPathProblem::kNone) result.path = result.whole;
  return result;
}
