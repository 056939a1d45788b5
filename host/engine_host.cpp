// engine-host: a command-line host of the engine library. It loads the
// library at run time, configures a settings object, a context and a
// SimulatedComponent from its options, and runs commands on one item:
//
//   probe          the feature probe; prints its result and what it found,
//                  and grants the item the features found (its feature mask)
//   report         prints the item's report document
//   params         prints the item's parameter document (--params-file also
//                  saves it)
//   apply FILE     applies the parameter document in FILE; prints the result
//                  code and the item's parameters afterwards
//   item           prints the item's parameters
//
// Numbers are decimal or, after 0x, hexadecimal: a leading zero is not
// octal. The output depends on the arguments alone.
//
// Everything goes through the library's exported functions and engine_api.h
// alone: the SimulatedComponent of this program's own build is offered to
// the library through the C component table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine_api.h"
#include "host/engine_entry_points.h"
#include "host/library_api.h"
#include "host/simulated_table.h"
#include "platform/entry.h"
#include "platform/library_loader.h"
#include "platform/text.h"

#ifndef ENGINE_HOST_LIBRARY
#error ENGINE_HOST_LIBRARY names the engine library loaded by default
#endif

namespace {

using Api = host::LibraryApi;

constexpr const char* kUsage =
    "usage: engine-host [options] COMMAND...\n"
    "commands (run in order, on one item):\n"
    "  probe         the feature probe; the item is granted the features found\n"
    "  report        prints the item's report document\n"
    "  params        prints the item's parameter document\n"
    "  apply FILE    applies the parameter document in FILE to the item\n"
    "  item          prints the item's parameters\n"
    "options:\n"
    "  --library PATH          the engine library (default: " ENGINE_HOST_LIBRARY ")\n"
    "  --mode TEXT             the context's mode (default Primary; Secondary, Dual)\n"
    "  --item ID               the item's identifier (default 1)\n"
    "  --variant               the item has the variant flag\n"
    "  --timeout MS            the context's request time-out\n"
    "  --selection BITS        the context's selection bits\n"
    "  --feature N             enable feature N (1 to 8) in the settings; repeatable\n"
    "  --entry TEXT            add an entry to the settings' entry list; repeatable\n"
    "  --second-text TEXT      the settings' second text\n"
    "  --third-text TEXT       the settings' third text\n"
    "  --context-text TEXT     the context's first report text (none by default)\n"
    "  --context-text2 TEXT    the context's second report text\n"
    "  --state CODE[,NAME]     the component's state code and name (default 0,Idle)\n"
    "  --offer N               the component offers feature N (1 or 2) once a request completes\n"
    "  --outcome ok|failed     what the component's requests achieve (default ok)\n"
    "  --delay MS              each component operation completes after MS milliseconds\n"
    "  --component-entry NAME=TEXT   a component entry (repeatable)\n"
    "  --fragment TEXT         the component's report fragment (raw XML)\n"
    "  --params-file FILE      params also saves the document in FILE\n"
    "numbers are decimal or 0x-prefixed hexadecimal (a leading zero is not octal)\n";

struct Options {
  std::string library = ENGINE_HOST_LIBRARY;
  std::string mode = ENGINE_MODE_PRIMARY;
  int32_t item = 1;
  bool variant = false;
  std::optional<uint32_t> timeout;
  std::optional<uint16_t> selection;
  std::vector<int32_t> features;
  std::vector<std::string> entries;
  std::optional<std::string> secondText;
  std::optional<std::string> thirdText;
  std::optional<std::string> contextText;
  std::optional<std::string> contextText2;
  int32_t stateCode = 0;
  std::string stateName = "Idle";
  std::vector<int32_t> offers;
  bool outcome = true;
  uint32_t delayMs = 0;
  std::vector<std::pair<std::string, std::string>> componentEntries;
  std::optional<std::string> fragment;
  std::optional<std::string> paramsFile;
  std::vector<std::pair<std::string, std::string>> commands;  // name, file
};

// Decimal, or hexadecimal after 0x (0X), with an optional minus sign before
// either; nothing else, and never octal.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  int base = 10;
  if (text.size() >= at + 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  if (at == text.size()) return false;
  uint64_t number = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    number = number * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (number > (uint64_t{1} << 40)) return false;
  }
  const int64_t signedNumber = negative ? -static_cast<int64_t>(number) : static_cast<int64_t>(number);
  if (signedNumber < low || signedNumber > high) return false;
  *value = signedNumber;
  return true;
}

