// component-check: a component author's check. It loads a component from a
// library that exports the factory of engine_api.h (CreateEngineComponent),
// runs EngineComponentCheck on it and prints each finding: what the check
// saw, the operation, and the sentence of the contract it breaks.
//
//   component-check [--json] [--bound MS] [--argument TEXT] LIBRARY
//
// Exit status: 0 when there is no finding that is a breach (notes aside),
// 1 when there is one (or the component could not be checked at all: the
// library does not load, has no factory, or its factory makes no
// component), 2 for a wrong command line.
//
// The component runs where it cannot end or hold the program: in a worker,
// this program started again with kWorkerOption and the number of a pipe,
// which loads the library, runs the check and tells the program through the
// pipe what the check is doing and what it found. When the component ends
// the worker's process (a crash), the program tells the step and the
// function of the component it was in; when a function of the component
// does not return, the check returns without it and the worker ends. The
// worker links the engine library, and so does the component's library:
// both use the one engine of the worker's process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine_api.h"
#include "platform/console.h"
#include "platform/entry.h"
#include "platform/library_loader.h"
#include "platform/text.h"
#include "platform/worker_process.h"

#ifndef PA_PROJECT_VERSION
#error PA_PROJECT_VERSION names the release
#endif

namespace {

constexpr uint32_t kDefaultBoundMs = 2000;
// Followed by the pipe's number: this program as its own worker.
constexpr const char* kWorkerOption = "--worker-pipe";
// How long the worker may take to load the library and make the component,
// and how long past the check's own end (its bound and margin) it may take
// to tell what it found and end.
constexpr auto kSetUpLimit = std::chrono::seconds(30);
constexpr auto kEndLimit = std::chrono::seconds(10);

// The sentence of the contract that a crash breaks.
constexpr const char* kReturnsToTheEngine =
    "A function of the component returns to the engine, and no thread of the component ends the process.";

constexpr const char* kUsage =
    "usage: component-check [--json] [--bound MS] [--argument TEXT] LIBRARY\n"
    "       component-check --help | --version\n"
    "Loads the component that LIBRARY's " ENGINE_COMPONENT_FACTORY_NAME
    " makes, drives it through the contract\n"
    "of docs/writing-a-component.md as the engine uses it, and prints where it breaks it.\n"
    "  --json           one JSON object instead of text\n"
    "  --bound MS       the longest the check waits for the component, in all (default 2000,\n"
    "                   at least 100)\n"
    "  --argument TEXT  handed to the factory (which component a library makes, say)\n"
    "Exit status: 0 no finding (notes aside), 1 findings (or nothing could be checked),\n"
    "2 a wrong command line.\n";

struct Options {
  bool json = false;
  uint32_t boundMs = kDefaultBoundMs;
  bool hasArgument = false;
  std::string argument;
  std::string library;
  // Set in the worker only.
  bool worker = false;
  std::string pipe;
};

struct Finding {
  std::string code;
  std::string text;
  std::string operation;
  std::string contract;
  bool note = false;
};

// Empty when the command line is well formed; "help" and "version" when it
// asks for those.
std::string Parse(const std::vector<std::string>& args, Options& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return "help";
    if (arg == "--version") return "version";
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--bound" || arg == "--argument" || arg == kWorkerOption) {
      if (i + 1 >= args.size()) return arg + " needs a value";
      const std::string& value = args[++i];
      if (arg == "--argument") {
        options.hasArgument = true;
        options.argument = value;
        continue;
      }
      if (arg == kWorkerOption) {
        options.worker = true;
        options.pipe = value;
        continue;
      }
      uint64_t bound = 0;
      for (char c : value) {
        if (c < '0' || c > '9' || bound > UINT32_MAX) return "--bound takes milliseconds, a decimal number";
        bound = bound * 10 + static_cast<uint64_t>(c - '0');
      }
      if (value.empty() || bound > UINT32_MAX) return "--bound takes milliseconds, a decimal number";
      if (bound < ENGINE_CHECK_MIN_BOUND_MS)
        return "--bound must be " + std::to_string(ENGINE_CHECK_MIN_BOUND_MS) + " ms or more";
      options.boundMs = static_cast<uint32_t>(bound);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option " + arg;
    } else if (options.library.empty()) {
      options.library = arg;
    } else {
      return "one LIBRARY only";
    }
  }
  if (options.library.empty()) return "no LIBRARY given";
  return {};
}

