#include "agent/check/report_output.h"

#include "agent/check/shown_text.h"

#include <algorithm>
#include <cstdio>

namespace check {

namespace {

// Every text of the plain report goes through the one escaping: a key
// stored as REG_DWORD 1 shows as <U+0001>, a zero-width space as <U+200B>.
std::string Shown(const std::string& text) { return ShownText(text); }

std::string Describe(const Place& place) {
  std::string text;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ' ';
    text += part;
  };
  if (!place.printer.empty()) add("printer '" + place.printer + "'");
  add(place.file);
  if (!place.section.empty()) add("[" + place.section + "]");
  add(place.key);
  if (place.line > 0) add("(line " + std::to_string(place.line) + ")");
  return text;
}

// FILE [Section] Key (line 3) = 'value': rule; what to do
std::string FindingLine(const Finding& finding) {
  std::string where = Describe(finding.place);
  // A printer's own name is said once, as its place.
  bool valueIsPlace = finding.place.file.empty() && finding.place.key.empty() && finding.value == finding.place.printer;
  if (finding.hasValue && !valueIsPlace)
    where += where.empty() ? "'" + finding.value + "'" : " = '" + finding.value + "'";
  std::string line = where.empty() ? finding.text : where + ": " + finding.text;
  if (!finding.fix.empty()) line += "; " + finding.fix;
  return Shown(line);
}

std::string Outcome(const CheckReport& report) {
  if (report.form == Form::kLaunch)
    return report.ExitCode() == 0 ? "the agent would start the tool" : "the agent would not start the tool";
  int count = report.CommandsHandedOn();
  if (count == 0) return "the agent would hand on no command";
  return "the agent would hand on " + std::to_string(count) + (count == 1 ? " command" : " commands");
}

const char* FormName(Form form) {
  switch (form) {
    case Form::kLaunch:
      return "launch";
    case Form::kPrinterCommands:
      return "printer";
    case Form::kModuleCommands:
      return "file";
  }
  return "";
}

class JsonWriter {
 public:
  std::string Take() { return std::move(out); }

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(const std::string& name) {
    Separate();
    out += JsonString(name) + ": ";
    afterKey = true;
  }
  void String(const std::string& text) { Scalar(JsonString(text)); }
  void Number(long long value) { Scalar(std::to_string(value)); }
  void Bool(bool value) { Scalar(value ? "true" : "false"); }
  void Null() { Scalar("null"); }

  void Member(const std::string& name, const std::string& text) {
    Key(name);
    String(text);
  }
  void Member(const std::string& name, long long value) {
    Key(name);
    Number(value);
  }

 private:
  void Separate() {
    if (afterKey) {
      afterKey = false;
      return;
    }
    if (!first.empty()) {
      if (!first.back()) out += ',';
      first.back() = false;
      out += '\n';
      out.append(first.size() * 2, ' ');
    }
  }
  void Open(char bracket) {
    Separate();
    out += bracket;
    first.push_back(true);
  }
  void Close(char bracket) {
    bool empty = first.back();
    first.pop_back();
    if (!empty) {
      out += '\n';
      out.append(first.size() * 2, ' ');
    }
    out += bracket;
  }
  void Scalar(const std::string& text) {
    Separate();
    out += text;
  }

  std::string out;
  std::vector<bool> first;  // per open bracket: nothing written in it yet
  bool afterKey = false;
};

void WriteFinding(JsonWriter& json, const Finding& finding) {
  json.BeginObject();
  json.Member("code", finding.code);
  json.Member("file", finding.place.file);
  json.Member("section", finding.place.section);
  json.Member("key", finding.place.key);
  json.Member("line", finding.place.line);
  json.Member("printer", finding.place.printer);
  json.Key("value");
  if (finding.hasValue) json.String(finding.value);
  else json.Null();
  json.Member("text", finding.text);
  json.Member("fix", finding.fix);
  if (!finding.call.empty()) {
    json.Member("call", finding.call);
    json.Member("error", finding.error);
  }
  json.EndObject();
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  ForEachCodePoint(text, [&](char32_t point, std::string_view bytes) {
    switch (point) {
      case '"':
        out += "\\\"";
        return;
      case '\\':
        out += "\\\\";
        return;
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\t':
        out += "\\t";
        return;
    }
    // JSON takes DEL, the C1 controls, the separators and the invisible
    // points raw; a terminal that shows the object does not, and a person
    // reading it cannot see them.
    if (!IsShownEscaped(point)) {
      out += bytes;
      return;
    }
    // Beyond the basic plane as its surrogate pair, as JSON writes it.
    auto unit = [&](unsigned value) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", value);
      out += hex;
    };
    if (point < 0x10000) {
      unit(static_cast<unsigned>(point));
    } else {
      unit(0xD800 + ((static_cast<unsigned>(point) - 0x10000) >> 10));
      unit(0xDC00 + ((static_cast<unsigned>(point) - 0x10000) & 0x3FF));
    }
  });
  return out + "\"";
}