// Returns an error message, empty when the options are good.
std::string ParseOptions(const std::vector<std::string>& args, Options& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    auto number = [&](int64_t low, int64_t high, int64_t* out) {
      std::string text;
      return value(&text) && ParseNumber(text, low, high, out);
    };
    int64_t n = 0;
    std::string text;
    if (arg == "--library") {
      if (!value(&options.library)) return "--library needs a path";
    } else if (arg == "--mode") {
      if (!value(&options.mode)) return "--mode needs a text";
    } else if (arg == "--item") {
      if (!number(INT32_MIN, INT32_MAX, &n)) return "--item needs a 32-bit number";
      options.item = static_cast<int32_t>(n);
    } else if (arg == "--variant") {
      options.variant = true;
    } else if (arg == "--timeout") {
      if (!number(0, UINT32_MAX, &n)) return "--timeout needs milliseconds";
      options.timeout = static_cast<uint32_t>(n);
    } else if (arg == "--selection") {
      if (!number(0, UINT16_MAX, &n)) return "--selection needs a 16-bit number";
      options.selection = static_cast<uint16_t>(n);
    } else if (arg == "--feature") {
      if (!number(1, 8, &n)) return "--feature needs a number from 1 to 8";
      options.features.push_back(static_cast<int32_t>(n));
    } else if (arg == "--entry") {
      if (!value(&text)) return "--entry needs a text";
      options.entries.push_back(text);
    } else if (arg == "--second-text") {
      if (!value(&text)) return "--second-text needs a text";
      options.secondText = text;
    } else if (arg == "--third-text") {
      if (!value(&text)) return "--third-text needs a text";
      options.thirdText = text;
    } else if (arg == "--context-text") {
      if (!value(&text)) return "--context-text needs a text";
      options.contextText = text;
    } else if (arg == "--context-text2") {
      if (!value(&text)) return "--context-text2 needs a text";
      options.contextText2 = text;
    } else if (arg == "--state") {
      if (!value(&text)) return "--state needs CODE[,NAME]";
      size_t comma = text.find(',');
      if (!ParseNumber(text.substr(0, comma), INT32_MIN, INT32_MAX, &n)) return "--state needs a number first";
      options.stateCode = static_cast<int32_t>(n);
      if (comma != std::string::npos) options.stateName = text.substr(comma + 1);
    } else if (arg == "--offer") {
      if (!number(1, 2, &n)) return "--offer needs 1 or 2";
      options.offers.push_back(static_cast<int32_t>(n));
    } else if (arg == "--outcome") {
      if (!value(&text) || (text != "ok" && text != "failed")) return "--outcome needs ok or failed";
      options.outcome = text == "ok";
    } else if (arg == "--delay") {
      if (!number(0, 600000, &n)) return "--delay needs milliseconds";
      options.delayMs = static_cast<uint32_t>(n);
    } else if (arg == "--component-entry") {
      if (!value(&text) || text.find('=') == std::string::npos) return "--component-entry needs NAME=TEXT";
      options.componentEntries.emplace_back(text.substr(0, text.find('=')), text.substr(text.find('=') + 1));
    } else if (arg == "--fragment") {
      if (!value(&text)) return "--fragment needs a text";
      options.fragment = text;
    } else if (arg == "--params-file") {
      if (!value(&text)) return "--params-file needs a file";
      options.paramsFile = text;
    } else if (arg == "probe" || arg == "report" || arg == "params" || arg == "item") {
      options.commands.emplace_back(arg, std::string());
    } else if (arg == "apply") {
      if (!value(&text)) return "apply needs a file";
      options.commands.emplace_back(arg, text);
    } else if (arg == "--help" || arg == "-h") {
      return "help";
    } else {
      return "unknown argument: " + arg;
    }
  }
  if (options.commands.empty()) return "no command given";
  return std::string();
}

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(platform::FromUtf8(utf8)); }