// --- The records of the worker's pipe ---------------------------------------
// One record a line, its fields apart by tabs; a field's backslash, tab,
// line feed and carriage return written as \\, \t, \n and \r.
//   step     TEXT                          the worker or the check begins it
//   checking                               the check starts
//   finding  CODE OPERATION TEXT CONTRACT NOTE(0|1)
//   problem  TEXT                          nothing could be checked
//   done     ANSWER                        the check returned
//   crash    WHAT FUNCTION STEP            the process ends by a crash
//   call     THREAD FUNCTION               the engine calls the component
//   return   THREAD                        and the call returns
// (A process that ends without a crash record - _Exit, ExitProcess - ends
// inside the calls that have not returned.)

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// --- The worker ---------------------------------------------------------------

platform::WorkerPipe workerPipe;
std::mutex workerWrites;

void WriteRecord(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + Escaped(fields[i]);
  line += '\n';
  std::lock_guard lock(workerWrites);
  workerPipe.Write(line.data(), line.size());
}

// What a crash report reads: the step (escaped, in whichever of the two
// buffers is whole) and the calls of the component on each thread.
constexpr size_t kTextRoom = 480;
char stepTexts[2][kTextRoom];
std::atomic<int> stepShown{-1};
constexpr int kCallDepth = 8;
struct Calls {
  int depth = 0;
  char texts[kCallDepth][kTextRoom];
};
thread_local Calls calls;
// A number for each thread that calls the component, in the pipe's records.
std::atomic<int> lastThread{0};
thread_local int threadNumber = 0;
std::string ThreadNumber() {
  if (threadNumber == 0) threadNumber = ++lastThread;
  return std::to_string(threadNumber);
}

void CopyBounded(char* to, const std::string& text) {
  const size_t length = std::min(text.size(), kTextRoom - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), to);
  to[length] = '\0';
}

void SetStep(const std::string& label) {
  const int next = stepShown.load() == 0 ? 1 : 0;
  CopyBounded(stepTexts[next], Escaped(label));
  stepShown.store(next);
  WriteRecord({"step", label});
}

void Progress(int32_t what, const char* text, uintptr_t) {
  switch (what) {
    case ENGINE_CHECK_PROGRESS_STEP:
      SetStep(text);
      break;
    case ENGINE_CHECK_PROGRESS_CALL:
      platform::ReadyForCrashOnThisThread();
      if (calls.depth < kCallDepth) CopyBounded(calls.texts[calls.depth], Escaped(text));
      ++calls.depth;
      WriteRecord({"call", ThreadNumber(), text});
      break;
    case ENGINE_CHECK_PROGRESS_RETURN:
      if (calls.depth > 0) --calls.depth;
      WriteRecord({"return", ThreadNumber()});
      break;
    default:
      break;
  }
}

// On the crashing thread, as a signal handler: writing only.
void ReportCrash(const char* what) {
  static char record[3 * kTextRoom + 64];
  size_t used = 0;
  const auto append = [&](const char* text) {
    while (*text && used < sizeof record - 2) record[used++] = *text++;
  };
  append("crash\t");
  append(what);
  append("\t");
  if (calls.depth > 0 && calls.depth <= kCallDepth) append(calls.texts[calls.depth - 1]);
  append("\t");
  const int shown = stepShown.load();
  if (shown >= 0) append(stepTexts[shown]);
  record[used++] = '\n';
  workerPipe.Write(record, used);
}

