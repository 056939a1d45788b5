// What agent-check finds on the road of one agent mode: the steps it walked,
// the pitfalls it saw on the way (warnings), why the road stops (problems),
// and what the agent would start or hand on. Texts are UTF-8; the two
// renderings (plain text and JSON) show the same report.
#pragma once

#include <string>
#include <vector>

namespace check {

// What a finding is about; every part may be empty.
struct Place {
  std::string file;
  std::string section;
  std::string key;
  int line = 0;
  std::string printer;
};

// A warning, or why the road stops: where (the file, section, key, line or
// printer), the value there as the agent reads it, the rule that it breaks
// and what to do. A person reads them as one line:
//   FILE [Section] Key (line 3) = 'value': rule; what to do
struct Finding {
  std::string code;  // stable, for scripts and tests: "args-quotes-removed"
  Place place;
  bool hasValue = false;  // false: nothing was read there (a missing key, file or printer)
  std::string value;      // as read, every unit as it is; the renderings show the invisible ones escaped
  std::string text;       // the rule that it breaks, for a person
  std::string fix;        // what to do
  std::string call;       // the platform call that failed, if one did
  long long error = 0;    // its error code (an HRESULT, as unsigned, for COM calls)
  bool hresult = false;

  Finding& Read(std::string read) {
    hasValue = true;
    value = std::move(read);
    return *this;
  }
  Finding& Fix(std::string whatToDo) {
    fix = std::move(whatToDo);
    return *this;
  }
};

struct Step {
  std::string id;                  // stable, for scripts: "printer", "commandLine"
  std::string label;               // for a person
  std::vector<std::string> lines;  // the value; several for lists
};

// One section of a configuration file as /cmds and /modcmds see it.
struct SectionOutcome {
  std::string section;
  std::string command;  // empty: nothing is handed on for it
  std::string reason;   // why there is no command, or a note on it
};

enum class Form { kLaunch, kPrinterCommands, kModuleCommands };

// What the platform answered when the check asked for the console user's
// token, as the agent asks for it.
enum class TokenAnswer { kNotAsked, kGranted, kRefusedToThisAccount, kFailed };

// The account the agent runs as beside the one that runs the check, and
// what the check therefore cannot see; said once per report.
struct AccountNote {
  std::string checkAccount;         // as the platform names it
  bool checkIsLocalSystem = false;  // the agent's own account
  std::vector<std::string> lines;
};

struct CheckReport {
  Form form = Form::kLaunch;
  std::string agentCommand;  // the agent's command line that the check explains
  std::vector<Step> steps;
  std::vector<Finding> warnings;
  std::vector<Finding> problems;  // the first is where the road stops
  AccountNote account;
  TokenAnswer token = TokenAnswer::kNotAsked;

  // The launch form: what the agent hands to the creation call.
  bool commandLineKnown = false;
  std::string commandLine;
  std::vector<std::string> arguments;  // as the tool receives them
  // For a tool that the platform starts through the command interpreter:
  // the command line that the interpreter receives.
  std::string interpreterCommandLine;

  // The command forms.
  std::vector<SectionOutcome> sections;
  bool componentAvailable = false;

  void AddStep(std::string id, std::string label, std::string value);
  void AddStep(std::string id, std::string label, std::vector<std::string> lines);
  Finding& Warn(std::string code, Place place, std::string text);
  Finding& Stop(std::string code, Place place, std::string text);
  // A problem that a platform call caused: the text ends with the call and
  // its error code (an HRESULT when `hresult` is set).
  Finding& StopAtCall(std::string code, Place place, std::string text, std::string call, long long error,
                      bool hresult = false);

  // Commands that would be handed on (non-empty ones, when the component
  // can be created).
  int CommandsHandedOn() const;
  // 0 when the road would start the tool or hand on a command, else 1.
  int ExitCode() const;
};

// Exit code of a command line that agent-check cannot take.
inline constexpr int kExitUsage = 2;

}  // namespace check