bool ReadFile(const std::string& name, std::string* content) {
  std::ifstream in(PathOf(name), std::ios::binary);
  if (!in) return false;
  content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteFile(const std::string& name, const std::string& content) {
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
  return text;
}

// How the probe's requests ended, in words.
std::string RequestEnds(uint32_t ends) {
  const std::pair<uint32_t, const char*> names[] = {{ENGINE_REQUEST_COMPLETED, "completed"},
                                                    {ENGINE_REQUEST_TIMED_OUT, "timed out"},
                                                    {ENGINE_REQUEST_ABORTED, "aborted"},
                                                    {ENGINE_REQUEST_FAILED, "failed"}};
  std::string text;
  for (const auto& [bit, name] : names) {
    if (ends & bit) text += (text.empty() ? "" : ", ") + std::string(name);
  }
  return text.empty() ? "none" : text;
}

void PrintItem(const Api& api, EngineApiContext* context, int32_t item) {
  char mode[256];
  api.EngineContextGetItemMode(context, item, mode, sizeof mode);
  std::printf("item %d: mode %s, selection %s, timeout %u ms, level %s, feature mask %s, numbers %u and %u\n",
              static_cast<int>(item), mode, Hex(api.EngineContextGetItemSelectionBits(context, item)).c_str(),
              static_cast<unsigned>(api.EngineContextGetItemTimeout(context, item)),
              Hex(api.EngineContextGetItemLevel(context, item)).c_str(),
              Hex(api.EngineContextGetItemFeatureMask(context, item)).c_str(),
              static_cast<unsigned>(api.EngineContextGetItemFurtherNumber1(context, item)),
              static_cast<unsigned>(api.EngineContextGetItemFurtherNumber2(context, item)));
}

host::SimulatedSetup ComponentSetup(const Options& options) {
  host::SimulatedSetup setup;
  setup.stateCode = options.stateCode;
  setup.stateName = options.stateName;
  setup.succeeded = options.outcome;
  setup.delayMs = options.delayMs;
  const char* const requests[] = {ENGINE_REQUEST_CALIBRATE, ENGINE_REQUEST_DISCOVER, ENGINE_REQUEST_PROBE,
                                  ENGINE_REQUEST_INSPECT, ENGINE_REQUEST_QUERY};
  for (int32_t offer : options.offers) {
    const char* entry = offer == 1 ? ENGINE_ENTRY_COPY_OFFER : ENGINE_ENTRY_SCAN_OFFER;
    for (const char* request : requests) setup.completionEntries.push_back({request, entry, "offered"});
  }
  for (const auto& [name, text] : options.componentEntries) setup.entries.push_back({name, text});
  setup.fragment = options.fragment;
  return setup;
}

int Run(const platform::Arguments& arguments) {
  std::vector<std::string> args;
  for (const auto& argument : arguments) args.push_back(platform::ToUtf8(argument));
  Options options;
  std::string problem = ParseOptions(args, options);
  if (!problem.empty()) {
    if (problem != "help") std::fprintf(stderr, "engine-host: %s\n", problem.c_str());
    std::fputs(kUsage, problem == "help" ? stdout : stderr);
    return problem == "help" ? 0 : 2;
  }

  platform::LoadedLibrary library;
  std::string error;
  if (!library.Load(platform::FromUtf8(options.library), &error)) {
    std::fprintf(stderr, "engine-host: cannot load %s: %s\n", options.library.c_str(), error.c_str());
    return 1;
  }
  // The version first: a library older than this host's header may lack
  // functions that the header declares, and that is the answer to give.
  auto getVersion = library.Find<decltype(&::EngineApiGetVersion)>("EngineApiGetVersion");
  if (!getVersion) {
    std::fprintf(stderr, "engine-host: %s does not export EngineApiGetVersion\n", options.library.c_str());
    return 1;
  }
  if (!ENGINE_API_VERSION_COMPATIBLE(getVersion())) {
    std::fprintf(stderr, "engine-host: the library speaks interface %u; this host needs %u or later\n",
                 static_cast<unsigned>(getVersion()), static_cast<unsigned>(ENGINE_API_VERSION));
    return 1;
  }
  Api api;
  const std::vector<std::string> missing = host::FindLibraryApi(library, api);
  for (const std::string& name : missing)
    std::fprintf(stderr, "engine-host: %s does not export %s\n", options.library.c_str(), name.c_str());
  if (!missing.empty()) return 1;

  const host::EngineEntryPoints entryPoints = host::EntryPointsOf(api);
  host::SimulatedTableComponent component(ComponentSetup(options), entryPoints);
  if (!component.Get()) {
    std::fprintf(stderr, "engine-host: the library refused the component's table\n");
    return 1;
  }

  EngineApiSettings* settings = api.EngineSettingsCreate();
  if (!settings) {
    std::fprintf(stderr, "engine-host: no settings object\n");
    return 1;
  }
  for (int32_t feature : options.features) api.EngineSettingsSetFeature(settings, feature, 1);
  for (const std::string& entry : options.entries) api.EngineSettingsAddEntry(settings, entry.c_str());
  if (options.secondText) api.EngineSettingsSetSecondText(settings, options.secondText->c_str());
  if (options.thirdText) api.EngineSettingsSetThirdText(settings, options.thirdText->c_str());

  EngineApiContext* context = api.EngineContextCreate(1, settings, nullptr, options.mode.c_str());
  if (!context) {
    api.EngineSettingsDestroy(settings);
    std::fprintf(stderr, "engine-host: no context\n");
    return 1;
  }
  api.EngineContextSetComponent(context, component.Get());
  if (options.timeout) api.EngineContextSetRequestTimeout(context, *options.timeout);
  if (options.selection) api.EngineContextSetSelectionBits(context, *options.selection);
  api.EngineContextSetReportContextText(context, options.contextText ? options.contextText->c_str() : nullptr);
  if (options.contextText2) api.EngineContextSetReportContextText2(context, options.contextText2->c_str());
  api.EngineContextAddItem(context, options.item, options.variant ? 1 : 0);

  int status = 0;
  for (const auto& [command, file] : options.commands) {
    if (command == "probe") {
      int32_t found = api.EngineContextProbeFeatures(context, options.item);
      api.EngineContextAddItemFeatureBits(context, options.item, api.EngineContextGetFeatureMask(context));
      std::string features;
      for (int32_t number = 1; number <= 7; ++number) {
        if (api.EngineSettingsIsFeature(settings, number)) features += (features.empty() ? "" : ",") + std::to_string(number);
      }
      std::printf("probe: result %d, features enabled [%s], feature mask %s, last error %u, requests %s\n", found,
                  features.c_str(), Hex(api.EngineContextGetFeatureMask(context)).c_str(),
                  static_cast<unsigned>(api.EngineContextGetLastError(context)),
                  RequestEnds(api.EngineContextGetRequestEnds(context)).c_str());
    } else if (command == "report") {
      char* report = nullptr;
      int32_t built = api.EngineContextBuildReportDocument(context, options.item, &report);
      if (report) std::fputs(report, stdout);
      std::printf("report: result %d, %zu bytes\n", built, report ? std::strlen(report) : size_t{0});
      api.EngineContextReleaseItemBuffer(context, options.item, &report);
    } else if (command == "item") {
      PrintItem(api, context, options.item);
    } else if (command == "params") {
      char* document = nullptr;
      int32_t result = api.EngineContextWriteParameterDocument(context, options.item, &document);
      if (document) {
        std::fputs(document, stdout);
        if (options.paramsFile && !WriteFile(*options.paramsFile, document)) {
          std::fprintf(stderr, "engine-host: cannot write %s\n", options.paramsFile->c_str());
          status = 1;
        }
      }
      std::printf("params: result %d\n", static_cast<int>(result));
      api.EngineContextReleaseItemBuffer(context, options.item, &document);
    } else {
      std::string text;
      if (!ReadFile(file, &text)) {
        std::fprintf(stderr, "engine-host: cannot read %s\n", file.c_str());
        status = 1;
        continue;
      }
      int32_t result = api.EngineContextApplyParameterDocument(context, options.item, text.c_str());
      std::printf("apply %s: result %d\n", file.c_str(), static_cast<int>(result));
      PrintItem(api, context, options.item);
    }
    std::fflush(stdout);
  }

  api.EngineContextDestroy(context);
  api.EngineSettingsDestroy(settings);
  return status;
}

}  // namespace

int main(int argc, char** argv) { return Run(platform::ProgramArguments(argc, argv)); }
