#include "agent/check/argument_template_check.h"

#include "agent/check/check_support.h"
#include "agent/check/file_causes.h"
#include "agent/check/ini_causes.h"
#include "agent/launch/interpreter_rules.h"
#include "agent/printers/printer_queries.h"

#include <algorithm>

namespace check {

namespace {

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
// template, by the agent's own rule (StandsWithinArgumentQuotes).
bool StandsInQuotes(const WideString& text, const ArgumentPlaceholder& placeholder, int position) {
  return StandsWithinArgumentQuotes(text, position, WideString(placeholder.token).Length());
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

}  // namespace

Place ArgsPlace(const PrinterRoad& road, const WideString& section) {
  WideString argsKey(kToolArgumentsKey);
  Place place = FilePlace(road.toolConfig, section.AsView(), argsKey.AsView());
  if (const ScannedKey* raw = road.toolScan.Find(section.AsView(), argsKey.AsView())) place.line = raw->line;
  return place;
}

void CheckArgumentTemplate(CheckReport& report, const PrinterToolLauncher& launcher, const ToolLaunchPlan& plan,
                           const PrinterRoad& road, const WideString& section) {
  const WideString& text = plan.argumentTemplate;
  Place place = ArgsPlace(road, section);
  if (const ScannedKey* raw = road.toolScan.Find(section.AsView(), WideString(kToolArgumentsKey).AsView())) {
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
  // A name that the tool cannot receive as it is (a batch file), or as one
  // argument (a program: a name with blanks outside quotes), stops the road
  // (CheckLaunch).
}

void CheckInterpreterCharacters(CheckReport& report, const PrinterToolLauncher& launcher, const ToolLaunchPlan& plan,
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
  Place argsPlace = ArgsPlace(road, section);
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
}  // namespace check
