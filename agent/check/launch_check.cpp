#include "agent/check/check_support.h"
#include "agent/check/checks.h"
#include "agent/check/file_causes.h"
#include "agent/check/printer_keys.h"
#include "agent/check/printer_road.h"

#include "agent/launch/interpreter_rules.h"
#include "agent/launch/printer_tool_launcher.h"
#include "agent/launch/session_launcher.h"
#include "agent/printers/printer_queries.h"
#include "agent/printers/tool_config.h"
#include "platform/program_file.h"

#include <algorithm>

namespace check {

namespace {

// The platform's limits on the creation call (CreateProcess): the command
// line holds at most 32,767 units, its terminator included, and without an
// application name the program's name in it at most MAX_PATH, also with
// its terminator.
constexpr int kCommandLineLimit = 32767;
constexpr int kProgramNameLimit = MAX_PATH;

struct KeyedPrinter {
  WideString name;
  WideString key;
};

Place PrinterKeyPlace(const WideString& printer) {
  Place place;
  place.printer = U8(printer);
  place.key = U8(WideString(kPrinterKeyValueName));
  return place;
}

std::string SectionText(const WideString& section) { return "[" + U8(section) + "]"; }

bool HasBlank(const WideString& text) {
  return text.Find(TEXT(' ')) != WideString::kNotFound || text.Find(TEXT('\t')) != WideString::kNotFound;
}

// The printer whose key is `key`: the problem when there is none, the
// warnings for keys shared or differing in letter case only.
void CheckPrinterKeys(CheckReport& report, const WideString& key, const WideString& found) {
  DWORD error = 0;
  std::vector<WideString> names = ListPrinterNames(error);
  if (error) {
    report.StopAtCall("printers-not-listed", {}, "the spooler lists no printers", "EnumPrintersW", error)
        .Fix("see that the print spooler runs");
    return;
  }
  std::vector<KeyedPrinter> printers;
  std::vector<StoredKey> stored;
  for (const WideString& name : names) {
    WarnAboutPrinterName(report, name);
    stored.push_back(ReadStoredKey(name));
    printers.push_back({name, stored.back().value.text});
  }
  // With the printer found, what bears on its key; without it, every key
  // that the agent cannot match as it is stored.
  for (const StoredKey& each : stored) WarnAboutStoredKey(report, each, found.IsEmpty() ? WideString() : key);

  std::string nearly;
  for (const KeyedPrinter& printer : printers) {
    if (printer.key == key) {
      if (!found.IsEmpty() && printer.name != found)
        report
            .Warn("key-shared", PrinterKeyPlace(printer.name),
                  "the same key as " + Quoted(found) + ", which comes first in the spooler's list and always wins")
            .Read(U8(printer.key))
            .Fix("give each printer a key of its own");
    } else if (!printer.key.IsEmpty() && printer.key.Lowered() == key.Lowered()) {
      report
          .Warn("key-letter-case", PrinterKeyPlace(printer.name),
                "the key differs from " + Quoted(key) + " only in letter case, and keys are matched with their "
                                                        "letter case")
          .Read(U8(printer.key))
          .Fix("give the key in the letter case stored, or store it as it is given");
      nearly += (nearly.empty() ? "" : ", ") + Quoted(printer.name) + " has " + Quoted(printer.key) +
                ", which differs in letter case";
    } else if (!printer.key.IsEmpty() && printer.key.Trimmed() != key && LookAlike(printer.key, key)) {
      std::string invisible = InvisibleIn(printer.key + key);
      report
          .Warn("key-look-alike", PrinterKeyPlace(printer.name),
                "the key looks like " + Quoted(key) + " but is another text: " +
                    (invisible.empty() ? std::string("it differs in blanks")
                                       : "it holds " + invisible + ", which nobody sees") +
                    ", and keys are matched unit for unit")
          .Read(U8(printer.key))
          .Fix("store the key again, typed afresh (agent /setkey)");
      nearly += (nearly.empty() ? "" : ", ") + Quoted(printer.name) + " has " + Quoted(printer.key) +
                ", which only looks the same";
    }
  }
  if (!found.IsEmpty()) return;
  if (nearly.empty())
    for (const KeyedPrinter& printer : printers)
      if (!printer.key.IsEmpty() && OneSlipApart(printer.key, key))
        nearly += (nearly.empty() ? "" : ", ") + Quoted(printer.name) + " has " + NearestOf(key, {printer.key});

  std::string text = "no printer has this AgentKey";
  if (!nearly.empty()) text += " (" + nearly + ")";
  std::string keys;
  for (const KeyedPrinter& printer : printers)
    if (!printer.key.IsEmpty()) keys += (keys.empty() ? "" : ", ") + Quoted(printer.name) + " " + Quoted(printer.key);
  std::string fix = "give the key that a printer has, or give the printer this key with " +
                    AgentCommand(WideString(TEXT("/setkey:PRINTER,")) + key);
  if (printers.empty()) {
    text += "; the spooler lists no printers";
    fix = "install the printer";
  } else if (keys.empty()) {
    text += "; no printer has an AgentKey at all";
  } else {
    text += "; the keys there are: " + keys;
  }
  report.Stop("printer-not-found", {}, text).Read(U8(key)).Fix(fix);
}

bool IsTokenUnit(WCHAR unit) {
  return (unit >= TEXT('A') && unit <= TEXT('Z')) || (unit >= TEXT('a') && unit <= TEXT('z')) ||
         (unit >= TEXT('0') && unit <= TEXT('9')) || unit == TEXT('_');
}

// The %WORD% tokens of a template that are none of the placeholders as
// written, in order, each once: what the agent leaves as it stands.
std::vector<WideString> OtherTokens(const WideString& text) {
  // The placeholders themselves are blotted out first, so that a '%' of
  // theirs never closes a token of its own.
  WideString rest = text;
  for (const ArgumentPlaceholder& placeholder : kArgumentPlaceholders) {
    WideString token(placeholder.token);
    WideString blot;
    for (int i = 0; i < token.Length(); ++i) blot.AppendUnit(TEXT(' '));
    rest.Replace(token, blot);
  }
  std::vector<WideString> tokens;
  for (int at = 0; at < rest.Length(); ++at) {
    if (rest.At(at) != TEXT('%')) continue;
    int end = at + 1;
    while (end < rest.Length() && IsTokenUnit(rest.At(end))) ++end;
    if (end == at + 1 || end >= rest.Length() || rest.At(end) != TEXT('%')) continue;
    WideString token = rest.Mid(at, end + 1 - at);
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(token);
    at = end;
  }
  return tokens;
}

// Whether the placeholder at `position` stands within double quotes of the
// template, as the platform's splitting of the command line reads them: a
// value with a blank put there comes back as one argument.
bool StandsInQuotes(const WideString& text, const ArgumentPlaceholder& placeholder, int position) {
  const WCHAR markUnits[] = {0xE000, TEXT(' '), 0xE001, 0};
  WideString mark(markUnits);
  WideString token(placeholder.token);
  WideString probe = text.Left(position) + mark + text.Mid(position + token.Length());
  for (const std::string& argument : SplitArguments(WideString(TEXT("\"x\" ")) + probe))
    if (argument.find(U8(mark)) != std::string::npos) return true;
  return false;
}

// The template with every '\"' (a quote after an odd run of backslashes)
// read as a plain quote: where the packager meant the quotes to stand.
WideString WithPlainQuotes(const WideString& text) {
  WideString plain;
  int backslashes = 0;
  for (WCHAR unit : text.AsView()) {
    if (unit == TEXT('"') && backslashes % 2 == 1) plain = plain.Left(plain.Length() - 1);
    plain.AppendUnit(unit);
    backslashes = unit == TEXT('\\') ? backslashes + 1 : 0;
  }
  return plain;
}

bool IsBlankOrInvisible(WCHAR unit) { return unit == TEXT(' ') || unit == TEXT('\t') || LookAlike(WideString(&unit, 1), WideString()); }

// A placeholder's word written otherwise than as the placeholder: with
// blanks or an invisible character inside its percent signs ("% PRINTER %"),
// with one of them missing ("%PRINTER"), or within doubled ones
// ("%%PRINTER%%", which escapes nothing here). What the agent leaves as
// written, or (doubled) replaces with the signs kept around the value.
struct MalformedPlaceholder {
  const ArgumentPlaceholder* placeholder;
  WideString written;
  bool doubled;
  bool otherSystem = false;  // "{PRINTER}", "$PRINTER": another system's form
};
std::vector<MalformedPlaceholder> MalformedPlaceholders(const WideString& text) {
  std::vector<MalformedPlaceholder> found;
  WideString lowered = text.Lowered();
  auto unitAt = [&](int at) { return at >= 0 && at < text.Length() ? text.At(at) : WCHAR{0}; };
  for (const ArgumentPlaceholder& placeholder : kArgumentPlaceholders) {
    WideString token(placeholder.token);
    WideString word = token.Mid(1, token.Length() - 2).Lowered();
    for (int at = lowered.Find(word); at != WideString::kNotFound; at = lowered.Find(word, at + word.Length())) {
      int end = at + word.Length();
      // A longer word ("/printers", "%PRINTER_NAME%") is none of ours.
      if (IsTokenUnit(unitAt(at - 1)) || IsTokenUnit(unitAt(end))) continue;
      int left = at - 1, right = end;
      while (left >= 0 && IsBlankOrInvisible(text.At(left))) --left;
      while (right < text.Length() && IsBlankOrInvisible(text.At(right))) ++right;
      bool tightLeft = unitAt(at - 1) == TEXT('%'), tightRight = unitAt(end) == TEXT('%');
      MalformedPlaceholder malformed{&placeholder, WideString(), false};
      if (tightLeft && tightRight) {
        // "%PRINTER%" itself, or in another letter case, is told elsewhere.
        if (unitAt(at - 2) != TEXT('%') || unitAt(end + 1) != TEXT('%')) continue;
        malformed.doubled = true;
        malformed.written = text.Mid(at - 2, word.Length() + 4);
      } else if (unitAt(left) == TEXT('%') && unitAt(right) == TEXT('%') && !IsTokenUnit(unitAt(left - 1)) &&
                 !IsTokenUnit(unitAt(right + 1))) {
        // "% PRINTER %": blanks or invisible characters within the signs.
        malformed.written = text.Mid(left, right + 1 - left);
      } else if (tightLeft != tightRight) {
        // "%PRINTER" or "PRINTER%": one sign missing.
        malformed.written = tightLeft ? text.Mid(at - 1, word.Length() + 1) : text.Mid(at, word.Length() + 1);
      } else if (WideString(TEXT("{$<[")).Find(unitAt(at - 1)) != WideString::kNotFound && unitAt(at - 1) != 0) {
        // Another system's placeholder: "{PRINTER}", "$PRINTER", "${PRINTER}", "<PRINTER>", "[PRINTER]".
        int from = at - 1;
        if (unitAt(from) == TEXT('{') && unitAt(from - 1) == TEXT('$')) --from;
        int to = end;
        if (WideString(TEXT("}>]")).Find(unitAt(end)) != WideString::kNotFound && unitAt(end) != 0) ++to;
        malformed.written = text.Mid(from, to - from);
        malformed.otherSystem = true;
      } else {
        continue;
      }
      found.push_back(malformed);
    }
  }
  return found;
}

// The warnings of the argument template: quotes the platform removes,
// placeholders that stay as written, names that a blank splits, quotes that
// the platform's splitting reads otherwise than they look.
void CheckTemplate(CheckReport& report, const PrinterToolLauncher& launcher, const ToolLaunchPlan& plan,
                   const PrinterRoad& road, const WideString& section) {
  const WideString& text = plan.argumentTemplate;
  WideString argsKey(kToolArgumentsKey);
  Place place = FilePlace(road.toolConfig, section.AsView(), argsKey.AsView());
  if (const ScannedKey* raw = road.toolScan.Find(section.AsView(), argsKey.AsView())) {
    place.line = raw->line;
    if (HasEnclosingQuotes(raw->rawValue))
      report
          .Warn("args-quotes-removed", place,
                "the whole value stands in quotes, which the platform removes, so the template is " + Quoted(text))
          .Read(U8(raw->rawValue))
          .Fix("keep something outside the quotes, as in /printer \"%PRINTER%\"");
  }
  if (text.IsEmpty()) return;
  auto warn = [&](const char* code, const std::string& why) -> Finding& {
    return report.Warn(code, place, why).Read(U8(text));
  };

  std::string known;
  for (const ArgumentPlaceholder& placeholder : kArgumentPlaceholders)
    known += (known.empty() ? "" : ", ") + U8(WideString(placeholder.token));
  std::vector<const ArgumentPlaceholder*> caseVariants;
  for (const WideString& token : OtherTokens(text)) {
    const ArgumentPlaceholder* variant = nullptr;
    for (const ArgumentPlaceholder& placeholder : kArgumentPlaceholders)
      if (WideString::EqualsIgnoringCase(token.AsView(), WideString(placeholder.token).AsView())) variant = &placeholder;
    if (!variant) {
      warn("placeholder-unknown",
           "the template holds " + U8(token) + ", which is no placeholder: the agent replaces only " + known +
               " and expands nothing else, so " +
               (plan.throughInterpreter
                    ? "the command interpreter, which starts the batch file, expands it where the console "
                      "user's environment has such a variable"
                    : "the tool receives " + U8(token) + " as written"))
          .Fix("write one of " + known + ", or text without percent signs");
    } else if (std::find(caseVariants.begin(), caseVariants.end(), variant) == caseVariants.end()) {
      caseVariants.push_back(variant);
      warn("placeholder-letter-case",
           "the template holds " + U8(WideString(variant->token)) +
               " in another letter case; placeholders are matched with their letter case, so it stays as written")
          .Fix("write " + U8(WideString(variant->token)));
    }
  }
  for (const MalformedPlaceholder& malformed : MalformedPlaceholders(text)) {
    WideString token(malformed.placeholder->token);
    if (malformed.doubled)
      warn("placeholder-malformed",
           "the template holds " + Quoted(malformed.written) + ": the agent replaces the " + U8(token) +
               " inside it and keeps the '%' around the value, since doubling a '%' escapes nothing here")
          .Fix("write " + U8(token));
    else if (malformed.otherSystem)
      warn("placeholder-malformed",
           "the template holds " + Quoted(malformed.written) + ", another system's form of a placeholder: the agent "
                                                                "replaces only placeholders within percent signs, "
                                                                "so it stays as written")
          .Fix("write " + U8(token));
    else
      warn("placeholder-malformed",
           "the template holds " + Quoted(malformed.written) + ", which looks like " + U8(token) + " but is none (" +
               (malformed.written.StartsWith(WideString(TEXT("%"))) && malformed.written.Last() == TEXT('%')
                    ? std::string("blanks or invisible characters within its percent signs")
                    : std::string("one of its percent signs is missing")) +
               "), so the agent leaves it as written")
          .Fix("write " + U8(token) + " exactly");
  }

  // A quote after an odd run of backslashes is a quote within the
  // argument, not one that opens or closes it (CommandLineToArgvW); the
  // command interpreter of a batch file reads backslashes otherwise.
  WideString plain = WithPlainQuotes(text);
  bool escapedQuote = !plan.throughInterpreter && plain != text;
  if (escapedQuote)
    warn("args-escaped-quote",
         "the template holds '\\\"', which the platform's splitting of the command line reads as a quote within an "
         "argument, not as one that opens or closes it, so the quotes do not group what they seem to")
        .Fix("write the quote without the backslash before it; a path's last '\\' before a closing quote is "
             "written '\\\\'");
  int quotes = 0;
  for (WCHAR unit : plain.AsView()) quotes += unit == TEXT('"');
  if (!plan.throughInterpreter && quotes % 2 == 1)
    warn("args-unclosed-quote",
         "the template opens a double quote that it never closes, so everything from there to the end of the "
         "command line is one argument")
        .Fix("close the quote");

  const ArgumentPlaceholder* replaced = PlaceholderToReplace(text);
  if (!replaced) return;
  WideString replacedToken(replaced->token);
  for (const ArgumentPlaceholder& placeholder : kArgumentPlaceholders) {
    WideString token(placeholder.token);
    if (&placeholder == replaced || !text.Contains(token)) continue;
    warn("placeholder-not-replaced", "the template holds " + U8(replacedToken) + " and " + U8(token) +
                                         "; only the first kind of placeholder is replaced, so " + U8(token) +
                                         " stays as written")
        .Fix("use one kind of placeholder in a template");
  }

  WideString value = launcher.PlaceholderValue(replaced->source);
  if (replaced->source == PlaceholderSource::kDriverValue && value.IsEmpty()) {
    std::string where = "[" + U8(WideString(kDriverIniSection)) + "] " + U8(WideString(kDriverIniKey)) + ", or " +
                        U8(WideString(kDriverIniFallbackKey)) + " in [" + U8(road.driver) + "]";
    WideString driverSection(kDriverIniSection);
    NearMiss closest = road.dataScan.Find(driverSection.AsView()) ? NearMiss()
                                                                   : WhyNoSection(road.dataScan, driverSection.AsView());
    if (closest.text.empty())
      closest = WhyNoKey(road.dataScan, driverSection.AsView(), WideString(kDriverIniKey).AsView(), true);
    if (closest.text.empty())
      closest = WhyNoKey(road.dataScan, road.driver.AsView(), WideString(kDriverIniFallbackKey).AsView(), true);
    warn("driver-value-empty", U8(replacedToken) + " is replaced by nothing: the data file holds no driver value (" +
                                   where + ")" + (closest.text.empty() ? "" : "; in the data file, " + closest.text))
        .Fix(closest.fix.empty() ? "give the data file [" + U8(WideString(kDriverIniSection)) + "] " +
                                    U8(WideString(kDriverIniKey)) + "=..."
                              : closest.fix);
  }
  if (plan.throughInterpreter) return;
  // The driver value goes in as written: its own quotes end and start the
  // template's.
  if (replaced->source == PlaceholderSource::kDriverValue && value.Contains(WideString(TEXT("\""))))
    for (int at = text.Find(replacedToken); at != WideString::kNotFound;
         at = text.Find(replacedToken, at + replacedToken.Length()))
      if (StandsInQuotes(text, *replaced, at)) {
        warn("placeholder-value-quotes",
             U8(replacedToken) + " stands within double quotes, and the driver value " + Quoted(value) +
                 " holds quotes of its own, which go in as written: they end and start the template's quotes")
            .Fix("take the quotes around " + U8(replacedToken) + " away and let the driver value quote itself");
        break;
      }
  // A name that a batch file cannot receive as it is stops the road
  // (CheckLaunch); these are the platform's splitting rules.
  if (replaced->mayStandOutsideQuotes || !HasBlank(value)) return;
  // Within quotes a name stays one argument (the agent escapes what it
  // holds); outside them it falls apart at its blanks.
  for (int at = text.Find(replacedToken); at != WideString::kNotFound;
       at = text.Find(replacedToken, at + replacedToken.Length())) {
    if (StandsInQuotes(text, *replaced, at)) continue;
    // Where a '\"' is why it stands outside, that warning says so.
    if (escapedQuote && StandsInQuotes(plain, *replaced, plain.Find(replacedToken))) return;
    bool single = at > 0 && text.At(at - 1) == TEXT('\'') && at + replacedToken.Length() < text.Length() &&
                  text.At(at + replacedToken.Length()) == TEXT('\'');
    warn("placeholder-unquoted",
         U8(replacedToken) + " stands outside double quotes and " + Quoted(value) +
             " holds blanks, so the tool receives it as several arguments" +
             (single ? std::string("; single quotes group nothing on the platform's command line") : std::string()))
        .Fix("write \"" + U8(replacedToken) + "\"");
    return;
  }
}

// Where the command interpreter, which starts a batch file, acts on the
// packager's own text: the template and the driver value go in as written,
// so what the interpreter does with them is the packager's to know. One
// warning for each, naming every kind of unit once.
void CheckInterpreterText(CheckReport& report, const PrinterToolLauncher& launcher, const ToolLaunchPlan& plan,
                          const PrinterRoad& road, const WideString& section) {
  if (!plan.throughInterpreter || plan.argumentTemplate.IsEmpty()) return;
  // The arguments as the agent puts them together, each unit marked with
  // whose it is: the template's, the driver value's or a name's. A name
  // (as its placeholder where it cannot go in) is no packager's text.
  enum Origin : char { kTemplate, kDriverValue, kName };
  const WideString& text = plan.argumentTemplate;
  WideString line;
  std::vector<Origin> origins;
  auto append = [&](const WideString& part, Origin origin) {
    line += part;
    origins.insert(origins.end(), static_cast<size_t>(part.Length()), origin);
  };
  const ArgumentPlaceholder* replaced = PlaceholderToReplace(text);
  int position = 0;
  if (replaced) {
    WideString token(replaced->token);
    bool isValue = replaced->source == PlaceholderSource::kDriverValue;
    WideString value = plan.nameRefusal.IsEmpty() || isValue ? launcher.PlaceholderValue(replaced->source) : token;
    for (int at = text.Find(token); at != WideString::kNotFound; at = text.Find(token, position)) {
      append(text.Mid(position, at - position), kTemplate);
      append(value, isValue ? kDriverValue : kName);
      position = at + token.Length();
    }
  }
  append(text.Mid(position), kTemplate);

  std::vector<InterpreterReading> readings = ReadAsInterpreter(line.AsView());
  std::string found[2];
  std::vector<WCHAR> seen[2];
  for (size_t i = 0; i < origins.size(); ++i) {
    if (origins[i] == kName) continue;
    WCHAR unit = line.AsView()[i];
    const InterpreterCharacter* character = InterpreterCharacterOf(unit);
    // The quotes are how the packager quotes; an escaped unit is taken as
    // it is, but expansion comes before escapes.
    if (!character || unit == TEXT('"')) continue;
    bool acts = (unit != TEXT('^') && character->actsWithinQuotes) || readings[i] == InterpreterReading::kOutside ||
                readings[i] == InterpreterReading::kEscape;
    std::vector<WCHAR>& kinds = seen[origins[i]];
    if (!acts || std::find(kinds.begin(), kinds.end(), unit) != kinds.end()) continue;
    kinds.push_back(unit);
    std::string shown = unit < 0x20 || unit == 0x7F
                            ? U8(WideString::Format(TEXT("U+%04X"), static_cast<unsigned>(unit)))
                            : U8(WideString(&unit, 1));
    found[origins[i]] += (found[origins[i]].empty() ? "" : "; ") + shown + ", which " + U8(WideString(character->effect));
  }
  WideString argsKey(kToolArgumentsKey);
  Place argsPlace = FilePlace(road.toolConfig, section.AsView(), argsKey.AsView());
  if (const ScannedKey* raw = road.toolScan.Find(section.AsView(), argsKey.AsView())) argsPlace.line = raw->line;
  const char* whose[2] = {"the template", "the driver value, where the template puts it,"};
  const Place* places[2] = {&argsPlace, &road.driverValuePlace};
  for (int origin : {kTemplate, kDriverValue}) {
    if (found[origin].empty()) continue;
    report
        .Warn("interpreter-acts", *places[origin],
              std::string(whose[origin]) +
                  " goes to a batch file, which the command interpreter starts, and holds what the interpreter "
                  "acts on: " +
                  found[origin] + "; the agent passes it as written, so the batch file receives what the "
                                  "interpreter makes of it")
        .Read(U8(origin == kTemplate ? text : launcher.PlaceholderValue(PlaceholderSource::kDriverValue)))
        .Fix("escape what the interpreter must not act on (a '^' outside quotes, '%%' for a '%'), or start a "
             "program (.exe) instead");
  }
}

// What a file is whose extension says that another program opens it, for
// a program file that the platform does not start; empty for others.
std::string OpenedByAnotherProgram(const WideString& path) {
  struct Kind {
    const WCHAR* extension;
    const char* what;
  };
  static const Kind kKinds[] = {
      {TEXT(".ps1"), "a PowerShell script, which powershell.exe runs"},
      {TEXT(".vbs"), "a VBScript file, which wscript.exe runs"},
      {TEXT(".js"), "a JScript file, which wscript.exe runs"},
      {TEXT(".wsf"), "a Windows Script file, which wscript.exe runs"},
      {TEXT(".py"), "a Python script, which python.exe runs"},
      {TEXT(".lnk"), "a shortcut, which only the shell follows"},
      {TEXT(".url"), "an Internet shortcut, which only the shell follows"},
      {TEXT(".msi"), "an installer package, which msiexec.exe runs"},
      {TEXT(".jar"), "a Java archive, which java.exe runs"},
  };
  WideString lowered = path.Lowered();
  for (const Kind& kind : kKinds) {
    WideString extension(kind.extension);
    if (lowered.Length() > extension.Length() && lowered.Mid(lowered.Length() - extension.Length()) == extension)
      return kind.what;
  }
  return std::string();
}

// The tool section and the program it names; false when there is none.
void CheckToolSection(CheckReport& report, const ToolLaunchPlan& plan, const PrinterRoad& road,
                      const WideString& section) {
  WideString keyNameKey(kToolKeyNameKey);
  WideString sectionNameKey(kToolSectionNameKey);
  WideString argsKey(kToolArgumentsKey);
  for (const WideString* key : {&keyNameKey, &sectionNameKey, &argsKey})
    WarnAboutValue(report, road.toolConfig, road.toolScan, section.AsView(), key->AsView());

  report.AddStep("toolSection", "tool section", SectionText(section));
  std::vector<WideString> sections;
  ListIniSectionNames(sections, road.toolConfig);
  bool sectionFound = false;
  for (const WideString& each : sections)
    sectionFound = sectionFound || WideString::EqualsIgnoringCase(each.AsView(), section.AsView());
  if (!sectionFound) {
    std::string names;
    for (const WideString& each : sections) names += (names.empty() ? "" : ", ") + SectionText(each);
    NearMiss closest = WhyNoSection(road.toolScan, section.AsView());
    Place place = FilePlace(road.toolConfig, section.AsView(), {}, closest.line);
    report
        .Stop("tool-section-missing", place,
              "the tool configuration file has no such section" +
                  (closest.text.empty() ? std::string() : ": " + closest.text) +
                  (names.empty() ? std::string(", and no section at all") : "; its sections are " + names))
        .Read(U8(section))
        .Fix(closest.fix.empty() ? "give the section's name as the file has it, or add the section" : closest.fix);
    return;
  }

  auto missing = [&](const WideString& key, const char* code) {
    StopAtMissingValue(report, code, road.toolConfig, road.toolScan, section.AsView(), key.AsView(),
                       "the tool configuration file", "so the agent names no program");
  };
  report.AddStep("keyName", U8(keyNameKey), plan.keyName.IsEmpty() ? "(none)" : U8(plan.keyName));
  report.AddStep("sectionName", U8(sectionNameKey), plan.sectionName.IsEmpty() ? "(none)" : U8(plan.sectionName));
  if (plan.keyName.IsEmpty()) missing(keyNameKey, "no-key-name");
  if (plan.sectionName.IsEmpty()) missing(sectionNameKey, "no-section-name");
  report.AddStep("argumentTemplate", U8(argsKey),
                 plan.argumentTemplate.IsEmpty() ? "(none)" : U8(plan.argumentTemplate));
  if (!road.toolScan.Find(section.AsView(), argsKey.AsView())) {
    NearMiss closest = WhyNoKey(road.toolScan, section.AsView(), argsKey.AsView(), false);
    if (!closest.text.empty())
      report
          .Warn("key-near-miss", FilePlace(road.toolConfig, section.AsView(), argsKey.AsView(), closest.line),
                "the section has no key " + U8(argsKey) + ", so the tool receives no arguments: " + closest.text)
          .Fix(closest.fix);
  }
  if (plan.keyName.IsEmpty() || plan.sectionName.IsEmpty()) return;

  if (plan.programFileName.IsEmpty()) {
    StopAtMissingValue(report, "program-not-named", road.dataFile, road.dataScan, plan.sectionName.AsView(),
                       plan.keyName.AsView(), "the data file",
                       "though " + SectionText(section) + " " + U8(sectionNameKey) + " and " + U8(keyNameKey) +
                           " name it, so the program path is empty and the start fails");
    return;
  }
  WarnAboutValue(report, road.dataFile, road.dataScan, plan.sectionName.AsView(), plan.keyName.AsView());
  report.AddStep("programFile", "program file", U8(plan.programFileName));
  const ScannedKey* raw = road.dataScan.Find(plan.sectionName.AsView(), plan.keyName.AsView());
  Place place = FilePlace(road.dataFile, plan.sectionName.AsView(), plan.keyName.AsView(), raw ? raw->line : 0);
  if (RefusesPath(plan.programProblem)) {
    FolderPath taken = PathInFolderOf(plan.dataFile, plan.programFileName);
    report.AddStep("program", "program", "(none: the agent refuses the name)");
    report
        .Stop("program-outside", place,
              DescribeRefusedPath(plan.programFileName, taken, plan.dataFile) + ", so the agent starts nothing")
        .Read(U8(plan.programFileName))
        .Fix("install the program in the data file's folder or below it, and name it from there");
    return;
  }
  WarnAboutClimbingName(report, place, plan.programFileName, plan.programPath);
  if (plan.programPath.Length() >= kProgramNameLimit) {
    report.AddStep("program", "program", U8(plan.programPath));
    report
        .Stop("program-path-too-long", place,
              "the program path " + Quoted(plan.programPath) + " has " + std::to_string(plan.programPath.Length()) +
                  " characters; the platform takes a program's name at the start of a command line of at most " +
                  std::to_string(kProgramNameLimit - 1) + " (MAX_PATH with its terminator), so the start fails")
        .Read(U8(plan.programFileName))
        .Fix("keep the program's path below " + std::to_string(kProgramNameLimit) + " characters");
    return;
  }
  // The file that the creation call takes: a name without extension is
  // also looked for with ".exe", as the platform does.
  WideString programFile = plan.programPath;
  DWORD error = FileProblem(programFile);
  int lastDot = programFile.ReverseFind(TEXT('.'));
  if (error && (lastDot == WideString::kNotFound || lastDot < programFile.ReverseFind(TEXT('\\'))) &&
      FileProblem(programFile + TEXT(".exe")) == 0) {
    programFile += TEXT(".exe");
    error = 0;
  }
  if (error) {
    report.AddStep("program", "program", U8(plan.programPath));
    WideString folder = GetFolderOfPath(plan.dataFile);
    Cause cause = WhyNoFile(plan.programPath, plan.programFileName, error,
                            "the program, relative to the data file's folder,", "so the start fails",
                            folder.Left(folder.Length() - 1));
    Finding& stop = error == ERROR_DIRECTORY
                        ? report.Stop("program-missing", place, cause.text)
                        : report.StopAtCall("program-missing", place, cause.text, "FindFirstFileW", error);
    stop.Read(U8(plan.programFileName)).Fix(cause.fix);
    return;
  }
  // The file is there; whether the platform starts it is the file's own
  // matter, which its headers (or, on simwin, its host file) tell.
  platform::ProgramFileVerdict program = platform::InspectProgramFile(programFile.CStr(), plan.throughInterpreter);
  std::string taken = programFile == plan.programPath ? std::string()
                                                       : ", taken with the .exe that the platform adds to a name without one";
  report.AddStep("program", "program", U8(programFile) + " (" + program.description + taken + ")");
  if (program.error) {
    // A file that another program opens (a script, a shortcut, an
    // installer) is started by that program, never by the creation call.
    std::string kind = OpenedByAnotherProgram(programFile);
    std::string fix = kind.empty() ? std::string("name a program that the platform starts")
                                   : "name that program as the tool, with this file among its Args";
    report
        .StopAtCall("program-not-a-program", place,
                    "the file " + Quoted(programFile) + " is " + program.description +
                        (kind.empty() ? std::string() : " (" + kind + ")") + ", so CreateProcessAsUserW fails",
                    "CreateProcessAsUserW", program.error)
        .Read(U8(plan.programFileName))
        .Fix(fix);
  }
}

// The session at the physical console and its user: who would receive the
// tool.
void CheckConsole(CheckReport& report) {
  DWORD session = WTSGetActiveConsoleSessionId();
  if (session == 0xFFFFFFFFu) {
    report
        .Stop("no-console-session", {},
              "no session is attached to the physical console (WTSGetActiveConsoleSessionId gives 0xFFFFFFFF), so "
              "nobody would receive the tool")
        .Read("0xFFFFFFFF")
        .Fix("check again with somebody logged on at the machine's own screen");
    return;
  }
  report.AddStep("consoleSession", "console session", std::to_string(session));
  LPWSTR name = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, &name, &bytes)) {
    DWORD error = GetLastError();
    report
        .StopAtCall("console-session-unknown", {}, "the console session cannot be asked for its user",
                    "WTSQuerySessionInformationW", error)
        .Read(std::to_string(session))
        .Fix("check again once the session is whole (the terminal services run)");
    return;
  }
  WtsText userName(name);
  if (!userName.Get() || !userName.Get()[0]) {
    report.Stop("no-console-user", {}, "nobody is logged on at the console session, so nobody would receive the tool")
        .Read(std::to_string(session))
        .Fix("check again with somebody logged on at the machine's own screen");
    return;
  }
  report.AddStep("consoleUser", "console user", U8(WideString(userName.Get())));

