#include "agent/check/check_program.h"

#include "agent/check/check_support.h"
#include "agent/check/checks.h"
#include "agent/check/report_output.h"
#include "agent/common/wide_string.h"
#include "platform/console.h"
#include "platform/text.h"

#include <exception>
#include <vector>

namespace check {

namespace {

const char kUsage[] =
    "usage: agent-check [--json] KEY SECTION          the road of agent /launch:KEY,SECTION\n"
    "       agent-check [--json] --printer NAME       the commands of agent /cmds:NAME\n"
    "       agent-check [--json] --file NAME FILE     the commands of agent /modcmds:NAME,FILE\n"
    "       agent-check --version\n"
    "Starts nothing, hands on nothing and writes nothing. Exit code 0: the agent would start\n"
    "the tool (or hand on a command); 1: it would not; 2: a command line agent-check cannot take.\n"
    "See docs/file-formats.md, \"Checking a package\".\n";

enum class Request { kCheck, kVersion, kHelp, kWrong };

struct Options {
  Request request = Request::kCheck;
  Form form = Form::kLaunch;
  bool json = false;
  std::vector<WideString> values;
  std::string wrong;  // why the command line cannot be taken
};

bool IsOption(const platform::WideText& argument) { return argument.size() > 1 && argument[0] == TEXT('-'); }

Options ReadOptions(const platform::Arguments& arguments) {
  Options options;
  bool formGiven = false;
  bool optionsEnded = false;
  for (const platform::WideText& argument : arguments) {
    WideString text(argument);
    std::string narrow = text.ToUtf8();
    if (optionsEnded || !IsOption(argument)) {
      options.values.push_back(text);
    } else if (narrow == "--") {
      optionsEnded = true;
    } else if (narrow == "--json") {
      options.json = true;
    } else if (narrow == "--version") {
      options.request = Request::kVersion;
    } else if (narrow == "--help" || narrow == "-h") {
      options.request = Request::kHelp;
    } else if ((narrow == "--printer" || narrow == "--file") && !formGiven) {
      formGiven = true;
      options.form = narrow == "--printer" ? Form::kPrinterCommands : Form::kModuleCommands;
    } else {
      options.request = Request::kWrong;
      options.wrong = formGiven && (narrow == "--printer" || narrow == "--file") ? "only one of --printer and --file"
                                                                                 : "unknown option " + narrow;
      return options;
    }
  }
  if (options.request != Request::kCheck) return options;
  size_t wanted = options.form == Form::kPrinterCommands ? 1 : 2;
  if (options.values.size() != wanted) {
    options.request = Request::kWrong;
    const char* form = options.form == Form::kLaunch            ? "KEY SECTION"
                       : options.form == Form::kPrinterCommands ? "--printer NAME"
                                                                : "--file NAME FILE";
    options.wrong = std::string(form) + " takes " + std::to_string(wanted) + (wanted == 1 ? " value" : " values") +
                    ", not " + std::to_string(options.values.size());
  }
  return options;
}

CheckReport CheckForm(const Options& options) {
  switch (options.form) {
    case Form::kPrinterCommands:
      return CheckPrinterCommands(options.values[0]);
    case Form::kModuleCommands:
      return CheckModuleCommands(options.values[0], options.values[1]);
    case Form::kLaunch:
      break;
  }
  return CheckLaunch(options.values[0], options.values[1]);
}

CheckReport Check(const Options& options) {
  CheckReport report = CheckForm(options);
  WarnAboutMachineRefusals(report);
  DescribeAccount(report);
  return report;
}

}  // namespace

std::string ProgramVersion() { return PA_PROJECT_VERSION; }

int RunCheckProgram(const platform::Arguments& arguments) {
  Options options = ReadOptions(arguments);
  switch (options.request) {
    case Request::kVersion:
      platform::WriteConsoleText(platform::ConsoleStream::kOutput, "agent-check " + ProgramVersion() + "\n");
      return 0;
    case Request::kHelp:
      platform::WriteConsoleText(platform::ConsoleStream::kOutput, kUsage);
      return 0;
    case Request::kWrong:
      platform::WriteConsoleText(platform::ConsoleStream::kError, "agent-check: " + options.wrong + "\n" + kUsage);
      return kExitUsage;
    case Request::kCheck:
      break;
  }
  try {
    CheckReport report = Check(options);
    std::string version = ProgramVersion();
    platform::WriteConsoleText(platform::ConsoleStream::kOutput,
                               options.json ? RenderJson(report, version) : RenderText(report, version));
    return report.ExitCode();
  } catch (const std::exception& failure) {
    platform::WriteConsoleText(platform::ConsoleStream::kError,
                               std::string("agent-check: the check ended early: ") + failure.what() + "\n");
    return 1;
  }
}

}  // namespace check
