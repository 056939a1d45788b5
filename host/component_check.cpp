// component-check: a component author's check. It loads a component from a
// library that exports the factory of engine_api.h (CreateEngineComponent),
// runs EngineComponentCheck on it and prints each finding: what the check
// saw, the operation, and the sentence of the contract it breaks.
//
//   component-check [--json] [--bound MS] [--argument TEXT] LIBRARY
//
// Exit status: 0 when there is no finding, 1 when there is one (or the
// component could not be checked at all: the library does not load, has no
// factory, or its factory makes no component), 2 for a wrong command line.
// The program links the engine library, and so does the component's
// library: both use the one engine of the process.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_api.h"
#include "platform/console.h"
#include "platform/entry.h"
#include "platform/library_loader.h"
#include "platform/text.h"

#ifndef PA_PROJECT_VERSION
#error PA_PROJECT_VERSION names the release
#endif

namespace {

constexpr uint32_t kDefaultBoundMs = 2000;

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
    "Exit status: 0 no finding, 1 findings (or nothing could be checked), 2 a wrong command line.\n";

struct Options {
  bool json = false;
  uint32_t boundMs = kDefaultBoundMs;
  bool hasArgument = false;
  std::string argument;
  std::string library;
};

struct Finding {
  std::string code;
  std::string text;
  std::string operation;
  std::string contract;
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
    } else if (arg == "--bound" || arg == "--argument") {
      if (i + 1 >= args.size()) return arg + " needs a value";
      const std::string& value = args[++i];
      if (arg == "--argument") {
        options.hasArgument = true;
        options.argument = value;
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

void Collect(const EngineApiCheckFinding* finding, uintptr_t userData) {
  reinterpret_cast<std::vector<Finding>*>(userData)->push_back(
      Finding{finding->code, finding->text, finding->operation, finding->contract});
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

std::string RenderJson(const Options& options, const std::string& problem, const std::vector<Finding>& findings) {
  std::string out = "{\n  \"library\": " + Json(options.library) + ",\n  \"argument\": " +
                    (options.hasArgument ? Json(options.argument) : std::string("null")) +
                    ",\n  \"boundMs\": " + std::to_string(options.boundMs) + ",\n";
  if (!problem.empty()) out += "  \"problem\": " + Json(problem) + ",\n";
  out += "  \"findings\": [";
  for (size_t i = 0; i < findings.size(); ++i) {
    const Finding& finding = findings[i];
    out += std::string(i ? "," : "") + "\n    {\"code\": " + Json(finding.code) + ", \"operation\": " +
           Json(finding.operation) + ",\n     \"text\": " + Json(finding.text) + ",\n     \"contract\": " +
           Json(finding.contract) + "}";
  }
  out += findings.empty() ? "],\n" : "\n  ],\n";
  out += "  \"count\": " + std::to_string(findings.size()) + "\n}\n";
  return out;
}

std::string RenderText(const Options& options, const std::string& problem, const std::vector<Finding>& findings) {
  std::string out = "component-check: " + options.library;
  if (options.hasArgument) out += " --argument " + options.argument;
  out += ", bound " + std::to_string(options.boundMs) + " ms\n";
  if (!problem.empty()) return out + "cannot check: " + problem + "\n";
  for (const Finding& finding : findings) {
    out += "\n" + finding.code + "\n  operation: " + finding.operation + "\n  saw:       " + finding.text + "\n";
    if (!finding.contract.empty()) out += "  contract:  " + finding.contract + "\n";
  }
  if (findings.empty()) return out + "no findings\n";
  out += "\n" + std::to_string(findings.size()) + (findings.size() == 1 ? " finding" : " findings") +
         " (the contract: docs/writing-a-component.md, docs/engine-api.md)\n";
  return out;
}

// The component of the library, checked; a problem when there was nothing
// to check.
std::string CheckLibrary(const Options& options, std::vector<Finding>& findings) {
  if (!ENGINE_API_VERSION_COMPATIBLE(EngineApiGetVersion()))
    return "the engine library speaks interface " + std::to_string(EngineApiGetVersion()) + "; this program needs " +
           std::to_string(ENGINE_API_VERSION) + " or later";
  platform::LoadedLibrary library;
  std::string error;
  if (!library.Load(platform::FromUtf8(options.library), &error)) return "the library does not load: " + error;
  const auto factory = library.Find<EngineApiComponentFactory>(ENGINE_COMPONENT_FACTORY_NAME);
  if (!factory) return std::string("the library exports no ") + ENGINE_COMPONENT_FACTORY_NAME;
  void (*destroy)(EngineApiComponent*) = nullptr;
  EngineApiComponent* component = factory(options.hasArgument ? options.argument.c_str() : nullptr, &destroy);
  if (!component) return "its factory made no component";
  const int32_t answer =
      EngineComponentCheck(component, &Collect, reinterpret_cast<uintptr_t>(&findings), options.boundMs);
  if (destroy) destroy(component);
  if (answer < 0) return "the engine could not check the component (" + std::to_string(answer) + ")";
  return {};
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
  std::vector<Finding> findings;
  const std::string problem = CheckLibrary(options, findings);
  const std::string out =
      options.json ? RenderJson(options, problem, findings) : RenderText(options, problem, findings);
  platform::WriteConsoleText(platform::ConsoleStream::kOutput, out);
  return problem.empty() && findings.empty() ? 0 : 1;
}

}  // namespace

PLATFORM_CONSOLE_ENTRY(Run)
