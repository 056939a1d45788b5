#include "interpreter.h"

#include "internal.h"

#include <optional>

namespace simwin::detail {
namespace {

bool IsBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

// Where the interpreter ends a batch file's parameter: blanks, tabs,
// commas, semicolons and equal signs, outside quotes.
bool IsParameterDelimiter(char16_t unit) {
  return IsBlank(unit) || unit == u',' || unit == u';' || unit == u'=';
}

// cmd /?'s "special characters" of its /C quote rule.
bool IsQuoteRuleSpecial(char16_t unit) {
  return unit == u'&' || unit == u'<' || unit == u'>' || unit == u'(' || unit == u')' || unit == u'@' ||
         unit == u'^' || unit == u'|';
}

std::optional<std::string> VariableOf(const nlohmann::json& environment, std::u16string_view name) {
  for (const auto& [key, value] : environment.items())
    if (value.is_string() && EqualsNoCase(FromUtf8(key), name)) return value.get<std::string>();
  return std::nullopt;
}

// What follows /C, as cmd /? says it is processed: the quotes are kept when
// there are exactly two, with no special character and at least one blank
// between them and the name of an executable file there; otherwise a
// leading quote is dropped together with the last quote of the line.
std::u16string AfterSwitch(std::u16string_view line) {
  size_t at = 0;
  while (at < line.size() && !IsBlank(line[at])) ++at;  // the interpreter's own name
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at + 1 < line.size() && line[at] == u'/' && (line[at + 1] == u'c' || line[at + 1] == u'C')) {
      at += 2;
      while (at < line.size() && IsBlank(line[at])) ++at;
      break;
    }
    while (at < line.size() && !IsBlank(line[at])) ++at;  // another switch
  }
  std::u16string rest(line.substr(std::min(at, line.size())));
  size_t first = rest.find(u'"');
  size_t last = rest.rfind(u'"');
  bool keep = false;
  if (first != std::u16string::npos && last != first && rest.find(u'"', first + 1) == last) {
    std::u16string_view between = std::u16string_view(rest).substr(first + 1, last - first - 1);
    bool special = false, blank = false;
    for (char16_t unit : between) {
      special = special || IsQuoteRuleSpecial(unit);
      blank = blank || IsBlank(unit);
    }
    std::error_code error;
    auto host = MapPath(between);
    keep = !special && blank && host && std::filesystem::is_regular_file(*host, error);
  }
  if (!keep && !rest.empty() && rest.front() == u'"') {
    rest.erase(0, 1);
    size_t closing = rest.rfind(u'"');
    if (closing != std::u16string::npos) rest.erase(closing, 1);
  }
  return rest;
}

// %NAME% replaced by the variable's value where it is defined; otherwise
// the text stays as written, as on the command line.
std::u16string ExpandPercent(std::u16string_view text, const nlohmann::json& environment) {
  std::u16string result;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'%') {
      result += text[i++];
      continue;
    }
    size_t close = text.find(u'%', i + 1);
    if (close != std::u16string_view::npos && close > i + 1) {
      if (auto value = VariableOf(environment, text.substr(i + 1, close - i - 1))) {
        result += FromUtf8(*value);
        i = close + 1;
        continue;
      }
    }
    result += text[i++];
  }
  return result;
}

// !NAME! replaced by the value, or by nothing where the variable is not
// defined; a lone ! is dropped.
std::u16string ExpandDelayed(std::u16string_view text, const nlohmann::json& environment) {
  std::u16string result;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'!') {
      result += text[i++];
      continue;
    }
    size_t close = text.find(u'!', i + 1);
    if (close == std::u16string_view::npos) {
      ++i;
      continue;
    }
    if (auto value = VariableOf(environment, text.substr(i + 1, close - i - 1))) result += FromUtf8(*value);
    i = close + 1;
  }
  return result;
}

