#include "agent/check/check_support.h"

#include "agent/check/file_causes.h"
#include "agent/check/shown_text.h"

#include "agent/cmdline/agent_command_line.h"
#include "agent/launch/printer_tool_launcher.h"
#include "agent/printers/tool_config.h"
#include "platform/entry.h"
#include "platform/machine_refusals.h"
#include "platform/text.h"
#include "platform/win32.h"

#include <map>

namespace check {

namespace {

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
  report.Warn("agent-reads-otherwise", {}, text)
      .Read(U8(first) + (second ? "," + U8(*second) : std::string()))
      .Fix(second ? "give a key without a comma and values without blanks at their ends"
                  : "give the value without blanks at its ends");
  return values;
}

void WarnAboutFile(CheckReport& report, const WideString& path, const ScannedFile& scanned, FileRole role) {
  if (!scanned.read) return;
  if (scanned.utf16WithoutMark) {
    // What the lines would tell is only what the NULs make of them.
    report
        .Warn("encoding-utf16-no-mark", FilePlace(path, {}, {}, 1),
              "the file is UTF-16 text (a NUL every other byte) without a byte-order mark, so the platform reads it "
              "as ANSI text, where each line ends at its first NUL, and finds none of its sections or keys")
        .Read(U8(scanned.firstLineText))
        .Fix("save it as UTF-16LE with a byte-order mark");
    return;
  }
  if (scanned.secondMark)
    report
        .Warn("encoding-two-marks", FilePlace(path, {}, {}, 1),
              "the file starts with two byte-order marks: the platform takes the first as the mark and reads the "
              "second as text at the start of line 1, so that line is neither a section header nor a key")
        .Read(U8(scanned.firstLineText))
        .Fix("save the file with one byte-order mark");
  if (scanned.firstUndecodedLine > 0) {
    bool utf8 = scanned.encoding == TextEncoding::kUtf8Mark;
    report
        .Warn("encoding-invalid", FilePlace(path, {}, {}, scanned.firstUndecodedLine),
              utf8 ? "the file's byte-order mark says UTF-8, but this line holds " + scanned.undecoded +
                         ", which are no UTF-8 (text of another encoding, or a file cut or joined mid-character): "
                         "the platform reads each such sequence as U+FFFD, and the agent takes that in place of "
                         "the text meant"
                   : "the file's byte-order mark says UTF-16, but this line holds " + scanned.undecoded +
                         ", half of a surrogate pair without the other half, which is no character: the platform "
                         "reads it as it stands, and a tool that turns it into another encoding gets U+FFFD")
        .Read(scanned.firstUndecodedText)
        .Fix(utf8 ? "save the file again as UTF-8 from the text meant" : "write the character again whole, with both halves");
  }
  if (!scanned.oddLastByte.empty())
    report
        .Warn("encoding-odd-length", FilePlace(path, {}, {}, scanned.lastLine),
              "the file is UTF-16 (its byte-order mark says so) but holds an odd number of bytes: its last byte is "
              "half a character, which the platform drops (a file cut short, or a byte added after it was saved)")
        .Read("the byte " + scanned.oddLastByte)
        .Fix("save the file again whole as UTF-16LE");
  if (scanned.firstNonAsciiLine > 0)
    report
        .Warn("encoding-no-mark", FilePlace(path, {}, {}, scanned.firstNonAsciiLine),
              "the file holds text beyond ASCII (from this line on) but no byte-order mark, so the platform reads it "
              "in the machine's ANSI code page (Windows-1252 on Western systems), as shown: UTF-8 text comes out "
              "garbled")
        .Read(U8(scanned.firstNonAsciiText))
        .Fix("save it as UTF-8 or UTF-16LE with a byte-order mark");

  // Sections by name, letter case ignored, in file order.
  std::map<std::string, const ScannedSection*> first;
  for (const ScannedSection& section : scanned.sections) {
    if (!section.afterBracket.empty()) {
      Place place = FilePlace(path, section.name, {}, section.line);
      if (section.nameHoldsBracket)
        report
            .Warn("section-header-text", place,
                  "the header holds text after its first ']' that ends in another ']', and the platform reads a "
                  "section's name up to the line's last ']' (as Wine does; the documentation is silent), so this is "
                  "the section shown, with the text in its name")
            .Read(U8(section.name))
            .Fix("write the header alone on its line and put a comment on a line of its own, starting with ';'");
      else
        report
            .Warn("section-header-text", place,
                  "the header holds text after its ']', which the platform ignores: a header line holds the header "
                  "alone, so no key or comment there is read")
            .Read(U8(section.afterBracket))
            .Fix("put the text on a line of its own (a comment starts with ';')");
    }
    std::string name = U8(WideString(platform::WideView(section.name)).Lowered());
    auto [at, inserted] = first.emplace(name, &section);
    if (!inserted) {
      std::string text =
          "the section comes again (first on " + LineNote(at->second->line) + "), and only the first section of a "
                                                                              "name is read";
      if (role != FileRole::kDataFile)
        text += "; a section command run builds the first one's command once more for it";
      report.Warn("section-repeated", FilePlace(path, section.name, {}, section.line), text)
          .Read(U8(section.name))
          .Fix("move its keys into the first [" + U8(at->second->name) + "] and take this header away");
      continue;
    }
    std::map<std::string, const ScannedKey*> keys;
    for (const ScannedKey& key : section.keys) {
      auto [keyAt, keyNew] = keys.emplace(U8(WideString(platform::WideView(key.name)).Lowered()), &key);
      if (!keyNew)
        report
            .Warn("key-repeated", FilePlace(path, section.name, key.name, key.line),
                  "the key comes again (first on " + LineNote(keyAt->second->line) + " with the value '" +
                      U8(keyAt->second->rawValue) + "'), and only the first key of a name is read")
            .Read(U8(key.rawValue))
            .Fix("keep one key of this name");
    }
  }

  for (const IgnoredLineAt& ignored : scanned.ignored) {
    // The second byte-order mark is told above.
    if (ignored.line == 1 && scanned.secondMark) continue;
    std::string why, fix;
    switch (ignored.kind) {
      case IgnoredLine::kUnclosedHeader:
        why = "a section header without its closing ']'";
        fix = "close the header with ']'";
        break;
      case IgnoredLine::kNoEquals:
        why = "neither a section header, a key=value line nor a comment";
        fix = "write a key as Key=Value, a comment starting with ';'";
        break;
      case IgnoredLine::kBeforeFirstSection:
        why = "a key before the first section header";
        fix = "put the key below the header of its section";
        break;
    }
    std::string invisible = InvisibleIn(WideString(platform::WideView(ignored.text)));
    if (!invisible.empty()) why += ", and it holds " + invisible + ", which nobody sees";
    if (ignored.text.rfind(TEXT("#"), 0) == 0 || ignored.text.rfind(TEXT("//"), 0) == 0) {
      why += " (a comment starts with ';', not '" + U8(platform::WideView(ignored.text).substr(0, 1)) +
             (ignored.text[0] == TEXT('/') ? "/" : "") + "')";
      fix = "start the comment with ';'";
    }
    report.Warn("line-ignored", FilePlace(path, {}, {}, ignored.line), "the line is " + why + ": the platform ignores it")
        .Read(U8(ignored.text))
        .Fix(fix);
  }
}

void WarnAboutMachineRefusals(CheckReport& report) {
  for (const std::string& refusal : platform::MachineRefusals()) {
    size_t colon = refusal.find(": ");
    Place place;
    place.file = colon == std::string::npos ? std::string() : refusal.substr(0, colon);
    report
        .Warn("machine-refused", place,
              "the platform did not take this part of the machine's description when it set the machine up, so it "
              "is not there for the agent (simwin tells it on standard error and in its journal; on Windows the "
              "installation fails the same way)")
        .Read(colon == std::string::npos ? refusal : refusal.substr(colon + 2))
        .Fix("correct the description, or take the part out of it");
  }
}

void DescribeAccount(CheckReport& report) {
  AccountNote& note = report.account;
  WCHAR name[257] = {};
  DWORD size = 257;
  note.checkAccount = GetUserNameW(name, &size) ? U8(WideString(name)) : std::string();
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  BOOL member = FALSE;
  note.checkIsLocalSystem = CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &sidSize) &&
                            CheckTokenMembership(nullptr, sid, &member) && member;
  std::string account = note.checkAccount.empty() ? std::string("this account") : "'" + note.checkAccount + "'";

