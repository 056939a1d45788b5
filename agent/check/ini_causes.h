// Why a section or key that the agent reads is not there, when the file
// seems to hold it: a name that looks the same (other blanks, an invisible
// character), a header whose name the platform reads otherwise (text after
// its ']'), a key in another section or in a repeat of the section, a line
// that the platform ignores. The exact cause of a missing name, found in
// the file's own lines.
#pragma once

#include "agent/check/ini_scan.h"

#include <string>

namespace check {

struct NearMiss {
  std::string text;  // empty: nothing in the file comes near
  std::string fix;
  int line = 0;
};

// For a section that the platform finds no header of.
NearMiss WhyNoSection(const ScannedFile& scanned, platform::WideView section);
// For a key that the platform finds none of in the section read (which is
// there). `elsewhere`: the key belongs in this section alone, so the same
// key in another section is a near miss too (not for a key that every tool
// section has of its own).
NearMiss WhyNoKey(const ScannedFile& scanned, platform::WideView section, platform::WideView key, bool elsewhere);

}  // namespace check
