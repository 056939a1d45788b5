// Starting a printer's companion tool in the console user's session. The
// printer's driver data file names a tool configuration file; a section of
// it says where, in the driver data file, the program's file name is kept
// and which argument template to use.
#pragma once

#include "agent/common/full_path.h"
#include "agent/common/wide_string.h"

#include <cstdint>
#include <vector>

// Keys of a tool section in the tool configuration file.
inline constexpr const WCHAR* kToolKeyNameKey = TEXT("KeyName");
inline constexpr const WCHAR* kToolSectionNameKey = TEXT("SectionName");
inline constexpr const WCHAR* kToolArgumentsKey = TEXT("Args");
// Placeholders of the argument template.
inline constexpr const WCHAR* kPlaceholderPrinterName = TEXT("%PRINTER%");
inline constexpr const WCHAR* kPlaceholderDriverName = TEXT("%DRIVER%");
inline constexpr const WCHAR* kPlaceholderDriverValue = TEXT("%DRVVALUE%");

// Where a placeholder's value comes from, for the printer being served.
enum class PlaceholderSource {
  kPrinterName,  // the printer's name
  kDriverName,   // the name of the printer's driver
  kDriverValue,  // the driver value of the driver data file (ReadDriverIniValue)
};

// One placeholder of the argument template. The agent's expansion and
// agent-check both read the table below, so that the order and the quoting
// rules live here only.
//
// A name (the printer's, the driver's) is chosen by others than the
// packager and may hold blanks and quotes: it goes in escaped for the
// template's double quotes (EscapeCommandLineValue) and stays one argument
// only when it stands inside them. For a tool that the command interpreter
// starts, a name goes in as it is where the interpreter takes it so, and is
// refused otherwise (interpreter_rules.h). The driver value is the
// packager's own text, like the template: it goes in as written and may
// stand outside quotes, for one argument or several.
struct ArgumentPlaceholder {
  const WCHAR* token;
  PlaceholderSource source;
  bool mayStandOutsideQuotes;
  const WCHAR* valueName;  // what the value is, for people
};

// In order of precedence: only the first kind that a template holds is
// replaced, every occurrence of it; the others stay as written.
inline constexpr ArgumentPlaceholder kArgumentPlaceholders[] = {
    {kPlaceholderPrinterName, PlaceholderSource::kPrinterName, false, TEXT("printer name")},
    {kPlaceholderDriverName, PlaceholderSource::kDriverName, false, TEXT("driver name")},
    {kPlaceholderDriverValue, PlaceholderSource::kDriverValue, true, TEXT("driver value")},
};

// The placeholder of the table that a template's expansion replaces (the
// first kind it holds), or null when it holds none.
const ArgumentPlaceholder* PlaceholderToReplace(const WideString& argumentTemplate);

// Every occurrence of the placeholder in the template replaced by `value`,
// left to right, without rescanning what was inserted; the value goes in as
// the table's quoting rule for it says.
WideString ReplacePlaceholder(const WideString& argumentTemplate, const ArgumentPlaceholder& placeholder,
                              const WideString& value);

// An expansion that may be refused: for a tool that the command
// interpreter starts, a name that cannot reach it as it is.
struct ArgumentExpansion {
  WideString arguments;  // empty when refused
  // Why nothing may be started ("the printer name '...' holds ..."); empty
  // when the arguments can be passed.
  WideString refusal;
};

// Whether every reader of a command line takes the template's quotes alike
// up to `position`. They all read backslashes before a quote as
// CommandLineToArgvW's documentation says, but two quotes within quotes
// ("") are a quote within the argument after which the platform's
// splitting and C runtimes (older and newer) leave the quotes open or
// closed, each its own way.
bool QuotesReadAlikeBefore(const WideString& text, int position);

// Whether the `length` units at `position` of a template stand within
// double quotes as the platform's splitting of a command line
// (CommandLineToArgvW) reads them, and as every other reader does
// (QuotesReadAlikeBefore): a value with a blank put there comes back
// within one argument.
bool StandsWithinArgumentQuotes(const WideString& text, int position, int length);

// ReplacePlaceholder for a program (not a batch file): a name reaches the
// program as one piece of one argument, or the expansion is refused. Within
// the template's quotes every name does (EscapeCommandLineValue); outside
// them a blank or a tab cuts it into several arguments and an empty name
// gives none, so that the next argument takes its place: such a name is
// refused. The driver value goes in as written.
ArgumentExpansion ReplacePlaceholderForProgram(const WideString& argumentTemplate,
                                               const ArgumentPlaceholder& placeholder, const WideString& value);

// ReplacePlaceholder for a tool that the command interpreter starts: a
// name goes in as it is, and only where the interpreter reads it within
// double quotes and takes every unit of it as it is (InterpreterRefusal);
// otherwise the expansion is refused. The driver value goes in as written.
ArgumentExpansion ReplacePlaceholderForInterpreter(const WideString& argumentTemplate,
                                                   const ArgumentPlaceholder& placeholder, const WideString& value);

