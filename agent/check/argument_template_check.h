// The checks of a tool section's argument template (Args): its
// placeholders, how its quotes group the arguments the tool receives, and
// what the command interpreter acts on where a batch file is the tool. They
// read the agent's own placeholder table (kArgumentPlaceholders) and
// interpreter table (interpreter_rules.h), so that they tell what the agent
// does.
#pragma once

#include "agent/check/check_report.h"
#include "agent/check/printer_road.h"
#include "agent/common/wide_string.h"
#include "agent/launch/printer_tool_launcher.h"

namespace check {

// Where the tool section's Args key stands in the tool configuration file,
// with its line when the file holds it.
Place ArgsPlace(const PrinterRoad& road, const WideString& section);

// The warnings of the argument template: quotes the platform removes,
// placeholders that stay as written (unknown, in another letter case,
// malformed, another system's form, a second kind), a driver value that is
// empty or holds quotes, names that a blank splits, and quotes that the
// platform's splitting reads otherwise than they look.
void CheckArgumentTemplate(CheckReport& report, const PrinterToolLauncher& launcher, const ToolLaunchPlan& plan,
                           const PrinterRoad& road, const WideString& section);

// Where the command interpreter, which starts a batch file, acts on the
// packager's own text: the template and the driver value go in as written,
// so what the interpreter does with them is the packager's to know. One
// warning for each, naming every kind of unit once. Nothing for a program.
void CheckInterpreterCharacters(CheckReport& report, const PrinterToolLauncher& launcher, const ToolLaunchPlan& plan,
                                const PrinterRoad& road, const WideString& section);

}  // namespace check