void Report(const EngineApiCheckFinding* finding, uintptr_t) {
  WriteRecord({"finding", finding->code, finding->operation, finding->text, finding->contract,
               finding->note ? "1" : "0"});
}

// Loads the library, makes its component and checks it, telling the
// program through the pipe; ends the process at once when done, so that a
// thread that the check left inside the component holds nothing.
int RunWorker(const Options& options) {
  if (!workerPipe.Open(options.pipe)) return 2;
  platform::OnCrash(&ReportCrash);
  // The worker itself ends without the handlers at exit: a call of exit is
  // the component's, ending the process under the check.
  std::atexit([] { ReportCrash("a call of exit"); });
  const auto problem = [](const std::string& text) {
    WriteRecord({"problem", text});
    platform::EndProcessNow(1);
  };
  if (!ENGINE_API_VERSION_COMPATIBLE(EngineApiGetVersion()))
    problem("the engine library speaks interface " + std::to_string(EngineApiGetVersion()) +
            "; this program needs " + std::to_string(ENGINE_API_VERSION) + " or later");
  SetStep("loading the library");
  platform::LoadedLibrary library;
  std::string error;
  if (!library.Load(platform::FromUtf8(options.library), &error)) problem("the library does not load: " + error);
  const auto factory = library.Find<EngineApiComponentFactory>(ENGINE_COMPONENT_FACTORY_NAME);
  if (!factory) problem(std::string("the library exports no ") + ENGINE_COMPONENT_FACTORY_NAME);
  SetStep(std::string("making the component (the library's ") + ENGINE_COMPONENT_FACTORY_NAME + ")");
  void (*destroy)(EngineApiComponent*) = nullptr;
  EngineApiComponent* component = factory(options.hasArgument ? options.argument.c_str() : nullptr, &destroy);
  if (!component) problem("its factory made no component");
  WriteRecord({"checking"});
  const int32_t answer = EngineComponentCheckWithProgress(component, &Report, &Progress, 0, options.boundMs);
  // In a worker of its own, with a bound the command line took, the engine
  // refuses only a handle that is no live component.
  if (answer == ENGINE_RESULT_FAILURE)
    problem("its factory answered no live component (a value that EngineComponentCreate did not answer, or a "
            "handle destroyed already)");
  if (answer < 0) problem("the engine could not check the component (" + std::to_string(answer) + ")");
  WriteRecord({"done", std::to_string(answer)});
  platform::EndProcessNow(0);
}

// --- The program ----------------------------------------------------------------

// What the worker told, and how it ended.
struct Outcome {
  std::string problem;
  std::vector<Finding> findings;
  std::string step;
  bool checking = false;
  bool done = false;
  bool crashed = false;
  std::string crashWhat;
  std::string crashFunction;
  std::string crashStep;
  // The calls of the component that have not returned, by thread.
  std::map<std::string, std::vector<std::string>> calls;
};

void Take(const std::string& line, Outcome& outcome) {
  const std::vector<std::string> fields = Fields(line);
  const std::string& kind = fields[0];
  if (kind == "step" && fields.size() >= 2) {
    outcome.step = fields[1];
  } else if (kind == "checking") {
    outcome.checking = true;
  } else if (kind == "finding" && fields.size() >= 6) {
    outcome.findings.push_back(Finding{fields[1], fields[3], fields[2], fields[4], fields[5] == "1"});
  } else if (kind == "problem" && fields.size() >= 2) {
    outcome.problem = fields[1];
  } else if (kind == "done") {
    outcome.done = true;
  } else if (kind == "call" && fields.size() >= 3) {
    outcome.calls[fields[1]].push_back(fields[2]);
  } else if (kind == "return" && fields.size() >= 2) {
    auto found = outcome.calls.find(fields[1]);
    if (found != outcome.calls.end() && !found->second.empty()) found->second.pop_back();
  } else if (kind == "crash" && fields.size() >= 4) {
    outcome.crashed = true;
    outcome.crashWhat = fields[1];
    outcome.crashFunction = fields[2];
    outcome.crashStep = fields[3];
  }
}