  KernelHandle token;
  if (WTSQueryUserToken(session, token.Put())) {
    report.token = TokenAnswer::kGranted;
    report.AddStep("userToken", "user token", "granted");
    return;
  }
  DWORD error = GetLastError();
  if (error == ERROR_PRIVILEGE_NOT_HELD) {
    // The agent's own account may: the account note says so.
    report.token = TokenAnswer::kRefusedToThisAccount;
    report.AddStep("userToken", "user token", "not to be had by this account (ERROR_PRIVILEGE_NOT_HELD)");
    return;
  }
  report.token = TokenAnswer::kFailed;
  report
      .StopAtCall("user-token", {},
                  "the console user's token cannot be had, so the agent cannot start the tool as that user",
                  "WTSQueryUserToken", error)
      .Read(U8(WideString(userName.Get())))
      .Fix("check again as the local system account, which the agent runs as");
}

}  // namespace

CheckReport CheckLaunch(const WideString& key, const WideString& section) {
  CheckReport report;
  report.form = Form::kLaunch;
  AgentParameter values = TakeAgentParameter(report, TEXT("launch"), key, &section, "key", "section");
  const WideString& printerKey = values.target;
  const WideString& toolSection = values.secondValue;
  report.AddStep("key", "key", U8(printerKey));
  if (printerKey.IsEmpty() || toolSection.IsEmpty()) {
    report.Stop("empty-value", {}, "with an empty key or tool section the agent does nothing at all")
        .Read(U8(printerKey) + "," + U8(toolSection))
        .Fix("give both, as agent /launch:KEY,SECTION");
    return report;
  }

  PrinterToolLauncher launcher;
  ToolLaunchPlan plan = launcher.Resolve(printerKey, toolSection);
  CheckPrinterKeys(report, printerKey, plan.printerName);
  if (plan.printerName.IsEmpty()) return report;
  report.AddStep("printer", "printer", U8(plan.printerName));

  PrinterRoad road = WalkPrinterRoad(report, plan.printerName, plan.toolConfigFile);
  if (road.reachesToolConfig) CheckToolSection(report, plan, road, toolSection);

  report.commandLineKnown = true;
  WideString commandLine = BuildLaunchCommandLine(plan.programPath, plan.arguments);
  report.commandLine = U8(commandLine);
  if (plan.throughInterpreter) {
    report.interpreterCommandLine = U8(InterpreterCommandLine(commandLine));
    for (const WideString& parameter : SplitBatchParameters(plan.arguments.AsView()))
      report.arguments.push_back(U8(parameter));
  } else {
    report.arguments = SplitArguments(commandLine);
  }
  if (road.reachesToolConfig) CheckTemplate(report, launcher, plan, road, toolSection);
  if (road.reachesToolConfig) CheckInterpreterText(report, launcher, plan, road, toolSection);
  if (!plan.nameRefusal.IsEmpty()) {
    WideString argsKey(kToolArgumentsKey);
    Place place = FilePlace(road.toolConfig, toolSection.AsView(), argsKey.AsView());
    if (const ScannedKey* raw = road.toolScan.Find(toolSection.AsView(), argsKey.AsView())) place.line = raw->line;
    report
        .Stop("batch-name-refused", place,
              U8(plan.nameRefusal) + "; the program is a batch file, which the platform starts with the command "
                                     "interpreter, so the agent starts nothing")
        .Read(U8(plan.argumentTemplate))
        .Fix("start the tool as a program (.exe), or quote the placeholder and keep such characters out of the "
             "printer's and driver's names");
    report.commandLine.clear();
    report.interpreterCommandLine.clear();
    report.AddStep("commandLine", "command line", "(none: the agent starts nothing)");
    report.AddStep("arguments", "the tool receives", "(none)");
    CheckConsole(report);
    return report;
  }
  if (commandLine.Length() >= kCommandLineLimit) {
    WideString argsKey(kToolArgumentsKey);
    Place place = FilePlace(road.toolConfig, toolSection.AsView(), argsKey.AsView());
    if (const ScannedKey* raw = road.toolScan.Find(toolSection.AsView(), argsKey.AsView())) place.line = raw->line;
    report
        .Stop("command-line-too-long", place,
              "the command line has " + std::to_string(commandLine.Length()) +
                  " characters; CreateProcessAsUserW takes at most " + std::to_string(kCommandLineLimit - 1) +
                  " and its terminator (32,767 in all), so the start fails")
        .Read(U8(plan.argumentTemplate))
        .Fix("shorten the arguments");
  }
  if (plan.refused)
    report.AddStep("commandLine", "command line", "(none: the agent refuses the path and tries no start)");
  else if (plan.programPath.IsEmpty())
    report.AddStep("commandLine", "command line", {report.commandLine, "(no program path: the start fails)"});
  else
    report.AddStep("commandLine", "command line", report.commandLine);
  if (plan.throughInterpreter)
    report.AddStep("interpreterCommandLine", "the interpreter receives", report.interpreterCommandLine);
  std::vector<std::string> numbered;
  for (size_t i = 0; i < report.arguments.size(); ++i)
    numbered.push_back(std::to_string(i + 1) + ": " + report.arguments[i]);
  if (numbered.empty()) numbered.push_back("(none)");
  report.AddStep("arguments", "the tool receives", numbered);

  CheckConsole(report);
  return report;
}

}  // namespace check
