// Feeds the agent's rule for names in a driver's folder arbitrary names (the
// input read as UTF-8, malformed bytes included), as a Program or Config
// value of a driver data file would bring them. Whatever the name holds, a
// name that is taken gives a whole path below the folder, with no part that
// could step up, and one that stays below the folder when the platform makes
// it whole once more (as the profile calls do); a refused name gives none.
#include "agent/common/full_path.h"
#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const WideString kFolder(TEXT("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\"));

bool Below(const WideString& path) {
  return path.Length() > kFolder.Length() &&
         WideString::EqualsIgnoringCase(path.AsView().substr(0, kFolder.Length()), kFolder.AsView());
}

bool HasStepUp(const WideString& path) {
  WideString::View rest = path.AsView().substr(3);
  while (!rest.empty()) {
    WideString::View part = rest.substr(0, rest.find(TEXT('\\')));
    bool onlyDots = !part.empty();
    for (WCHAR unit : part) onlyDots = onlyDots && (unit == TEXT('.') || unit == TEXT(' '));
    if (onlyDots) return true;
    rest = part.size() == rest.size() ? WideString::View() : rest.substr(part.size() + 1);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  WideString name(platform::FromUtf8(bytes).c_str());
  FolderPath taken = ResolvePathInFolder(kFolder, name);
  if (taken.problem != FolderPathProblem::kNone) {
    if (!taken.path.IsEmpty()) std::abort();
    return 0;
  }
  const WideString& path = taken.path;
  if (path != taken.whole || !Below(path) || HasStepUp(path)) std::abort();
  if (path.Find(TEXT('/')) != WideString::kNotFound || path.AsView().substr(2).find(TEXT(':')) != WideString::View::npos)
    std::abort();
  if (path.AsView().find(TEXT("\\\\")) != WideString::View::npos) std::abort();
  if (!Below(MakeWholePath(path))) std::abort();
  return 0;
}