std::string RenderText(const CheckReport& report, const std::string& version) {
  std::string out = "agent-check " + version + ", the road of: " + Shown(report.agentCommand) + "\n\n";
  size_t width = 0;
  for (const Step& step : report.steps) width = std::max(width, step.label.size());
  for (const Step& step : report.steps) {
    for (size_t i = 0; i < step.lines.size(); ++i) {
      std::string label = i == 0 ? step.label : std::string();
      out += "  " + label + std::string(width - label.size() + 2, ' ') + Shown(step.lines[i]) + "\n";
    }
  }
  if (!report.steps.empty()) out += "\n";
  if (!report.account.lines.empty()) {
    out += "Account:\n";
    for (const std::string& line : report.account.lines) out += "  " + Shown(line) + "\n";
    out += "\n";
  }
  if (report.warnings.empty()) {
    out += "No warnings.\n";
  } else {
    out += "Warnings:\n";
    for (const Finding& warning : report.warnings) out += "  - " + FindingLine(warning) + "\n";
  }
  if (!report.problems.empty()) {
    out += "The road stops: " + FindingLine(report.problems.front()) + "\n";
    for (size_t i = 1; i < report.problems.size(); ++i) out += "  and also: " + FindingLine(report.problems[i]) + "\n";
  }
  out += "Result: " + Outcome(report) + " (exit code " + std::to_string(report.ExitCode()) + ").\n";
  return out;
}

std::string RenderJson(const CheckReport& report, const std::string& version) {
  JsonWriter json;
  json.BeginObject();
  json.Member("program", "agent-check");
  json.Member("version", version);
  json.Member("form", FormName(report.form));
  json.Member("agentCommand", report.agentCommand);
  json.Key("steps");
  json.BeginArray();
  for (const Step& step : report.steps) {
    json.BeginObject();
    json.Member("id", step.id);
    json.Member("label", step.label);
    json.Key("value");
    if (step.lines.size() == 1) {
      json.String(step.lines.front());
    } else {
      json.BeginArray();
      for (const std::string& line : step.lines) json.String(line);
      json.EndArray();
    }
    json.EndObject();
  }
  json.EndArray();
  if (report.form == Form::kLaunch) {
    if (report.commandLineKnown) {
      json.Member("commandLine", report.commandLine);
      if (!report.interpreterCommandLine.empty())
        json.Member("interpreterCommandLine", report.interpreterCommandLine);
      json.Key("arguments");
      json.BeginArray();
      for (const std::string& argument : report.arguments) json.String(argument);
      json.EndArray();
    }
  } else {
    json.Key("componentAvailable");
    json.Bool(report.componentAvailable);
    json.Key("sections");
    json.BeginArray();
    for (const SectionOutcome& outcome : report.sections) {
      json.BeginObject();
      json.Member("section", outcome.section);
      json.Member("command", outcome.command);
      json.Member("reason", outcome.reason);
      json.EndObject();
    }
    json.EndArray();
    json.Member("commandsHandedOn", report.CommandsHandedOn());
  }
  json.Key("account");
  json.BeginObject();
  json.Member("agent", "local system");
  json.Member("check", report.account.checkAccount);
  json.Key("checkIsLocalSystem");
  json.Bool(report.account.checkIsLocalSystem);
  json.Key("notes");
  json.BeginArray();
  for (const std::string& line : report.account.lines) json.String(line);
  json.EndArray();
  json.EndObject();
  json.Key("warnings");
  json.BeginArray();
  for (const Finding& warning : report.warnings) WriteFinding(json, warning);
  json.EndArray();
  json.Key("problems");
  json.BeginArray();
  for (const Finding& problem : report.problems) WriteFinding(json, problem);
  json.EndArray();
  json.Member("result", Outcome(report));
  json.Member("exitCode", report.ExitCode());
  json.EndObject();
  return json.Take() + "\n";
}

}  // namespace check