// The finding for a worker that the component ended.
Finding CrashFinding(const Outcome& outcome, const platform::WorkerProcess::Ending& ending) {
  const std::string step = outcome.crashed ? outcome.crashStep : outcome.step;
  const std::string what = outcome.crashed ? outcome.crashWhat : ending.how;
  Finding finding;
  finding.code = ENGINE_CHECK_COMPONENT_CRASHED;
  finding.contract = kReturnsToTheEngine;
  if (!outcome.crashFunction.empty()) {
    finding.operation = outcome.crashFunction + " (" + step + ")";
    finding.text = "The check's process ended with " + what + " inside " + outcome.crashFunction +
                   ", on the thread the engine had called it on.";
  } else if (outcome.crashed) {
    finding.operation = "a thread inside no function that the engine called (" + step + ")";
    finding.text = "The check's process ended with " + what +
                   " on a thread that was inside no function of the component's that the engine had called: a "
                   "thread of the component's own.";
  } else {
    // No record of the crash (an end of the process that runs no handler):
    // the calls that had not returned are where it ended.
    std::vector<std::string> running;
    for (const auto& [thread, stack] : outcome.calls) {
      if (!stack.empty()) running.push_back(stack.back());
    }
    if (running.empty()) {
      finding.operation = "the component (" + step + ")";
      finding.text = "The check's process ended with " + what + " before the check was done.";
    } else {
      std::string list;
      for (size_t i = 0; i < running.size(); ++i)
        list += (i == 0 ? "" : i + 1 == running.size() ? " and " : ", ") + running[i];
      finding.operation = running.front() + " (" + step + ")";
      finding.text = "The check's process ended with " + what + " before the check was done, while " + list +
                     (running.size() == 1 ? " was" : " were") + " running (the " +
                     (running.size() == 1 ? "function" : "functions") +
                     " of the component that the engine had called and that had not returned).";
    }
  }
  return finding;
}

// The component of the library, checked in the worker; a problem when there
// was nothing to check.
std::string CheckLibrary(const Options& options, std::vector<Finding>& findings) {
  std::vector<std::string> words{"--bound", std::to_string(options.boundMs)};
  if (options.hasArgument) {
    words.push_back("--argument");
    words.push_back(options.argument);
  }
  words.push_back(options.library);
  platform::WorkerProcess worker;
  std::string error;
  if (!worker.Start(words, kWorkerOption, &error)) return "its worker process does not start: " + error;
  Outcome outcome;
  std::string text;
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + kSetUpLimit;
  bool checking = false;
  bool done = false;
  bool ended = false;
  for (;;) {
    ended = worker.ReadUntilEnd(text, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
      Take(text.substr(0, end), outcome);
      text.erase(0, end + 1);
    }
    if (ended) break;
    if (outcome.checking && !checking) {
      checking = true;
      deadline = Clock::now() + std::chrono::milliseconds(uint64_t{options.boundMs} + ENGINE_CHECK_MARGIN_MS) + kEndLimit;
    }
    if (outcome.done && !done) {
      done = true;
      deadline = Clock::now() + kEndLimit;
    }
    if (Clock::now() >= deadline) break;
  }
  if (!ended) worker.End();
  const platform::WorkerProcess::Ending ending = worker.Wait();
  findings = outcome.findings;
  if (outcome.done) return {};
  if (!outcome.problem.empty()) return outcome.problem;
  if (!ended) {
    return "the check did not end within its bound, its margin and " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(checking ? kEndLimit : kSetUpLimit).count()) +
           " s more (it was " + (outcome.step.empty() ? std::string("starting") : "in " + outcome.step) +
           "); its worker was ended";
  }
  findings.push_back(CrashFinding(outcome, ending));
  return {};
}

