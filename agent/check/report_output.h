// The two renderings of a check report: plain text with aligned steps for a
// person, and one JSON object with the same findings for scripts and
// installers.
#pragma once

#include "agent/check/check_report.h"

#include <string>

namespace check {

std::string RenderText(const CheckReport& report, const std::string& version);
std::string RenderJson(const CheckReport& report, const std::string& version);

// A text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace check
