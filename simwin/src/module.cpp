// Modules of the process: the program and the kernel module.
#include "internal.h"

#include <cstring>

using namespace simwin::detail;

std::u16string simwin::detail::ProgramPath() {
  return FromUtf8(ConfigString("modulePath", "C:\\Program Files\\PrintAgent\\agent.exe"));
}

namespace {

// Fixed module handles: GetModuleHandleW takes no reference, so there is
// nothing to count or release.
HMODULE const kProgramModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x00400000));
HMODULE const kKernelModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7FF800000000ull));
HMODULE const kNtdllModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7FF900000000ull));
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

std::u16string SystemFolder() {
  std::u16string folder = FromUtf8(ConfigString("systemDirectory", "C:\\Windows\\System32"));
  while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  return folder;
}

std::u16string FileNameOf(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// Names match without regard to letter case, with or without ".dll".
bool ModuleNameIs(std::u16string_view name, std::u16string_view module) {
  if (EqualsNoCase(name, module)) return true;
  return module.size() > 4 && EqualsNoCase(module.substr(module.size() - 4), u".dll") &&
         EqualsNoCase(name, module.substr(0, module.size() - 4));
}

}  // namespace

HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName) {
  if (ShouldFail("GetModuleHandleW")) return Fail(ERROR_MOD_NOT_FOUND, static_cast<HMODULE>(nullptr));
  if (!moduleName) return kProgramModule;
  std::u16string name = FileNameOf(moduleName);
  if (ModuleNameIs(name, u"kernel32.dll")) return kKernelModule;
  if (ModuleNameIs(name, u"ntdll.dll")) return kNtdllModule;
  if (EqualsNoCase(name, FileNameOf(ProgramPath()))) return kProgramModule;
  return Fail(ERROR_MOD_NOT_FOUND, static_cast<HMODULE>(nullptr));
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  if (ShouldFail("GetModuleFileNameW")) return Fail(ERROR_INVALID_HANDLE, 0u);
  std::u16string path;
  if (!module || module == kProgramModule)
    path = ProgramPath();
  else if (module == kKernelModule)
    path = SystemFolder() + u"\\kernel32.dll";
  else if (module == kNtdllModule)
    path = SystemFolder() + u"\\ntdll.dll";
  else
    return Fail(ERROR_MOD_NOT_FOUND, 0u);
  if (!fileName && size) return Fail(ERROR_INVALID_PARAMETER, 0u);
  if (size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER, 0u);
  if (path.size() < size) {
    std::memcpy(fileName, path.data(), path.size() * sizeof(WCHAR));
    fileName[path.size()] = 0;
    return static_cast<DWORD>(path.size());
  }
  // Cut to the buffer, terminator included: the result is the buffer's size.
  std::memcpy(fileName, path.data(), (size - 1) * sizeof(WCHAR));
  fileName[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  if (ShouldFail("GetProcAddress")) return Fail(ERROR_PROC_NOT_FOUND, static_cast<FARPROC>(nullptr));
  if (module != kKernelModule && module != kNtdllModule && module != kProgramModule)
    return Fail(ERROR_MOD_NOT_FOUND, static_cast<FARPROC>(nullptr));
  // An ordinal (a value below 0x10000 in place of a name) names nothing here.
  if (!procName || reinterpret_cast<std::uintptr_t>(procName) < 0x10000)
    return Fail(ERROR_PROC_NOT_FOUND, static_cast<FARPROC>(nullptr));
  if (module == kKernelModule && std::strcmp(procName, "IsWow64Process") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&IsWow64Process));
  return Fail(ERROR_PROC_NOT_FOUND, static_cast<FARPROC>(nullptr));
}

HANDLE WINAPI GetCurrentProcess() { return kCurrentProcess; }

BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64) {
  if (!wow64) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (ShouldFail("IsWow64Process")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (process != kCurrentProcess && HandleKind(process) != Resource::ProcessHandle)
    return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Both read in any case, so that a member of the wrong type is still told.
  const bool platformRunsWow64 = ConfigBool("wow64", false);
  constexpr std::int64_t kOwnBits = sizeof(void*) * 8;
  std::int64_t bits = ConfigInt("processBits", kOwnBits);
  if (bits != 32 && bits != 64) {
    ReportMachineProblem("machine.json", "\"processBits\" is neither 32 nor 64, so it is ignored");
    bits = kOwnBits;
  }
  *wow64 = bits == 32 && platformRunsWow64 ? TRUE : FALSE;
  return TRUE;
}
