#include "agent/check/check_report.h"

#include <cstdio>
#include <utility>

namespace check {

void CheckReport::AddStep(std::string id, std::string label, std::string value) {
  steps.push_back({std::move(id), std::move(label), {std::move(value)}});
}

void CheckReport::AddStep(std::string id, std::string label, std::vector<std::string> lines) {
  steps.push_back({std::move(id), std::move(label), std::move(lines)});
}

namespace {

Finding& Add(std::vector<Finding>& findings, std::string code, Place place, std::string text) {
  Finding& finding = findings.emplace_back();
  finding.code = std::move(code);
  finding.place = std::move(place);
  finding.text = std::move(text);
  return finding;
}

}  // namespace

Finding& CheckReport::Warn(std::string code, Place place, std::string text) {
  return Add(warnings, std::move(code), std::move(place), std::move(text));
}

Finding& CheckReport::Stop(std::string code, Place place, std::string text) {
  return Add(problems, std::move(code), std::move(place), std::move(text));
}

Finding& CheckReport::StopAtCall(std::string code, Place place, std::string text, std::string call, long long error,
                                 bool hresult) {
  std::string codeText;
  if (hresult) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08llX", static_cast<unsigned long long>(error) & 0xFFFFFFFFull);
    codeText = hex;
  } else {
    codeText = "error " + std::to_string(error);
  }
  Finding& finding = Stop(std::move(code), std::move(place), std::move(text) + " (" + call + ": " + codeText + ")");
  finding.call = std::move(call);
  finding.error = error;
  finding.hresult = hresult;
  return finding;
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
