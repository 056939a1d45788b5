// The platform's text rules as measured: what its C runtime answers, in
// its "C" locale, for every UTF-16 unit: whether iswspace holds, and what
// towlower and towupper make of it. Kept as runs of consecutive units with
// the same answer (platform_text_rules.inc, the probe's own output).
#pragma once

#include <array>
#include <cstdint>

namespace text_rules {

enum class Rule { kSpace, kLower, kUpper };

// Units first..last, each changed by adding `change` (mod 65536); a space
// run has no change.
struct Run {
  Rule rule;
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t change;
};

inline constexpr Run kMeasured[] = {
#include "platform_text_rules.inc"
};

inline constexpr std::uint32_t kUnitCount = 0x10000;

// Every unit's answers.
struct Answers {
  std::array<bool, kUnitCount> space{};
  std::array<char16_t, kUnitCount> lower{};
  std::array<char16_t, kUnitCount> upper{};
};

inline Answers MeasuredAnswers() {
  Answers answers;
  for (std::uint32_t unit = 0; unit < kUnitCount; ++unit)
    answers.lower[unit] = answers.upper[unit] = static_cast<char16_t>(unit);
  for (const Run& run : kMeasured) {
    for (std::uint32_t unit = run.first; unit <= run.last; ++unit) {
      auto changed = static_cast<char16_t>((unit + run.change) & 0xFFFF);
      if (run.rule == Rule::kSpace) answers.space[unit] = true;
      else if (run.rule == Rule::kLower) answers.lower[unit] = changed;
      else answers.upper[unit] = changed;
    }
  }
  return answers;
}

}  // namespace text_rules