// A text as a JSON string: the texts here are UTF-8, so only the quote, the
// backslash and the control characters need escaping.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonList(const std::vector<const Finding*>& findings) {
  std::string out = "[";
  for (size_t i = 0; i < findings.size(); ++i) {
    const Finding& finding = *findings[i];
    out += std::string(i ? "," : "") + "\n    {\"code\": " + Json(finding.code) + ", \"operation\": " +
           Json(finding.operation) + ",\n     \"text\": " + Json(finding.text) + ",\n     \"contract\": " +
           Json(finding.contract) + "}";
  }
  return out + (findings.empty() ? "]" : "\n  ]");
}

std::string RenderJson(const Options& options, const std::string& problem, const std::vector<const Finding*>& breaches,
                       const std::vector<const Finding*>& notes) {
  std::string out = "{\n  \"library\": " + Json(options.library) + ",\n  \"argument\": " +
                    (options.hasArgument ? Json(options.argument) : std::string("null")) +
                    ",\n  \"boundMs\": " + std::to_string(options.boundMs) + ",\n";
  if (!problem.empty()) out += "  \"problem\": " + Json(problem) + ",\n";
  out += "  \"findings\": " + JsonList(breaches) + ",\n";
  out += "  \"notes\": " + JsonList(notes) + ",\n";
  out += "  \"count\": " + std::to_string(breaches.size()) + "\n}\n";
  return out;
}

std::string RenderText(const Options& options, const std::string& problem, const std::vector<const Finding*>& breaches,
                       const std::vector<const Finding*>& notes) {
  std::string out = "component-check: " + options.library;
  if (options.hasArgument) out += " --argument " + options.argument;
  out += ", bound " + std::to_string(options.boundMs) + " ms\n";
  if (!problem.empty()) return out + "cannot check: " + problem + "\n";
  for (const Finding* finding : breaches) {
    out += "\n" + finding->code + "\n  operation: " + finding->operation + "\n  saw:       " + finding->text + "\n";
    out += "  contract:  " + finding->contract + "\n";
  }
  for (const Finding* note : notes)
    out += "\nnote: " + note->code + "\n  operation: " + note->operation + "\n  saw:       " + note->text + "\n";
  if (breaches.empty()) {
    out += notes.empty() ? "no findings\n" : "\nno findings\n";
    return out;
  }
  out += "\n" + std::to_string(breaches.size()) + (breaches.size() == 1 ? " finding" : " findings") +
         " (the contract: docs/writing-a-component.md, docs/engine-api.md)\n";
  return out;
}

int Run(const platform::Arguments& arguments) {
  std::vector<std::string> args;
  for (const auto& argument : arguments) args.push_back(platform::ToUtf8(argument));
  Options options;
  const std::string wrong = Parse(args, options);
  if (wrong == "help") {
    platform::WriteConsoleText(platform::ConsoleStream::kOutput, kUsage);
    return 0;
  }
  if (wrong == "version") {
    platform::WriteConsoleText(platform::ConsoleStream::kOutput, "component-check " PA_PROJECT_VERSION "\n");
    return 0;
  }
  if (!wrong.empty()) {
    platform::WriteConsoleText(platform::ConsoleStream::kError, "component-check: " + wrong + "\n" + kUsage);
    return 2;
  }
  if (options.worker) return RunWorker(options);
  std::vector<Finding> findings;
  const std::string problem = CheckLibrary(options, findings);
  std::vector<const Finding*> breaches;
  std::vector<const Finding*> notes;
  for (const Finding& finding : findings) (finding.note ? notes : breaches).push_back(&finding);
  const std::string out =
      options.json ? RenderJson(options, problem, breaches, notes) : RenderText(options, problem, breaches, notes);
  platform::WriteConsoleText(platform::ConsoleStream::kOutput, out);
  return problem.empty() && breaches.empty() ? 0 : 1;
}

}  // namespace

PLATFORM_CONSOLE_ENTRY(Run)
