// The C runtime's white-space test and case conversion in its "C" locale,
// as the platform answers them for every UTF-16 unit. The answers were
// measured by running tests/text_probe's program on the platform (under
// Wine, msvcrt.dll); that test keeps this table and the platform in step.
//
// White space is the six ASCII ones and the Unicode space separators and
// line and paragraph separators; U+0085, U+180E, U+200B and U+FEFF are not.
// Case conversion in the "C" locale changes only ASCII letters, just as
// the host's.
#include <simwin/crt.h>

namespace {

struct UnitRun {
  char16_t first;
  char16_t last;
};

constexpr UnitRun kSpaceRuns[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A},
    {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

constexpr WCHAR kCaseDistance = u'a' - u'A';

}  // namespace

namespace simwin::crt {

int IsSpaceUnit(WCHAR unit) {
  // The runs are sorted: a unit below a run's start is in no later run.
  for (const UnitRun& run : kSpaceRuns) {
    if (unit < run.first) return 0;
    if (unit <= run.last) return 1;
  }
  return 0;
}

WCHAR LowerUnit(WCHAR unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<WCHAR>(unit + kCaseDistance) : unit; }

WCHAR UpperUnit(WCHAR unit) { return unit >= u'a' && unit <= u'z' ? static_cast<WCHAR>(unit - kCaseDistance) : unit; }

}  // namespace simwin::crt