  note.lines.push_back("The agent runs as the local system account, started by the print spooler.");
  if (report.form != Form::kLaunch) {
    note.lines.push_back(std::string("This check runs as ") +
                         (note.checkIsLocalSystem ? "the local system account too." : account + ".") +
                         " The commands need none of the local system account's rights: the agent run by hand "
                         "hands on the same ones.");
    return;
  }
  if (note.checkIsLocalSystem) {
    note.lines.push_back(
        "This check runs as the local system account too, and asks for the console user's token as the agent does. "
        "It does not load that user's profile and environment, which the agent does before it starts the tool.");
    return;
  }
  note.lines.push_back("This check runs as " + account +
                       ". From this account it cannot check what only the local system account may do: have the "
                       "console user's token, and load that user's profile and environment, to start the tool.");
  if (report.token == TokenAnswer::kGranted) {
    note.lines.push_back("This platform hands the console user's token to " + account +
                         " all the same (Wine does so for every program), where Windows hands it to the local "
                         "system account only: on Windows the agent run by hand as " + account +
                         " starts nothing.");
    return;
  }
  note.lines.push_back("Run by hand as " + account +
                       ", or as any account but the local system account, the agent starts nothing.");
}

void WarnAboutPrinterName(CheckReport& report, const WideString& name) {
  std::string held;
  for (WCHAR separator : {TEXT(','), TEXT('\\')})
    if (name.Find(separator) != WideString::kNotFound)
      held += (held.empty() ? "'" : " and '") + U8(WideString(&separator, 1)) + "'";
  if (held.empty()) return;
  Place place;
  place.printer = U8(name);
  report
      .Warn("printer-name-separator", place,
            "the name holds " + held +
                ", which no printer name of the platform holds: they are the spooler's own separators "
                "(\\\\server\\printer, name,options), so the spooler installs no such printer "
                "(ERROR_INVALID_PRINTER_NAME) and agent /setkey takes the name only up to its first comma")
      .Read(U8(name))
      .Fix("name the printer without ',' and '\\'");
}

