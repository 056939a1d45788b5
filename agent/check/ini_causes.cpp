#include "agent/check/ini_causes.h"

#include "agent/check/check_support.h"
#include "agent/check/file_causes.h"

namespace check {

namespace {

WideString Wide(platform::WideView text) { return WideString(text); }

std::string Line(int line) { return "line " + std::to_string(line); }

std::string Header(platform::WideView name) { return "[" + U8(name) + "]"; }

// A line that the platform ignores and that begins as `start` does, apart
// from what nobody sees: "[Status" without its ']', "Config tools\x.ini"
// without its '=', the key before any header, or a line behind a byte-order
// mark that only a file's start may hold.
const IgnoredLineAt* IgnoredLineLike(const ScannedFile& scanned, const WideString& start) {
  for (const IgnoredLineAt& ignored : scanned.ignored) {
    WideString text = Wide(ignored.text);
    // The visible text from its start, as long as `start` is.
    WideString visible;
    for (WCHAR unit : text.AsView())
      if (!LookAlike(WideString(&unit, 1), WideString())) visible.AppendUnit(unit);
    if (LookAlike(visible.Left(std::min(visible.Length(), start.Length())), start)) return &ignored;
  }
  return nullptr;
}

// Why the platform ignores a line, and what to write instead (`fix` for a
// line that is plainly meant as `meant`).
NearMiss WhyIgnored(const ScannedFile& scanned, const IgnoredLineAt& ignored, const std::string& fix) {
  WideString text = Wide(ignored.text);
  std::string invisible = InvisibleIn(text);
  if (ignored.line == 1 && scanned.secondMark)
    return {"line 1 starts with the file's second byte-order mark, which the platform reads as text, so the line is "
            "neither a header nor a key",
            "save the file with one byte-order mark", ignored.line};
  if (!text.IsEmpty() && (text.At(0) == 0xFEFF || text.StartsWith(WideString(TEXT("\x00EF\x00BB\x00BF")))))
    return {Line(ignored.line) + " starts with a byte-order mark, which only a file's start may hold (were two files "
                                 "joined?), and the platform reads it as text, so the line is neither a header nor a "
                                 "key",
            "take the byte-order mark out of the line", ignored.line};
  switch (ignored.kind) {
    case IgnoredLine::kUnclosedHeader:
      return {Line(ignored.line) + " " + Quoted(text) + " is a header without its closing ']', which the platform "
                                                       "ignores",
              "close the header with ']'", ignored.line};
    case IgnoredLine::kBeforeFirstSection:
      return {Line(ignored.line) + " " + Quoted(text) + " stands before the first section header, where the "
                                                       "platform reads no key",
              "put the key below its section's header", ignored.line};
    case IgnoredLine::kNoEquals:
      break;
  }
  return {Line(ignored.line) + " " + Quoted(text) +
              (invisible.empty() ? std::string(" has no '='") : " holds " + invisible + " and no '='") +
              ", so the platform takes it for no key",
          fix, ignored.line};
}

}  // namespace

NearMiss WhyNoSection(const ScannedFile& scanned, platform::WideView section) {
  WideString wanted = Wide(section);
  // Nothing to be near: a file of no bytes, or of blank lines and comments.
  if (scanned.read && scanned.sections.empty() && scanned.ignored.empty())
    return {scanned.lastLine == 0 ? "the file is empty (no bytes)" : "the file holds only blank lines and comments",
            {}, 0};
  // "[Programs]" where a section's name belongs: the brackets are the
  // header's, not the name's.
  if (wanted.Length() > 2 && wanted.At(0) == TEXT('[') && wanted.Last() == TEXT(']'))
    if (const ScannedSection* inner = scanned.Find(wanted.Mid(1, wanted.Length() - 2).AsView()))
      return {"the name is written with the header's brackets, and the file has the section " +
                  Header(inner->name) + " (" + Line(inner->line) + ")",
              "write the name without its brackets, " + U8(inner->name), inner->line};
  for (const ScannedSection& each : scanned.sections) {
    WideString name = Wide(each.name);
    if (each.nameHoldsBracket && LookAlike(name.Left(std::min(name.Length(), wanted.Length())), wanted) &&
        name.Length() > wanted.Length() && name.At(wanted.Length()) == TEXT(']'))
      return {"the header on " + Line(each.line) + " holds text after its ']' that ends in another ']', and the "
                                                   "platform reads a section's name up to the line's last ']': that "
                                                   "header names the section " + Quoted(name),
              "write the header alone on its line, " + Header(section) + ", and a comment on a line of its own",
              each.line};
  }
  // A name that looks the same, or is a slip of a character away.
  std::vector<WideString> names;
  for (const ScannedSection& each : scanned.sections) names.push_back(Wide(each.name));
  WideString nearest;
  std::string closeBy = NearestOf(wanted, names, &nearest);
  if (!closeBy.empty())
    for (const ScannedSection& each : scanned.sections)
      if (Wide(each.name) == nearest)
        return {"the file has the section " + closeBy + " (" + Line(each.line) + ")",
                "name the section alike in both places (" + Header(section) + " asked for, " + Header(each.name) +
                    " in the file)",
                each.line};
  if (const IgnoredLineAt* ignored = IgnoredLineLike(scanned, WideString(TEXT("[")) + wanted))
    return WhyIgnored(scanned, *ignored, "write the header as [Name] on a line of its own");
  return {};
}

NearMiss WhyNoKey(const ScannedFile& scanned, platform::WideView section, platform::WideView key, bool elsewhere) {
  WideString wanted = Wide(key);
  const ScannedSection* read = scanned.Find(section);
  if (read) {
    std::vector<WideString> names;
    for (const ScannedKey& each : read->keys) names.push_back(Wide(each.name));
    WideString nearest;
    std::string closeBy = NearestOf(wanted, names, &nearest);
    if (!closeBy.empty())
      for (const ScannedKey& each : read->keys)
        if (Wide(each.name) == nearest)
          return {"the section has the key " + closeBy + " (" + Line(each.line) + ")",
                  "write the key's name as " + Quoted(wanted), each.line};
  }
  // The key on the header's own line, after its ']', where nothing is read.
  if (read && !read->nameHoldsBracket) {
    WideString after = Wide(read->afterBracket);
    if (LookAlike(after.Left(std::min(after.Length(), wanted.Length())), wanted))
      return {"the key stands on the header's own line (" + Line(read->line) + "), after its ']', where the platform "
                                                                              "reads nothing",
              "put the key on a line of its own below the header", read->line};
  }
  // The key elsewhere: in a repeat of the section, which is never read, or
  // in another section.
  for (const ScannedSection& each : scanned.sections) {
    if (&each == read) continue;
    for (const ScannedKey& other : each.keys) {
      if (!WideString::EqualsIgnoringCase(Wide(other.name).AsView(), wanted.AsView())) continue;
      bool repeat = WideString::EqualsIgnoringCase(Wide(each.name).AsView(), Wide(section).AsView());
      if (!repeat && !elsewhere) continue;
      if (repeat)
        return {"the key is on " + Line(other.line) + ", in a second " + Header(section) + " (" + Line(each.line) +
                    "), which the platform never reads: only the first section of a name is",
                "move the key into the first " + Header(section) + " and take the second header away", other.line};
      return {"the key is on " + Line(other.line) + ", in " + Header(each.name) + ", but the agent reads it in " +
                  Header(section) + " only",
              "move the key into " + Header(section), other.line};
    }
  }
  if (const IgnoredLineAt* ignored = IgnoredLineLike(scanned, wanted))
    return WhyIgnored(scanned, *ignored, "write the key as " + U8(wanted) + "=value in " + Header(section));
  return {};
}

}  // namespace check
