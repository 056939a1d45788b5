#include "agent/check/argument_template_check.h"
#include "agent/check/check_support.h"
#include "agent/check/checks.h"
#include "agent/check/file_causes.h"
#include "agent/check/printer_keys.h"
#include "agent/check/printer_road.h"

#include "agent/common/platform_guards.h"
#include "agent/launch/interpreter_rules.h"
#include "agent/launch/printer_tool_launcher.h"
#include "agent/launch/session_launcher.h"
#include "agent/printers/printer_queries.h"
#include "agent/printers/tool_config.h"
#include "platform/program_file.h"


namespace check {

namespace {

// The platform's limits on the creation call (CreateProcess): the command
// line holds at most 32,767 units, its terminator included, and without an
// application name the program's name in it at most MAX_PATH, also with
// its terminator.
constexpr int kCommandLineLimit = 32767;
constexpr int kProgramNameLimit = MAX_PATH;

struct KeyedPrinter {
  WideString name;
  WideString key;
};

Place PrinterKeyPlace(const WideString& printer) {
  Place place;
  place.printer = U8(printer);
  place.key = U8(WideString(kPrinterKeyValueName));
  return place;
}

std::string SectionText(const WideString& section) { return "[" + U8(section) + "]"; }

// The printer whose key is `key`: the problem when there is none, the
// warnings for keys shared or differing in letter case only.
void CheckPrinterKeys(CheckReport& report, const WideString& key, const WideString& found) {
  DWORD error = 0;
  std::vector<WideString> names = ListPrinterNames(error);
  if (error) {
    report.StopAtCall("printers-not-listed", {}, "the spooler lists no printers", "EnumPrintersW", error)
        .Fix("see that the print spooler runs");
    return;
  }
  std::vector<KeyedPrinter> printers;
  std::vector<StoredKey> stored;
  for (const WideString& name : names) {
    WarnAboutPrinterName(report, name);
    stored.push_back(ReadStoredKey(name));
    printers.push_back({name, stored.back().value.text});
  }
  // With the printer found, what bears on its key; without it, every key
  // that the agent cannot match as it is stored.
  for (const StoredKey& each : stored) WarnAboutStoredKey(report, each, found.IsEmpty() ? WideString() : key);

  std::string nearly;
  for (const KeyedPrinter& printer : printers) {
    if (printer.key == key) {
      if (!found.IsEmpty() && printer.name != found)
        report
            .Warn("key-shared", PrinterKeyPlace(printer.name),
                  "the same key as " + Quoted(found) + ", which comes first in the spooler's list and always wins")
            .Read(U8(printer.key))
            .Fix("give each printer a key of its own");
    } else if (!printer.key.IsEmpty() && printer.key.Lowered() == key.Lowered()) {
      report
          .Warn("key-letter-case", PrinterKeyPlace(printer.name),
                "the key differs from " + Quoted(key) + " only in letter case, and keys are matched with their "
                                                        "letter case")
          .Read(U8(printer.key))
          .Fix("give the key in the letter case stored, or store it as it is given");
      nearly += (nearly.empty() ? "" : ", ") + Quoted(printer.name) + " has " + Quoted(printer.key) +
                ", which differs in letter case";
    } else if (!printer.key.IsEmpty() && printer.key.Trimmed() != key && LookAlike(printer.key, key)) {
      std::string invisible = InvisibleIn(printer.key + key);
      report
          .Warn("key-look-alike", PrinterKeyPlace(printer.name),
                "the key looks like " + Quoted(key) + " but is another text: " +
                    (invisible.empty() ? std::string("it differs in blanks")
                                       : "it holds " + invisible + ", which nobody sees") +
                    ", and keys are matched unit for unit")
          .Read(U8(printer.key))
          .Fix("store the key again, typed afresh (agent /setkey)");
      nearly += (nearly.empty() ? "" : ", ") + Quoted(printer.name) + " has " + Quoted(printer.key) +
                ", which only looks the same";
    }
  }
  if (!found.IsEmpty()) return;
  if (nearly.empty())
    for (const KeyedPrinter& printer : printers)
      if (!printer.key.IsEmpty() && OneSlipApart(printer.key, key))
        nearly += (nearly.empty() ? "" : ", ") + Quoted(printer.name) + " has " + NearestOf(key, {printer.key});

  std::string text = "no printer has this AgentKey";
  if (!nearly.empty()) text += " (" + nearly + ")";
  std::string keys;
  for (const KeyedPrinter& printer : printers)
    if (!printer.key.IsEmpty()) keys += (keys.empty() ? "" : ", ") + Quoted(printer.name) + " " + Quoted(printer.key);
  std::string fix = "give the key that a printer has, or give the printer this key with " +
                    AgentCommand(WideString(TEXT("/setkey:PRINTER,")) + key);
  if (printers.empty()) {
    text += "; the spooler lists no printers";
    fix = "install the printer";
  } else if (keys.empty()) {
    text += "; no printer has an AgentKey at all";
  } else {
    text += "; the keys there are: " + keys;
  }
  report.Stop("printer-not-found", {}, text).Read(U8(key)).Fix(fix);
}

// What a file is whose extension says that another program opens it, for
// a program file that the platform does not start; empty for others.
std::string OpenedByAnotherProgram(const WideString& path) {
  struct Kind {
    const WCHAR* extension;
    const char* what;
  };
  static const Kind kKinds[] = {
      {TEXT(".ps1"), "a PowerShell script, which powershell.exe runs"},
      {TEXT(".vbs"), "a VBScript file, which wscript.exe runs"},
      {TEXT(".js"), "a JScript file, which wscript.exe runs"},
      {TEXT(".wsf"), "a Windows Script file, which wscript.exe runs"},
      {TEXT(".py"), "a Python script, which python.exe runs"},
      {TEXT(".lnk"), "a shortcut, which only the shell follows"},
      {TEXT(".url"), "an Internet shortcut, which only the shell follows"},
      {TEXT(".msi"), "an installer package, which msiexec.exe runs"},
      {TEXT(".jar"), "a Java archive, which java.exe runs"},
  };
  WideString lowered = path.Lowered();
  for (const Kind& kind : kKinds) {
    WideString extension(kind.extension);
    if (lowered.Length() > extension.Length() && lowered.Mid(lowered.Length() - extension.Length()) == extension)
      return kind.what;
  }
  return std::string();
}

// The tool section and the program it names; false when there is none.
void CheckToolSection(CheckReport& report, const ToolLaunchPlan& plan, const PrinterRoad& road,
                      const WideString& section) {
  WideString keyNameKey(kToolKeyNameKey);
  WideString sectionNameKey(kToolSectionNameKey);
  WideString argsKey(kToolArgumentsKey);
  for (const WideString* key : {&keyNameKey, &sectionNameKey, &argsKey})
    WarnAboutValue(report, road.toolConfig, road.toolScan, section.AsView(), key->AsView());

  report.AddStep("toolSection", "tool section", SectionText(section));
  std::vector<WideString> sections;
  ListIniSectionNames(sections, road.toolConfig);
  bool sectionFound = false;
  for (const WideString& each : sections)
    sectionFound = sectionFound || WideString::EqualsIgnoringCase(each.AsView(), section.AsView());
  if (!sectionFound) {
    std::string names;
    for (const WideString& each : sections) names += (names.empty() ? "" : ", ") + SectionText(each);
    NearMiss closest = WhyNoSection(road.toolScan, section.AsView());
    Place place = FilePlace(road.toolConfig, section.AsView(), {}, closest.line);
    report
        .Stop("tool-section-missing", place,
              "the tool configuration file has no such section" +
                  (closest.text.empty() ? std::string() : ": " + closest.text) +
                  (!names.empty() ? "; its sections are " + names
                                  : closest.text.empty() ? std::string(", and no section at all") : std::string()))
        .Read(U8(section))
        .Fix(closest.fix.empty() ? "give the section's name as the file has it, or add the section" : closest.fix);
    return;
  }

  auto missing = [&](const WideString& key, const char* code) {
    StopAtMissingValue(report, code, road.toolConfig, road.toolScan, section.AsView(), key.AsView(),
                       "the tool configuration file", "so the agent names no program");
  };
  report.AddStep("keyName", U8(keyNameKey), plan.keyName.IsEmpty() ? "(none)" : U8(plan.keyName));
  report.AddStep("sectionName", U8(sectionNameKey), plan.sectionName.IsEmpty() ? "(none)" : U8(plan.sectionName));
  if (plan.keyName.IsEmpty()) missing(keyNameKey, "no-key-name");
  if (plan.sectionName.IsEmpty()) missing(sectionNameKey, "no-section-name");
  report.AddStep("argumentTemplate", U8(argsKey),
                 plan.argumentTemplate.IsEmpty() ? "(none)" : U8(plan.argumentTemplate));
  if (!road.toolScan.Find(section.AsView(), argsKey.AsView())) {
    NearMiss closest = WhyNoKey(road.toolScan, section.AsView(), argsKey.AsView(), false);
    if (!closest.text.empty())
      report
          .Warn("key-near-miss", FilePlace(road.toolConfig, section.AsView(), argsKey.AsView(), closest.line),
                "the section has no key " + U8(argsKey) + ", so the tool receives no arguments: " + closest.text)
          .Fix(closest.fix);
  }
  if (plan.keyName.IsEmpty() || plan.sectionName.IsEmpty()) return;

  if (plan.programFileName.IsEmpty()) {
    StopAtMissingValue(report, "program-not-named", road.dataFile, road.dataScan, plan.sectionName.AsView(),
                       plan.keyName.AsView(), "the data file",
                       "though " + SectionText(section) + " " + U8(sectionNameKey) + " and " + U8(keyNameKey) +
                           " name it, so the program path is empty and the start fails");
    return;
  }
  WarnAboutValue(report, road.dataFile, road.dataScan, plan.sectionName.AsView(), plan.keyName.AsView());
  report.AddStep("programFile", "program file", U8(plan.programFileName));
  const ScannedKey* raw = road.dataScan.Find(plan.sectionName.AsView(), plan.keyName.AsView());
  Place place = FilePlace(road.dataFile, plan.sectionName.AsView(), plan.keyName.AsView(), raw ? raw->line : 0);
  if (RefusesPath(plan.programProblem)) {
    FolderPath taken = PathInFolderOf(plan.dataFile, plan.programFileName);
    report.AddStep("program", "program", "(none: the agent refuses the name)");
    report
        .Stop("program-outside", place,
              DescribeRefusedPath(plan.programFileName, taken, plan.dataFile) + ", so the agent starts nothing")
        .Read(U8(plan.programFileName))
        .Fix(RefusedPathFix(plan.programFileName, taken,
                            "install the program in the data file's folder or below it, and name it from there"));
    return;
  }
  WarnAboutClimbingName(report, place, plan.programFileName, plan.programPath);
  if (plan.programPath.Length() >= kProgramNameLimit) {
    report.AddStep("program", "program", U8(plan.programPath));
    report
        .Stop("program-path-too-long", place,
              "the program path " + Quoted(plan.programPath) + " has " + std::to_string(plan.programPath.Length()) +
                  " characters; the platform takes a program's name at the start of a command line of at most " +
                  std::to_string(kProgramNameLimit - 1) + " (MAX_PATH with its terminator), so the start fails")
        .Read(U8(plan.programFileName))
        .Fix("keep the program's path below " + std::to_string(kProgramNameLimit) + " characters");
    return;
  }
  // The file that the creation call takes: a name without extension is
  // also looked for with ".exe", as the platform does.
  WideString programFile = plan.programPath;
  DWORD error = FileProblem(programFile);
  int lastDot = programFile.ReverseFind(TEXT('.'));
  if (error && (lastDot == WideString::kNotFound || lastDot < programFile.ReverseFind(TEXT('\\'))) &&
      FileProblem(programFile + TEXT(".exe")) == 0) {
    programFile += TEXT(".exe");
    error = 0;
  }
  if (error) {
    report.AddStep("program", "program", U8(plan.programPath));
    WideString folder = GetFolderOfPath(plan.dataFile);
    Cause cause = WhyNoFile(plan.programPath, plan.programFileName, error,
                            "the program, relative to the data file's folder,", "so the start fails",
                            folder.Left(folder.Length() - 1));
    Finding& stop = error == ERROR_DIRECTORY
                        ? report.Stop("program-missing", place, cause.text)
                        : report.StopAtCall("program-missing", place, cause.text, "FindFirstFileW", error);
    stop.Read(U8(plan.programFileName)).Fix(cause.fix);
    return;
  }
  // The file is there; whether the platform starts it is the file's own
  // matter, which its headers (or, on simwin, its host file) tell.
  platform::ProgramFileVerdict program = platform::InspectProgramFile(programFile.CStr(), plan.throughInterpreter);
  std::string taken = programFile == plan.programPath ? std::string()
                                                       : ", taken with the .exe that the platform adds to a name without one";
  report.AddStep("program", "program", U8(programFile) + " (" + program.description + taken + ")");
  if (program.error) {
    // A file that another program opens (a script, a shortcut, an
    // installer) is started by that program, never by the creation call.
    std::string kind = OpenedByAnotherProgram(programFile);
    std::string fix = kind.empty() ? std::string("name a program that the platform starts")
                                   : "name that program as the tool, with this file among its Args";
    report
        .StopAtCall("program-not-a-program", place,
                    "the file " + Quoted(programFile) + " is " + program.description +
                        (kind.empty() ? std::string() : " (" + kind + ")") + ", so CreateProcessAsUserW fails",
                    "CreateProcessAsUserW", program.error)
        .Read(U8(plan.programFileName))
        .Fix(fix);
  }
}

// The session at the physical console and its user: who would receive the
// tool.
void CheckConsole(CheckReport& report) {
  DWORD session = WTSGetActiveConsoleSessionId();
  if (session == 0xFFFFFFFFu) {
    report
        .Stop("no-console-session", {},
              "no session is attached to the physical console (WTSGetActiveConsoleSessionId gives 0xFFFFFFFF), so "
              "nobody would receive the tool")
        .Read("0xFFFFFFFF")
        .Fix("check again with somebody logged on at the machine's own screen");
    return;
  }
  report.AddStep("consoleSession", "console session", std::to_string(session));
  LPWSTR name = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, &name, &bytes)) {
    DWORD error = GetLastError();
    report
        .StopAtCall("console-session-unknown", {}, "the console session cannot be asked for its user",
                    "WTSQuerySessionInformationW", error)
        .Read(std::to_string(session))
        .Fix("check again once the session is whole (the terminal services run)");
    return;
  }
  WtsText userName(name);
  if (!userName.Get() || !userName.Get()[0]) {
    report.Stop("no-console-user", {}, "nobody is logged on at the console session, so nobody would receive the tool")
        .Read(std::to_string(session))
        .Fix("check again with somebody logged on at the machine's own screen");
    return;
  }
  report.AddStep("consoleUser", "console user", U8(WideString(userName.Get())));