std::string DescribeRefusedPath(const WideString& name, const FolderPath& taken, const WideString& dataFile) {
  std::string text = Quoted(name);
  if (!taken.whole.IsEmpty() && taken.whole != name) text += ", made whole " + Quoted(taken.whole) + ",";
  return text + " is refused: " + U8(WideString(FolderPathReason(taken.problem))) +
         "; a name relative to the data file must stay in its folder " + Quoted(GetFolderOfPath(dataFile)) +
         " (the print-drivers tree around it is no safe bound: others may write there)";
}

std::string RefusedPathFix(const WideString& name, const FolderPath& taken, const std::string& whatElse) {
  switch (taken.problem) {
    case FolderPathProblem::kReservedCharacter: {
      std::string first;
      for (int at = 0; at < name.Length() && first.empty(); ++at) {
        WCHAR unit = name.At(at);
        if (unit < 0x20 || WideString(TEXT("<>\"|?*")).Find(unit) != WideString::kNotFound)
          first = ShownText(U8(WideString(&unit, 1)));
      }
      // A value's quotes are taken away only as a pair around all of it.
      return "take the '" + first + "' out of the name" +
             (first == "\"" ? " (the platform removes quotes only as a pair around the whole value)" : "");
    }
    case FolderPathProblem::kDriveOrStream:
      return "name the file from the data file's folder, without ':'";
    case FolderPathProblem::kDeviceName:
      return "rename the file or folder that has a device's name, and name it so";
    default:
      return whatElse;
  }
}

