#include "agent/check/check_report.h"

#include <utility>

namespace check {

void CheckReport::AddStep(std::string id, std::string label, std::string value) {
  steps.push_back({std::move(id), std::move(label), {std::move(value)}});
}

void CheckReport::AddStep(std::string id, std::string label, std::vector<std::string> lines) {
  steps.push_back({std::move(id), std::move(label), std::move(lines)});
}

Finding& CheckReport::Warn(std::string code, Place place, std::string text) {
  Finding finding;
  finding.code = std::move(code);
  finding.place = std::move(place);
  finding.text = std::move(text);
  warnings.push_back(std::move(finding));
  return warnings.back();
}

Finding& CheckReport::Stop(std::string code, Place place, std::string text) {
  Finding finding;
  finding.code = std::move(code);
  finding.place = std::move(place);
  finding.text = std::move(text);
  problems.push_back(std::move(finding));
  return problems.back();
}

int CheckReport::CommandsHandedOn() const {
  if (!componentAvailable) return 0;
  int count = 0;
  for (const SectionOutcome& outcome : sections)
    if (!outcome.command.empty()) ++count;
  return count;
}

int CheckReport::ExitCode() const {
  if (!problems.empty()) return 1;
  if (form != Form::kLaunch && CommandsHandedOn() == 0) return 1;
  return 0;
}

}  // namespace check
