// The target that a scenario runs on, as a user would run the agent there:
// on linux simwin's machine folder and the linux agent; on Windows (under
// Wine) the prefix's own spooler, registry and COM, with the shipped
// agent.exe placed at the machine's module path and agent-check.exe beside
// it, as the release ships them. A case installs one machine description,
// runs the agent (or the check), and reads what the machine shows
// afterwards: the tool's own record, the commands the component was handed,
// the registry, the log. The same expectations then hold on both targets.
#pragma once

#include "child_process.h"
#include "machine_description.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scenario {

// What the tool program wrote about itself (tool_recorder.cpp).
// The last of its records when it was started more than once.
struct ToolRecord {
  int starts = 0;  // how many starts the file records
  std::vector<std::string> arguments;
  std::string user;
  // The command line that the tool was started with, whole, as the platform
  // handed it over: on Windows the tool's own GetCommandLineW, on simwin the
  // CreateProcessAsUser event of its journal.
  std::string commandLine;
};

// What the section command component was asked to do in the last runs.
struct ComponentRecord {
  std::vector<std::string> commands;  // in the order they were handed on
  int created = 0;                    // instances, where the target counts them (-1: it does not)
  int released = 0;
  int live = 0;                       // instances still alive when the agent ended
};

class Target {
 public:
  // The target of this build, working in a folder of the test's own.
  static std::unique_ptr<Target> ForThisBuild();
  virtual ~Target() = default;

  virtual const char* Name() const = 0;

  // Makes the machine the description says; what the platform would not
  // take is reported by Refusals(). Throws when the machine cannot be made.
  virtual void Install(const MachineDescription& description) = 0;
  // What the target refused of the installed description, and said so:
  // simwin on standard error and in its journal, the installer in its
  // report. One text per refusal.
  virtual std::vector<std::string> Refusals() = 0;

  // Runs the agent to its end; its exit code (-1 when it did not end).
  virtual int RunAgent(const std::vector<std::string>& arguments) = 0;
  // Runs agent-check from its place beside the agent, to its end, and keeps
  // its standard output.
  virtual testing_support::ProgramOutput RunCheck(const std::vector<std::string>& arguments) = 0;
  // Makes the named platform calls fail in the programs run from now on
  // until the next Install (simwin's SIMWIN_FAIL list); false where the
  // target cannot make them fail.
  virtual bool FailCalls(const std::string& calls) = 0;

  // The folder that the agent, and what it starts, run in: a relative path
  // that a command writes to lands there.
  virtual std::string AgentFolder() = 0;

  virtual std::optional<std::string> ReadFile(const std::string& windowsPath) = 0;
  virtual void RemoveFile(const std::string& windowsPath) = 0;
  // Waits until the file exists and, given `ready`, holds what `ready`
  // takes (woken by the folder's changes, never polling on a timer): true
  // when it does within the limit.
  using FileReady = std::function<bool(const std::string& bytes)>;
  virtual bool AwaitFile(const std::string& windowsPath, std::chrono::milliseconds limit,
                         const FileReady& ready = nullptr) = 0;

  virtual ComponentRecord Component() = 0;
  // The platform resources that the agent runs still held when they ended,
  // where the target counts them (simwin's exit events); nullopt elsewhere.
  virtual std::optional<long> ResourcesHeldAtExit() = 0;
  // The command lines of the processes that the programs run since the last
  // ClearRecords started, where the target records them (simwin's journal);
  // nullopt elsewhere.
  virtual std::optional<std::vector<std::string>> StartedCommandLines() = 0;
  // Forgets what the component and the log recorded so far.
  virtual void ClearRecords() = 0;
  // Every registry value that a program run could have written, as text
  // that changes whenever one of them does: on simwin the whole registry
  // file, under Wine the printer data values of every local printer and
  // the agent's own key.
  virtual std::string RegistryState() = 0;

  // Answered by the platform in this process, through the calls the agent
  // makes (on linux simwin on the installed machine).
  // The local printers in the spooler's list order.
  std::vector<std::string> Printers();
  // The user logged on at the console, as the platform names the account.
  std::string ConsoleUser();
  // A text value of a key below HKEY_LOCAL_MACHINE, read as the agent reads
  // it; empty when missing.
  std::string RegistryText(const std::string& keyPath, const std::string& name);
  // A printer's key text (its AgentKey printer data value), as the spooler
  // gives it; empty when there is none.
  std::string PrinterKey(const std::string& printer);

  // The log's entries since the last ClearRecords, without their prefixes.
  std::vector<std::string> LogEntries();
  // The tool's record once the tool has written it (its `starts`-th, when
  // it is to be started that often); nullopt when no tool was started (the
  // agent's log says whether it was) or none wrote it.
  std::optional<ToolRecord> AwaitToolRecord(const std::string& toolPath, int starts = 1);
};

}  // namespace scenario