void WarnAboutValue(CheckReport& report, const WideString& path, const ScannedFile& scanned, platform::WideView section,
                    platform::WideView key) {
  const ScannedKey* found = scanned.Find(section, key);
  if (!found) return;
  if (found->rawValue.find(TEXT(" ;")) != platform::WideText::npos)
    report
        .Warn("value-comment", FilePlace(path, section, key, found->line),
              "the value holds ' ;': there are no comments at the end of a line, so everything after it is part "
              "of the value")
        .Read(U8(found->rawValue))
        .Fix("put the comment on a line of its own, starting with ';'");
  // A tab is a blank to the eye, and in a command the agent makes it one.
  WideString withoutTabs(platform::WideView(found->rawValue));
  withoutTabs.Replace(WideString(TEXT("\t")), WideString(TEXT(" ")));
  std::string invisible = InvisibleIn(withoutTabs);
  if (!invisible.empty())
    report
        .Warn("value-invisible", FilePlace(path, section, key, found->line),
              "the value holds " + invisible + ", which nobody sees and the agent reads as part of it")
        .Read(U8(found->rawValue))
        .Fix("write the value again without it");
}

Finding& StopAtMissingValue(CheckReport& report, const char* code, const WideString& path, const ScannedFile& scanned,
                            platform::WideView section, platform::WideView key, const std::string& file,
                            const std::string& consequence, bool elsewhere) {
  std::string sectionText = "[" + U8(section) + "]";
  Place place = FilePlace(path, section, key);
  if (!scanned.Find(section)) {
    NearMiss closest = WhyNoSection(scanned, section);
    if (closest.text.empty() && elsewhere) closest = WhyNoKey(scanned, section, key, elsewhere);
    place.key.clear();
    place.line = closest.line;
    return report
        .Stop(code, place,
              file + " has no section " + sectionText + (closest.text.empty() ? "" : ": " + closest.text) + ", " +
                  consequence)
        .Fix(closest.fix.empty() ? "add the section " + sectionText + " with its key " + U8(key) : closest.fix);
  }
  if (const ScannedKey* found = scanned.Find(section, key)) {
    place.line = found->line;
    return report.Stop(code, place, "the value is empty, " + consequence)
        .Read(std::string())
        .Fix("write the value after " + U8(key) + "=");
  }
  NearMiss closest = WhyNoKey(scanned, section, key, elsewhere);
  place.line = closest.line;
  return report
      .Stop(code, place,
            "the section " + sectionText + " of " + file + " has no key " + U8(key) +
                (closest.text.empty() ? "" : ": " + closest.text) + ", " + consequence)
      .Fix(closest.fix.empty() ? "add " + U8(key) + "= to " + sectionText : closest.fix);
}

void WarnAboutClimbingName(CheckReport& report, const Place& place, const WideString& name, const WideString& whole) {
  bool climbs = false;
  int start = 0;
  for (int at = 0; at <= name.Length(); ++at) {
    if (at < name.Length() && name.At(at) != TEXT('\\') && name.At(at) != TEXT('/')) continue;
    climbs = climbs || name.Mid(start, at - start).Trimmed() == TEXT("..");
    start = at + 1;
  }
  if (!climbs) return;
  report
      .Warn("path-climbs", place,
            "the name climbs out of its folder through '..' and back in; the agent takes it, as it stays in the "
            "folder made whole (" + Quoted(whole) + "), but it names that file only while the folders it passes "
            "keep their names")
      .Read(U8(name))
      .Fix("write the name from the folder down, without '..'");
}

bool TooLongForProfileCalls(const WideString& path) { return path.Length() >= MAX_PATH; }

}  // namespace check
