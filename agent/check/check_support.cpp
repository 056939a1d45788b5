#include "agent/check/check_support.h"

#include "agent/cmdline/agent_command_line.h"
#include "agent/common/unique_resource.h"
#include "agent/launch/printer_tool_launcher.h"
#include "platform/entry.h"
#include "platform/text.h"
#include "platform/win32.h"

#include <map>

namespace check {

namespace {

struct FindTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle search) { FindClose(search); }
};
using FindSearch = UniqueResource<FindTraits>;

std::string LineNote(int line) { return "line " + std::to_string(line); }

}  // namespace

std::string U8(platform::WideView text) { return platform::ToUtf8(text); }

std::string Quoted(const WideString& text) { return "'" + U8(text) + "'"; }

Place FilePlace(const WideString& path, platform::WideView section, platform::WideView key, int line) {
  Place place;
  place.file = U8(path);
  place.section = U8(section);
  place.key = U8(key);
  place.line = line;
  return place;
}

DWORD FileProblem(const WideString& path) {
  if (path.IsEmpty()) return ERROR_FILE_NOT_FOUND;
  WIN32_FIND_DATAW found;
  FindSearch search(FindFirstFileW(path.CStr(), &found));
  if (!search) {
    DWORD error = GetLastError();
    return error ? error : ERROR_FILE_NOT_FOUND;
  }
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_DIRECTORY : 0;
}

std::vector<std::string> SplitArguments(const WideString& commandLine) {
  std::vector<std::string> arguments;
  for (const auto& argument : platform::SplitCommandLine(commandLine.CStr())) arguments.push_back(U8(argument));
  return arguments;
}

std::string AgentCommand(const WideString& parameter) {
  bool needsQuotes = parameter.IsEmpty() || parameter.Find(TEXT(' ')) != WideString::kNotFound ||
                     parameter.Find(TEXT('\t')) != WideString::kNotFound ||
                     parameter.Find(TEXT('"')) != WideString::kNotFound;
  if (!needsQuotes) return "agent " + U8(parameter);
  return "agent \"" + U8(EscapeCommandLineValue(parameter, true)) + "\"";
}

AgentParameter TakeAgentParameter(CheckReport& report, const WCHAR* option, const WideString& first,
                                  const WideString* second, const char* firstName, const char* secondName) {
  WideString parameter = WideString(option) + TEXT(":") + first;
  if (second) parameter += WideString(TEXT(",")) + *second;
  report.agentCommand = AgentCommand(WideString(TEXT("/")) + parameter);
  AgentCommandLine commandLine;
  commandLine.ParseParam(parameter.CStr(), true, true);
  AgentParameter values{commandLine.GetTarget(), second ? commandLine.GetSecondValue() : WideString()};
  if (values.target == first && (!second || values.secondValue == *second)) return values;
  std::string text = second ? "the agent splits its value at the first comma and removes blanks at the ends"
                            : "the agent removes blanks at the ends of its value";
  text += ", so it reads the " + std::string(firstName) + " " + Quoted(values.target);
  if (second) text += " and the " + std::string(secondName) + " " + Quoted(values.secondValue);
  report.Warn("agent-reads-otherwise", {}, text);
  return values;
}

void WarnAboutFile(CheckReport& report, const WideString& path, const ScannedFile& scanned, FileRole role) {
  if (!scanned.read) return;
  if (scanned.firstNonAsciiLine > 0)
    report.Warn("encoding-no-mark", FilePlace(path, {}, {}, scanned.firstNonAsciiLine),
                "the file holds text beyond ASCII (from this line on) but no byte-order mark, so the platform reads it "
                "in the machine's ANSI code page; save it as "
                "UTF-8 or UTF-16LE with a byte-order mark");

  // Sections by name, letter case ignored, in file order.
  std::map<std::string, const ScannedSection*> first;
  for (const ScannedSection& section : scanned.sections) {
    std::string name = U8(WideString(platform::WideView(section.name)).Lowered());
    auto [at, inserted] = first.emplace(name, &section);
    if (!inserted) {
      std::string text =
          "the section comes again (first on " + LineNote(at->second->line) + "): nothing of this one is read";
      if (role != FileRole::kDataFile)
        text += ", and a section command run builds the first one's command once more for it";
      report.Warn("section-repeated", FilePlace(path, section.name, {}, section.line), text);
      continue;
    }
    std::map<std::string, const ScannedKey*> keys;
    for (const ScannedKey& key : section.keys) {
      auto [keyAt, keyNew] = keys.emplace(U8(WideString(platform::WideView(key.name)).Lowered()), &key);
      if (!keyNew)
        report.Warn("key-repeated", FilePlace(path, section.name, key.name, key.line),
                    "the key appears again on " + LineNote(key.line) + " (first on " + LineNote(keyAt->second->line) +
                        "); only the first is read");
    }
  }

  for (const auto& [line, kind] : scanned.ignored) {
    std::string why;
    switch (kind) {
      case IgnoredLine::kUnclosedHeader:
        why = "a section header without its closing ]";
        break;
      case IgnoredLine::kNoEquals:
        why = "neither a section header, a key=value line nor a comment";
        break;
      case IgnoredLine::kBeforeFirstSection:
        why = "a key before the first section header";
        break;
    }
    report.Warn("line-ignored", FilePlace(path, {}, {}, line),
                LineNote(line) + " is " + why + ": the platform ignores it");
  }
}

void WarnAboutValue(CheckReport& report, const WideString& path, const ScannedFile& scanned, platform::WideView section,
                    platform::WideView key) {
  const ScannedKey* found = scanned.Find(section, key);
  if (!found) return;
  if (found->rawValue.find(TEXT(" ;")) != platform::WideText::npos)
    report.Warn("value-comment", FilePlace(path, section, key, found->line),
                "the value holds ' ;': there are no comments at the end of a line, so everything after it is part "
                "of the value");
}

}  // namespace check
