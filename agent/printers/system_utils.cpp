#include "agent/printers/system_utils.h"

#include "agent/common/text_length.h"

#include <cstring>

static_assert(TextLength(kKernelModuleName) <= 11);
static_assert(std::char_traits<char>::length(kWow64FunctionName) == 14);
static_assert(TextLength(kGuidFormat) <= 51);

namespace {

using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);

}  // namespace

std::int32_t IsRunningUnderWow64() {
  HMODULE kernel = GetModuleHandleW(kKernelModuleName);
  FARPROC address = kernel ? GetProcAddress(kernel, kWow64FunctionName) : nullptr;
  if (!address) return 0;
  // Through a generic function type, the documented way to convert between
  // unrelated function pointer types.
  auto isWow64Process = reinterpret_cast<IsWow64ProcessFunction>(reinterpret_cast<void (*)()>(address));
  BOOL answer = FALSE;
  isWow64Process(GetCurrentProcess(), &answer);
  return answer;
}

WideString NewGuidText() {
  if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) < 0) return WideString();
  GUID guid = {};
  CoCreateGuid(&guid);
  WideString text = WideString::Format(
      kGuidFormat, static_cast<DWORD>(guid.Data1), static_cast<unsigned>(guid.Data2), static_cast<unsigned>(guid.Data3),
      static_cast<unsigned>(guid.Data4[0]), static_cast<unsigned>(guid.Data4[1]), static_cast<unsigned>(guid.Data4[2]),
      static_cast<unsigned>(guid.Data4[3]), static_cast<unsigned>(guid.Data4[4]), static_cast<unsigned>(guid.Data4[5]),
      static_cast<unsigned>(guid.Data4[6]), static_cast<unsigned>(guid.Data4[7]));
  CoUninitialize();
  return text;
}
