// Length of a fixed text at compile time, so that the bounds that the fixed
// texts must respect are checked where the texts are defined.
#pragma once

#include "platform/win32.h"

#include <cstddef>

constexpr size_t TextLength(const WCHAR* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}