// The commands of a line, split where the interpreter splits them: at &,
// &&, | and || and at a line feed outside quotes. Outside quotes a caret
// takes the unit after it as it is and is dropped, and < and > take the
// word after them as a redirection's file.
std::vector<InterpretedCommand> SplitCommands(std::u16string_view line) {
  std::vector<InterpretedCommand> commands(1);
  bool quoted = false;
  size_t i = 0;
  while (i < line.size()) {
    char16_t unit = line[i];
    InterpretedCommand& command = commands.back();
    if (quoted) {
      if (unit == u'"') quoted = false;
      command.text += unit;
      ++i;
      continue;
    }
    if (unit == u'"') {
      quoted = true;
      command.text += unit;
      ++i;
    } else if (unit == u'^') {
      if (i + 1 < line.size()) command.text += line[i + 1];
      i += 2;
    } else if (unit == u'&' || unit == u'|' || unit == u'\n') {
      i += (unit != u'\n' && i + 1 < line.size() && line[i + 1] == unit) ? 2 : 1;
      commands.emplace_back();
    } else if (unit == u'<' || unit == u'>') {
      Redirection redirection;
      // A handle's digit that begins its word belongs to the operator.
      if (!command.text.empty() && command.text.back() >= u'0' && command.text.back() <= u'9' &&
          (command.text.size() == 1 || IsBlank(command.text[command.text.size() - 2]))) {
        redirection.operatorText += command.text.back();
        command.text.pop_back();
      }
      redirection.operatorText += unit;
      ++i;
      if (unit == u'>' && i < line.size() && line[i] == u'>') redirection.operatorText += line[i++];
      while (i < line.size() && IsBlank(line[i])) ++i;
      bool targetQuoted = false;
      while (i < line.size()) {
        char16_t next = line[i];
        if (next == u'"') {
          targetQuoted = !targetQuoted;
          ++i;
          continue;
        }
        if (!targetQuoted && (IsBlank(next) || next == u'&' || next == u'|' || next == u'<' || next == u'>' ||
                              next == u'\n'))
          break;
        if (!targetQuoted && next == u'^' && i + 1 < line.size()) ++i;
        redirection.target += line[i++];
      }
      command.redirections.push_back(std::move(redirection));
    } else {
      command.text += unit;
      ++i;
    }
  }
  std::vector<InterpretedCommand> nonEmpty;
  for (InterpretedCommand& command : commands) {
    size_t start = 0;
    while (start < command.text.size() && IsBlank(command.text[start])) ++start;
    command.text.erase(0, start);
    if (!command.text.empty() || !command.redirections.empty()) nonEmpty.push_back(std::move(command));
  }
  return nonEmpty;
}

// The batch file's name and its parameters in the first command: the name
// is the first word (a quoted one to its closing quote), the parameters the
// words after it.
void TakeParameters(std::u16string_view command, InterpreterReading& reading) {
  size_t i = 0;
  bool quoted = false;
  while (i < command.size() && (quoted || !IsParameterDelimiter(command[i]))) {
    if (command[i] == u'"') quoted = !quoted;
    ++i;
  }
  while (true) {
    while (i < command.size() && IsParameterDelimiter(command[i])) ++i;
    if (i >= command.size()) break;
    size_t start = i;
    quoted = false;
    while (i < command.size() && (quoted || !IsParameterDelimiter(command[i]))) {
      if (command[i] == u'"') quoted = !quoted;
      ++i;
    }
    std::u16string parameter(command.substr(start, i - start));
    std::u16string_view unquoted = parameter;
    if (!unquoted.empty() && unquoted.front() == u'"') unquoted.remove_prefix(1);
    if (!unquoted.empty() && unquoted.back() == u'"') unquoted.remove_suffix(1);
    reading.unquotedParameters.emplace_back(unquoted);
    reading.parameters.push_back(std::move(parameter));
  }
}

}  // namespace

bool IsBatchFileName(std::u16string_view programName) {
  size_t slash = programName.find_last_of(u"\\/");
  std::u16string_view name = slash == std::u16string_view::npos ? programName : programName.substr(slash + 1);
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.remove_suffix(1);
  if (name.size() < 4) return false;
  std::u16string extension = ToLowerAscii(name.substr(name.size() - 4));
  return extension == u".bat" || extension == u".cmd";
}

std::u16string InterpreterCommandLineOf(std::u16string_view commandLine) {
  std::u16string folder = FromUtf8(ConfigString("systemDirectory", "C:\\Windows\\System32"));
  return folder + u"\\cmd.exe /c \"" + std::u16string(commandLine) + u"\"";
}

InterpreterReading ReadInterpreterLine(std::u16string_view interpreterLine, const nlohmann::json& environment,
                                       bool delayedExpansion) {
  InterpreterReading reading;
  reading.commandLine = interpreterLine;
  std::u16string line = ExpandPercent(AfterSwitch(interpreterLine), environment);
  std::u16string withoutReturns;
  for (char16_t unit : line)
    if (unit != u'\r') withoutReturns += unit;
  reading.commands = SplitCommands(withoutReturns);
  if (delayedExpansion)
    for (InterpretedCommand& command : reading.commands) command.text = ExpandDelayed(command.text, environment);
  if (!reading.commands.empty()) TakeParameters(reading.commands.front().text, reading);
  return reading;
}

}  // namespace simwin::detail
