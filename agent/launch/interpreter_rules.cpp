#include "agent/launch/interpreter_rules.h"

#include "agent/common/full_path.h"
#include "platform/win32.h"

namespace {

WCHAR LowerAscii(WCHAR unit) {
  return unit >= TEXT('A') && unit <= TEXT('Z') ? static_cast<WCHAR>(unit - TEXT('A') + TEXT('a')) : unit;
}

bool EndsWithNoCase(WideString::View text, const WCHAR* suffix) {
  WideString::View tail(suffix);
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (LowerAscii(text[text.size() - tail.size() + i]) != tail[i]) return false;
  return true;
}

// The last part of a path as the platform makes the path whole
// (MakeWholePath): "/" a separator too, "." and ".." folded, the trailing
// dots and blanks of the last part dropped. A path that the platform would
// first complete from elsewhere (a relative one) loses only those.
WideString LastPartMadeWhole(WideString::View path) {
  WideString whole = MakeWholePath(WideString(path));
  if (whole.IsEmpty()) whole = WideString(path);
  WideString::View text = whole.AsView();
  size_t separator = text.find_last_of(TEXT("\\/"));
  WideString::View last = separator == WideString::View::npos ? text : text.substr(separator + 1);
  while (!last.empty() && (last.back() == TEXT('.') || last.back() == TEXT(' '))) last.remove_suffix(1);
  return WideString(last);
}

}  // namespace

bool StartsThroughInterpreter(WideString::View programPath) {
  WideString last = LastPartMadeWhole(programPath);
  WideString::View name = last.AsView();
  // A drive-relative name ("C:tool.bat") keeps its drive in its only part.
  if (name.size() >= 2 && name[1] == TEXT(':')) name.remove_prefix(2);
  // "tool.bat:stream" and "tool.bat::$DATA" name a stream of tool.bat; the
  // drive's colon is no part of the last part. Where the platform takes
  // such a name as the batch file itself, the interpreter's rules apply.
  size_t colon = name.find(TEXT(':'));
  if (colon != WideString::View::npos) {
    name = name.substr(0, colon);
    while (!name.empty() && (name.back() == TEXT('.') || name.back() == TEXT(' '))) name.remove_suffix(1);
  }
  return EndsWithNoCase(name, TEXT(".bat")) || EndsWithNoCase(name, TEXT(".cmd"));
}

WideString InterpreterCommandLine(const WideString& commandLine) {
  WideString folder;
  UINT needed = GetSystemDirectoryW(nullptr, 0);
  if (needed > 0) {
    UINT written = GetSystemDirectoryW(folder.GetBuffer(static_cast<int>(needed)), needed);
    folder.ReleaseBuffer(written > 0 && written < needed ? static_cast<int>(written) : 0);
  }
  if (folder.IsEmpty()) folder = TEXT("C:\\Windows\\System32");
  return folder + TEXT("\\cmd.exe /c \"") + commandLine + TEXT("\"");
}

const InterpreterCharacter* InterpreterCharacterOf(WCHAR unit) {
  static constexpr InterpreterCharacter kControl{0, true, kInterpreterControlEffect};
  if (unit < 0x20 || unit == 0x7F) return &kControl;
  for (const InterpreterCharacter& character : kInterpreterCharacters)
    if (character.unit == unit) return &character;
  return nullptr;
}

std::vector<InterpreterReading> ReadAsInterpreter(WideString::View text) {
  std::vector<InterpreterReading> readings(text.size(), InterpreterReading::kOutside);
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == TEXT('"')) {
      readings[i] = InterpreterReading::kQuote;
      quoted = !quoted;
    } else if (quoted) {
      readings[i] = InterpreterReading::kWithinQuotes;
    } else if (text[i] == TEXT('^')) {
      readings[i] = InterpreterReading::kEscape;
      if (i + 1 < text.size()) readings[++i] = InterpreterReading::kEscaped;
    }
  }
  return readings;
}

WideString InterpreterRefusal(const WideString& name, InterpreterReading reading, bool closingQuoteFollows) {
  if (reading != InterpreterReading::kWithinQuotes)
    return TEXT("stands outside double quotes in the template, where the interpreter acts on what a name holds; "
                "write it in quotes");
  for (int i = 0; i < name.Length(); ++i) {
    const InterpreterCharacter* character = InterpreterCharacterOf(name.At(i));
    if (!character || !character->actsWithinQuotes) continue;
    return WideString::Format(TEXT("holds U+%04X, which the interpreter acts on: it %s"),
                              static_cast<unsigned>(name.At(i)), character->effect);
  }
  if (closingQuoteFollows && !name.IsEmpty() && name.Last() == TEXT('\\'))
    return TEXT("ends in a backslash before the template's closing quote, which the interpreter passes on as it "
                "is, so that a program that the batch file hands it to reads an escaped quote there");
  return WideString();
}

std::vector<WideString> SplitBatchParameters(WideString::View arguments) {
  auto isBlank = [](WCHAR unit) { return unit == TEXT(' ') || unit == TEXT('\t'); };
  auto isDelimiter = [&](WCHAR unit) {
    return isBlank(unit) || unit == TEXT(',') || unit == TEXT(';') || unit == TEXT('=');
  };
  // The first command as the interpreter leaves it for the batch file.
  std::vector<InterpreterReading> readings = ReadAsInterpreter(arguments);
  WideString command;
  for (size_t i = 0; i < arguments.size(); ++i) {
    WCHAR unit = arguments[i];
    InterpreterReading reading = readings[i];
    if (unit == TEXT('\r') || reading == InterpreterReading::kEscape) continue;
    if (reading == InterpreterReading::kOutside && (unit == TEXT('&') || unit == TEXT('|') || unit == TEXT('\n')))
      break;
    if (reading == InterpreterReading::kOutside && (unit == TEXT('<') || unit == TEXT('>'))) {
      // A handle's digit that begins its word belongs to the operator (2>).
      int length = command.Length();
      if (length > 0 && command.Last() >= TEXT('0') && command.Last() <= TEXT('9') &&
          (length == 1 || isBlank(command.At(length - 2))))
        command = command.Left(length - 1);
      while (i + 1 < arguments.size() && (arguments[i + 1] == TEXT('>') || isBlank(arguments[i + 1]))) ++i;
      bool quoted = false;
      while (i + 1 < arguments.size()) {
        WCHAR next = arguments[i + 1];
        if (!quoted && (isBlank(next) || next == TEXT('&') || next == TEXT('|') || next == TEXT('<') ||
                        next == TEXT('>') || next == TEXT('\n')))
          break;
        if (next == TEXT('"')) quoted = !quoted;
        ++i;
      }
      continue;
    }
    command.AppendUnit(unit);
  }

  WideString::View text = command.AsView();
  std::vector<WideString> parameters;
  size_t i = 0;
  while (true) {
    while (i < text.size() && isDelimiter(text[i])) ++i;
    if (i >= text.size()) break;
    size_t start = i;
    bool quoted = false;
    while (i < text.size() && (quoted || !isDelimiter(text[i]))) {
      if (text[i] == TEXT('"')) quoted = !quoted;
      ++i;
    }
    WideString::View parameter = text.substr(start, i - start);
    // %~1: a leading quote taken off, then a trailing one.
    if (!parameter.empty() && parameter.front() == TEXT('"')) parameter.remove_prefix(1);
    if (!parameter.empty() && parameter.back() == TEXT('"')) parameter.remove_suffix(1);
    parameters.emplace_back(parameter);
  }
  return parameters;
}
