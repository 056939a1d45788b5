// Small pieces that the checks share: texts for the report, the platform's
// error codes, file existence, the splitting of a command line, and the
// warnings that a scanned file gives.
#pragma once

#include "agent/check/check_report.h"
#include "agent/check/ini_causes.h"
#include "agent/check/ini_scan.h"
#include "agent/common/full_path.h"
#include "agent/common/platform_guards.h"
#include "agent/common/wide_string.h"

#include <string>
#include <vector>

namespace check {

inline std::string U8(const WideString& text) { return text.ToUtf8(); }
std::string U8(platform::WideView text);
// A text in single quotes, as the report quotes values: 'KEY-1'.
std::string Quoted(const WideString& text);

// Why a file cannot be used: 0 when it exists and is a file, else the
// platform's error code (ERROR_DIRECTORY for a folder).
DWORD FileProblem(const WideString& path);

// The arguments that a program started with this command line receives, as
// the platform's CommandLineToArgvW splits it (the program name left out).
std::vector<std::string> SplitArguments(const WideString& commandLine);

// The agent's option as one parameter of its command line, quoted where the
// platform's splitting needs it: agent "/launch:My Key,Status".
std::string AgentCommand(const WideString& parameter);

// A mode option's values as the agent's own command-line record takes them.
struct AgentParameter {
  WideString target;
  WideString secondValue;
};
// The agent's parameter for `option` (without its '/') and the check's
// values, one of them (`second` null) or a pair: sets the report's agent
// command, and warns when the agent reads the values otherwise than given.
// `firstName` and `secondName` name the values in that warning.
AgentParameter TakeAgentParameter(CheckReport& report, const WCHAR* option, const WideString& first,
                                  const WideString* second, const char* firstName, const char* secondName);

// The role of a file on the road, for the warnings' texts.
enum class FileRole { kDataFile, kToolConfiguration, kModuleFile };

// The warnings of a scanned file: its encoding, repeated sections and keys,
// and lines that the platform ignores.
void WarnAboutFile(CheckReport& report, const WideString& path, const ScannedFile& scanned, FileRole role);

// A warning for a value that the platform reads differently from how it
// looks: an end-of-line comment that is part of the value.
void WarnAboutValue(CheckReport& report, const WideString& path, const ScannedFile& scanned, platform::WideView section,
                    platform::WideView key);

// A warning for each part of the machine that the platform did not take
// when it was set up (simwin's machine folder; on Windows the installer
// was told and nothing is kept): a printer or value the packager meant to
// be there is not.
void WarnAboutMachineRefusals(CheckReport& report);

// Fills the report's account note: the agent runs as the local system
// account, started by the spooler; which account runs the check; what the
// check cannot see from it; and what the agent run by hand would do. Call
// it last, once the report's steps are there.
void DescribeAccount(CheckReport& report);

// A warning for a printer name that the platform's printer names never
// hold: ',' or '\', the spooler's own separators.
void WarnAboutPrinterName(CheckReport& report, const WideString& name);

// Why the agent refuses a name in the data file's folder, as the agent's
// own rule (ResolvePathInFolder) says: the name, the whole path it makes,
// the folder that bounds it and the rule's reason.
std::string DescribeRefusedPath(const WideString& name, const FolderPath& taken, const WideString& dataFile);
// What to do about such a name: for a name that stays in the folder but is
// refused for what it holds, what to take out of it (`whatElse` is the
// fix for a name that leaves the folder).
std::string RefusedPathFix(const WideString& name, const FolderPath& taken, const std::string& whatElse);

Place FilePlace(const WideString& path, platform::WideView section = {}, platform::WideView key = {}, int line = 0);

// Why the road stops at a value that the agent reads as empty: the section
// or the key is missing (with what comes near it in the file: a name that
// looks the same, the key in another section or a repeat of this one, a
// line the platform ignores), or the value is empty. `file` names the
// file for a person ("the data file"), `consequence` what follows for the
// agent ("so the agent names no program"); `elsewhere` as WhyNoKey takes
// it.
Finding& StopAtMissingValue(CheckReport& report, const char* code, const WideString& path, const ScannedFile& scanned,
                            platform::WideView section, platform::WideView key, const std::string& file,
                            const std::string& consequence, bool elsewhere = false);

// A name relative to a folder that the agent takes, but that climbs out of
// the folder through '..' and back in: it names its file only while the
// folders it passes keep their names.
void WarnAboutClimbingName(CheckReport& report, const Place& place, const WideString& name, const WideString& whole);

// The platform's initialisation-file calls read nothing from a path of
// MAX_PATH units or more (Wine's reading; the documentation names no
// limit), though the file is there.
bool TooLongForProfileCalls(const WideString& path);

}  // namespace check
