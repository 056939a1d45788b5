// Two small platform queries: whether the agent runs as a 32-bit process on
// a 64-bit platform, and a fresh GUID as text.
#pragma once

#include "agent/common/wide_string.h"

#include <cstdint>

inline constexpr const WCHAR* kKernelModuleName = TEXT("kernel32");
inline constexpr const char* kWow64FunctionName = "IsWow64Process";
// Braced, upper-case hexadecimal: the eleven values of a GUID in order.
inline constexpr const WCHAR* kGuidFormat = TEXT("{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}");

// Nonzero under WOW64; 0 when the platform has no such query.
std::int32_t IsRunningUnderWow64();
// Empty when the thread cannot be initialised for COM.
WideString NewGuidText();
