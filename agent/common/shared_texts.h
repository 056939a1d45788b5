// Texts that several parts of the agent share.
#pragma once

#include "platform/win32.h"

// The default of every initialisation-file read: a result equal to it means
// that nothing was found.
inline constexpr const WCHAR* kEmptyText = TEXT("");
inline constexpr const WCHAR* kPathSeparator = TEXT("\\");
// Folder, then name, joined by exactly one backslash.
inline constexpr const WCHAR* kPathJoinFormat = TEXT("%s\\%s");
