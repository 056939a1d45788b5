// Measures the platform's text rules: calls the C runtime's iswspace,
// towlower and towupper, as the agent calls them (with a WCHAR, in the
// "C" locale), for all 65,536 UTF-16 units and prints the answers as runs,
// in the form of platform_text_rules.inc. Run on Windows (or under Wine)
// to measure the platform; built for linux it shows simwin's answers.
//
//   text_rules_probe            prints the runs
//   text_rules_probe --check    compares them with the recorded ones;
//                               exit 1 and the differences when they differ
#include "platform/win32.h"

#include "text_rules_record.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using text_rules::Rule;
using text_rules::Run;

text_rules::Answers Measure() {
  text_rules::Answers answers;
  for (std::uint32_t unit = 0; unit < text_rules::kUnitCount; ++unit) {
    auto wide = static_cast<WCHAR>(unit);
    answers.space[unit] = iswspace(wide) != 0;
    answers.lower[unit] = static_cast<char16_t>(towlower(wide));
    answers.upper[unit] = static_cast<char16_t>(towupper(wide));
  }
  return answers;
}

std::uint32_t Change(std::uint32_t unit, char16_t to) { return (static_cast<std::uint32_t>(to) - unit) & 0xFFFF; }

// Consecutive units with the same answer make one run; units that a rule
// leaves alone make none.
std::vector<Run> Runs(const text_rules::Answers& answers) {
  std::vector<Run> runs;
  auto add = [&runs](Rule rule, std::uint32_t unit, std::uint32_t change) {
    if (!runs.empty() && runs.back().rule == rule && runs.back().last + 1 == unit && runs.back().change == change)
      runs.back().last = unit;
    else
      runs.push_back({rule, unit, unit, change});
  };
  for (std::uint32_t unit = 0; unit < text_rules::kUnitCount; ++unit)
    if (answers.space[unit]) add(Rule::kSpace, unit, 0);
  for (std::uint32_t unit = 0; unit < text_rules::kUnitCount; ++unit)
    if (answers.lower[unit] != unit) add(Rule::kLower, unit, Change(unit, answers.lower[unit]));
  for (std::uint32_t unit = 0; unit < text_rules::kUnitCount; ++unit)
    if (answers.upper[unit] != unit) add(Rule::kUpper, unit, Change(unit, answers.upper[unit]));
  return runs;
}

const char* RuleName(Rule rule) {
  switch (rule) {
    case Rule::kSpace: return "Rule::kSpace";
    case Rule::kLower: return "Rule::kLower";
    case Rule::kUpper: return "Rule::kUpper";
  }
  return "?";
}

void Print(const Run& run) {
  std::printf("{%s, 0x%04X, 0x%04X, 0x%04X},\n", RuleName(run.rule), static_cast<unsigned>(run.first),
              static_cast<unsigned>(run.last), static_cast<unsigned>(run.change));
}

int Check(const text_rules::Answers& measured) {
  text_rules::Answers recorded = text_rules::MeasuredAnswers();
  int differences = 0;
  for (std::uint32_t unit = 0; unit < text_rules::kUnitCount; ++unit) {
    bool same = measured.space[unit] == recorded.space[unit] && measured.lower[unit] == recorded.lower[unit] &&
                measured.upper[unit] == recorded.upper[unit];
    if (same) continue;
    if (++differences <= 40)
      std::printf("U+%04X: space %d lower %04X upper %04X here, recorded space %d lower %04X upper %04X\n",
                  static_cast<unsigned>(unit), measured.space[unit], static_cast<unsigned>(measured.lower[unit]),
                  static_cast<unsigned>(measured.upper[unit]), recorded.space[unit],
                  static_cast<unsigned>(recorded.lower[unit]), static_cast<unsigned>(recorded.upper[unit]));
  }
  if (differences == 0) {
    std::printf("all %u units answer as recorded\n", static_cast<unsigned>(text_rules::kUnitCount));
    return 0;
  }
  std::printf("%d units answer otherwise than recorded; the runs measured here:\n", differences);
  for (const Run& run : Runs(measured)) Print(run);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  text_rules::Answers measured = Measure();
  if (argc == 2 && std::strcmp(argv[1], "--check") == 0) return Check(measured);
  if (argc != 1) {
    std::fprintf(stderr, "usage: text_rules_probe [--check]\n");
    return 2;
  }
  for (const Run& run : Runs(measured)) Print(run);
  return 0;
}