inline constexpr const WCHAR* kLogPrinterFound = TEXT("printer found: '%s'\n");
inline constexpr const WCHAR* kLogDriverDataFile = TEXT("driver data file: '%s'\n");
inline constexpr const WCHAR* kLogProgramFolderMissing =
    TEXT("program: no full folder in the data file's path '%s', so '%s' is not started\n");
inline constexpr const WCHAR* kLogArgumentRefusal =
    TEXT("not started: '%s' is a program, and %s\n");
inline constexpr const WCHAR* kLogInterpreterRefusal =
    TEXT("not started: '%s' is a batch file, which the platform starts with the command interpreter, and %s\n");
// A program file name that would lead out of the data file's folder: the
// name, the folder, the reason (kFolderPathRules) and the whole path it makes.
inline constexpr const WCHAR* kLogProgramRefused =
    TEXT("program '%s' is not started, it must stay in the data file's folder '%s': %s (whole: '%s')\n");

// Without an application manifest the platform reports version 6.2 from
// Windows 8 on; a system file's version tells the real one.
inline constexpr const WCHAR* kVersionProbeFile = TEXT("ntdll.dll");
inline constexpr const WCHAR* kLogVersionMajor = TEXT("platform major: %u\n");
inline constexpr const WCHAR* kLogVersionMinor = TEXT("platform minor: %u\n");
inline constexpr const WCHAR* kLogSystemFolder = TEXT("system folder: %s\n");
inline constexpr const WCHAR* kLogSystemFolderMissing = TEXT("system folder: none\n");
inline constexpr const WCHAR* kLogProbePath = TEXT("version probe: %s\n");
inline constexpr const WCHAR* kLogProbeVersion = TEXT("probe version: '%s'\n");
inline constexpr const WCHAR* kLogVersionPart = TEXT("version part: %u\n");

// The version resource's FileVersion text of a file (its first
// translation), or empty.
WideString QueryFileVersionText(const WideString& path);
// The runs of decimal digits of a version text, in order, each held to 16
// bits (a larger number counts as 0xFFFF).
std::vector<std::uint16_t> SplitVersionNumbers(const WideString& text);

// The value as it must stand inside a quoted argument of a command line so
// that the platform's splitting (CommandLineToArgvW rules) gives it back
// unchanged: quotes are escaped, and backslashes before a quote, or before
// the template's closing quote when `closingQuoteFollows`, doubled. Inside
// the template's quotes a substituted name therefore cannot close them
// early and add arguments of its own. Outside quotes nothing is protected
// but the quotes themselves: blanks and tabs in the name still split it
// into several arguments, so templates put their placeholders in quotes.
WideString EscapeCommandLineValue(const WideString& value, bool closingQuoteFollows);

// What the road of one launch finds before anything is started, in the order
// in which it is read: the texts that Run hands to LaunchInUserSession and
// those it builds them from. An empty printerName means that nothing after
// it was read.
struct ToolLaunchPlan {
  WideString printerName;
  WideString dataFile;
  WideString toolConfigFile;  // the printer's configuration source
  WideString keyName;
  WideString sectionName;
  WideString programFileName;  // as the data file names it
  WideString programPath;      // made whole; empty when there is none or it is refused
  FolderPathProblem programProblem = FolderPathProblem::kNone;
  bool refused = false;  // the tool configuration or the program leads out of the data file's folder
  WideString argumentTemplate;
  // Whether the platform starts the program through the command
  // interpreter (StartsThroughInterpreter), whose rules the arguments then
  // follow.
  bool throughInterpreter = false;
  WideString arguments;
  // Why nothing is started although the road was found: a name that the
  // interpreter would act on, or that a program would not receive as one
  // argument. Empty when the start may be attempted.
  WideString nameRefusal;
};

class PrinterToolLauncher {
 public:
  // Starts the tool of `toolSection` for the printer whose key value equals
  // `printerKey`, in the console session, without waiting. Always 0: the
  // outcome goes to the log.
  std::int32_t Run(WideString printerKey, WideString toolSection);

  // Everything Run reads and builds for the key and the section, logged as
  // Run logs it, without starting anything. Nothing is read for an empty
  // key or section.
  ToolLaunchPlan Resolve(const WideString& printerKey, const WideString& toolSection);

  // The template with the first kind of placeholder that occurs replaced
  // everywhere by the printer name, the driver name or the driver value.
  WideString ExpandArguments(WideString argumentTemplate);
  // The same for a program that is started through the command interpreter
  // or not: the interpreter's rules or the program's, which may refuse a
  // name.
  ArgumentExpansion ExpandArgumentsFor(const WideString& argumentTemplate, bool throughInterpreter);

  // The value that a placeholder of this source stands for, for printerName.
  WideString PlaceholderValue(PlaceholderSource source) const;

  // Logs the platform version and, on 6.2, the version of kVersionProbeFile.
  void CheckPlatformVersion();

  WideString printerName;
};