  KernelHandle token;
  if (WTSQueryUserToken(session, token.Put())) {
    report.token = TokenAnswer::kGranted;
    report.AddStep("userToken", "user token", "granted");
    return;
  }
  DWORD error = GetLastError();
  if (error == ERROR_PRIVILEGE_NOT_HELD) {
    // The agent's own account may: the account note says so.
    report.token = TokenAnswer::kRefusedToThisAccount;
    report.AddStep("userToken", "user token", "not to be had by this account (ERROR_PRIVILEGE_NOT_HELD)");
    return;
  }
  report.token = TokenAnswer::kFailed;
  report
      .StopAtCall("user-token", {},
                  "the console user's token cannot be had, so the agent cannot start the tool as that user",
                  "WTSQueryUserToken", error)
      .Read(U8(WideString(userName.Get())))
      .Fix("check again as the local system account, which the agent runs as");
}

}  // namespace

CheckReport CheckLaunch(const WideString& key, const WideString& section) {
  CheckReport report;
  report.form = Form::kLaunch;
  AgentParameter values = TakeAgentParameter(report, TEXT("launch"), key, &section, "key", "section");
  const WideString& printerKey = values.target;
  const WideString& toolSection = values.secondValue;
  report.AddStep("key", "key", U8(printerKey));
  if (printerKey.IsEmpty() || toolSection.IsEmpty()) {
    report.Stop("empty-value", {}, "with an empty key or tool section the agent does nothing at all")
        .Read(U8(printerKey) + "," + U8(toolSection))
        .Fix("give both, as agent /launch:KEY,SECTION");
    return report;
  }

  PrinterToolLauncher launcher;
  ToolLaunchPlan plan = launcher.Resolve(printerKey, toolSection);
  CheckPrinterKeys(report, printerKey, plan.printerName);
  if (plan.printerName.IsEmpty()) return report;
  report.AddStep("printer", "printer", U8(plan.printerName));

  PrinterRoad road = WalkPrinterRoad(report, plan.printerName, plan.toolConfigFile);
  if (road.reachesToolConfig) CheckToolSection(report, plan, road, toolSection);

  report.commandLineKnown = true;
  WideString commandLine = BuildLaunchCommandLine(plan.programPath, plan.arguments);
  report.commandLine = U8(commandLine);
  if (plan.throughInterpreter) {
    report.interpreterCommandLine = U8(InterpreterCommandLine(commandLine));
    for (const WideString& parameter : SplitBatchParameters(plan.arguments.AsView()))
      report.arguments.push_back(U8(parameter));
  } else {
    report.arguments = SplitArguments(commandLine);
  }
  if (road.reachesToolConfig) CheckArgumentTemplate(report, launcher, plan, road, toolSection);
  if (road.reachesToolConfig) CheckInterpreterCharacters(report, launcher, plan, road, toolSection);
  if (!plan.nameRefusal.IsEmpty() && !plan.throughInterpreter) {
    const ArgumentPlaceholder* replaced = PlaceholderToReplace(plan.argumentTemplate);
    WideString single = WideString(TEXT("'")) + WideString(replaced ? replaced->token : TEXT("")) + TEXT("'");
    report
        .Stop("placeholder-unquoted", ArgsPlace(road, toolSection),
              U8(plan.nameRefusal) + ", so the agent starts nothing" +
                  (plan.argumentTemplate.Contains(single)
                       ? std::string("; single quotes group nothing on the platform's command line")
                       : std::string()))
        .Read(U8(plan.argumentTemplate))
        .Fix("write \"" + U8(WideString(replaced ? replaced->token : TEXT(""))) + "\"" +
             (plan.argumentTemplate.Contains(WideString(TEXT("\"\"")))
                  ? std::string(", and a quote within quotes as \\\" rather than \"\"")
                  : std::string()));
  } else if (!plan.nameRefusal.IsEmpty()) {
    Place place = ArgsPlace(road, toolSection);
    report
        .Stop("batch-name-refused", place,
              U8(plan.nameRefusal) + "; the program is a batch file, which the platform starts with the command "
                                     "interpreter, so the agent starts nothing")
        .Read(U8(plan.argumentTemplate))
        .Fix("start the tool as a program (.exe), or quote the placeholder and keep such characters out of the "
             "printer's and driver's names");
  }
  if (!plan.nameRefusal.IsEmpty()) {
    report.commandLine.clear();
    report.interpreterCommandLine.clear();
    report.AddStep("commandLine", "command line", "(none: the agent starts nothing)");
    report.AddStep("arguments", "the tool receives", "(none)");
    CheckConsole(report);
    return report;
  }
  if (commandLine.Length() >= kCommandLineLimit) {
    Place place = ArgsPlace(road, toolSection);
    report
        .Stop("command-line-too-long", place,
              "the command line has " + std::to_string(commandLine.Length()) +
                  " characters; CreateProcessAsUserW takes at most " + std::to_string(kCommandLineLimit - 1) +
                  " and its terminator (32,767 in all), so the start fails")
        .Read(U8(plan.argumentTemplate))
        .Fix("shorten the arguments");
  }
  if (plan.refused)
    report.AddStep("commandLine", "command line", "(none: the agent refuses the path and tries no start)");
  else if (plan.programPath.IsEmpty())
    report.AddStep("commandLine", "command line", {report.commandLine, "(no program path: the start fails)"});
  else
    report.AddStep("commandLine", "command line", report.commandLine);
  if (plan.throughInterpreter)
    report.AddStep("interpreterCommandLine", "the interpreter receives", report.interpreterCommandLine);
  std::vector<std::string> numbered;
  for (size_t i = 0; i < report.arguments.size(); ++i)
    numbered.push_back(std::to_string(i + 1) + ": " + report.arguments[i]);
  if (numbered.empty()) numbered.push_back("(none)");
  report.AddStep("arguments", "the tool receives", numbered);

  CheckConsole(report);
  return report;
}

}  // namespace check
