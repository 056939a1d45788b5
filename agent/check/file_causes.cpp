#include "agent/check/file_causes.h"

#include "agent/check/check_support.h"
#include "agent/check/shown_text.h"

#include <algorithm>
#include <cstdio>

namespace check {

namespace {

bool IsSeparator(WCHAR unit) { return unit == TEXT('\\') || unit == TEXT('/'); }

// The parts of a name between its separators, empty ones left out.
std::vector<WideString> PartsOf(const WideString& name) {
  std::vector<WideString> parts;
  int start = 0;
  for (int at = 0; at <= name.Length(); ++at) {
    if (at < name.Length() && !IsSeparator(name.At(at))) continue;
    if (at > start) parts.push_back(name.Mid(start, at - start));
    start = at + 1;
  }
  return parts;
}

// The root that a whole path starts with ("C:\", "\\server\share\"), and
// the length of it; 0 for a path without one.
int RootLength(const WideString& path) {
  if (path.Length() >= 3 && path.At(1) == TEXT(':') && IsSeparator(path.At(2))) return 3;
  if (path.Length() >= 2 && IsSeparator(path.At(0)) && IsSeparator(path.At(1))) {
    int separators = 0;
    for (int at = 2; at < path.Length(); ++at)
      if (IsSeparator(path.At(at)) && ++separators == 2) return at + 1;
  }
  return 0;
}

// The short (8.3) form that the platform may give a long name: up to six
// characters, '~', digits, and an extension of up to three.
bool LooksShort(const WideString& part) {
  int tilde = part.Find(TEXT('~'));
  if (tilde < 1 || tilde > 6) return false;
  int at = tilde + 1;
  int digits = 0;
  while (at < part.Length() && part.At(at) >= TEXT('0') && part.At(at) <= TEXT('9')) ++at, ++digits;
  if (digits == 0) return false;
  return at == part.Length() || (part.At(at) == TEXT('.') && part.Length() - at - 1 <= 3);
}

// The %NAME% texts of a name, each once.
std::vector<WideString> VariablesIn(const WideString& name) {
  std::vector<WideString> found;
  for (int at = name.Find(TEXT('%')); at != WideString::kNotFound; at = name.Find(TEXT('%'), at + 1)) {
    int end = name.Find(TEXT('%'), at + 1);
    if (end == WideString::kNotFound) break;
    WideString variable = name.Mid(at, end + 1 - at);
    if (end > at + 1 && std::find(found.begin(), found.end(), variable) == found.end()) found.push_back(variable);
    at = end;
  }
  return found;
}

bool IsBlankUnit(WCHAR unit) { return unit == TEXT(' ') || unit == TEXT('\t'); }

// A name as a person sees it: letter case, blanks and invisible characters
// set aside.
WideString Seen(const WideString& name) {
  WideString seen;
  for (WCHAR unit : name.AsView()) {
    bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    if (IsBlankUnit(unit) || (!surrogate && IsShownEscaped(static_cast<char32_t>(unit)))) continue;
    seen.AppendUnit(unit);
  }
  return seen.Lowered();
}

// What `name` differs from a look-alike by, for a person.
std::string DiffersBy(const WideString& name, const WideString& lookAlike) {
  std::string ours = InvisibleIn(name), theirs = InvisibleIn(lookAlike);
  if (!ours.empty() && theirs.empty()) return "the name written holds " + ours + ", which nobody sees";
  if (!theirs.empty() && ours.empty()) return "the name there holds " + theirs + ", which nobody sees";
  if (!ours.empty()) return "the names hold invisible characters: " + ours + " and " + theirs;
  return "they differ in blanks";
}

// The entries of the folder named like `part` apart from its extension.
std::vector<WideString> OtherExtensions(const std::vector<WideString>& entries, const WideString& part) {
  auto stem = [](const WideString& name) {
    int dot = name.ReverseFind(TEXT('.'));
    return (dot > 0 ? name.Left(dot) : name).Lowered();
  };
  std::vector<WideString> found;
  for (const WideString& entry : entries)
    if (stem(entry) == stem(part) && !WideString::EqualsIgnoringCase(entry.AsView(), part.AsView()))
      found.push_back(entry);
  return found;
}

// Files of the name below a folder (a few levels deep, a bounded number
// of folders), as paths relative to it.
std::vector<WideString> FilesNamedBelow(const WideString& folder, const WideString& name) {
  constexpr size_t kMostFolders = 400;
  constexpr int kDeepest = 4;
  std::vector<WideString> found;
  std::vector<std::pair<WideString, int>> pending{{WideString(), 0}};
  for (size_t visited = 0; !pending.empty() && visited < kMostFolders; ++visited) {
    auto [relative, depth] = pending.back();
    pending.pop_back();
    WideString here = relative.IsEmpty() ? folder : folder + TEXT("\\") + relative;
    WIN32_FIND_DATAW entry;
    FindSearch search(FindFirstFileW((here + TEXT("\\*")).CStr(), &entry));
    if (!search) continue;
    do {
      WideString entryName(entry.cFileName);
      if (entryName == TEXT(".") || entryName == TEXT("..")) continue;
      WideString path = relative.IsEmpty() ? entryName : relative + TEXT("\\") + entryName;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (depth + 1 < kDeepest) pending.emplace_back(path, depth + 1);
      } else if (WideString::EqualsIgnoringCase(entryName.AsView(), name.AsView())) {
        found.push_back(path);
      }
    } while (FindNextFileW(search.Get(), &entry));
  }
  return found;
}

// Where the walk from the root finds the path broken: the missing part, or
// a file that stands where a folder must.
Cause WalkToBreak(const WideString& path, const std::string& what, const WideString& relativeTo) {
  int rootLength = RootLength(path);
  WideString folder = path.Left(rootLength);
  std::vector<WideString> parts = PartsOf(path.Mid(rootLength));
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    WideString candidate = folder + parts[i];
    WIN32_FIND_DATAW found;
    FindSearch search(FindFirstFileW(candidate.CStr(), &found));
    if (search) {
      bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!last && !isFolder)
        return {what + " " + Quoted(path) + " cannot be there: " + Quoted(candidate) +
                    " is a file, not a folder, so nothing lies in it",
                "name the file by the path where it is"};
      folder = candidate + TEXT("\\");
      continue;
    }
    WideString shownFolder = folder.Length() > rootLength ? folder.Left(folder.Length() - 1) : folder;
    std::vector<WideString> entries = FolderEntries(shownFolder);
    std::string text = what + " " + Quoted(path) + " is not there: the folder " + Quoted(shownFolder) + " has no " +
                       (last ? "file " : "folder ") + Quoted(parts[i]);
    WideString nearest;
    std::string closeBy = NearestOf(parts[i], entries, &nearest);
    if (!closeBy.empty())
      return {text + ", but it has " + closeBy, "write the name as it is there, " + Quoted(nearest)};
    std::vector<WideString> others = last ? OtherExtensions(entries, parts[i]) : std::vector<WideString>();
    if (!others.empty())
      return {text + ", but it has " + ListOfNames(others) + ", of another extension",
              "write the name with the extension of the file that is there"};
    std::vector<WideString> elsewhere =
        relativeTo.IsEmpty() ? std::vector<WideString>() : FilesNamedBelow(relativeTo, parts.back());
    if (!elsewhere.empty())
      return {text + "; a file of that name is at " + ListOfNames(elsewhere) + ", relative to " + Quoted(relativeTo),
              "write the name from " + Quoted(relativeTo) + " down, as " + Quoted(elsewhere.front())};
    text += entries.empty() ? ", and holds nothing" : "; it holds " + ListOfNames(entries);
    return {text, last ? "put the file there, or write the name of a file that is there"
                       : "put the folder there, or write the name of a folder that is there"};
  }
  return {what + " " + Quoted(path) + " cannot be found", "see that the file is there and can be read"};
}

}  // namespace

std::vector<WideString> FolderEntries(const WideString& folder) {
  std::vector<WideString> names;
  WideString pattern = folder;
  if (pattern.IsEmpty() || !IsSeparator(pattern.Last())) pattern += TEXT("\\");
  pattern += TEXT("*");
  WIN32_FIND_DATAW found;
  FindSearch search(FindFirstFileW(pattern.CStr(), &found));
  if (!search) return names;
  do {
    WideString name(found.cFileName);
    if (name != TEXT(".") && name != TEXT("..")) names.push_back(name);
  } while (FindNextFileW(search.Get(), &found));
  return names;
}

bool LookAlike(const WideString& a, const WideString& b) { return Seen(a) == Seen(b); }

bool OneSlipApart(const WideString& a, const WideString& b) {
  WideString seenA = Seen(a), seenB = Seen(b);
  platform::WideView x = seenA.AsView(), y = seenB.AsView();
  if (x == y || x.empty() || y.empty()) return false;
  size_t slips = std::min(x.size(), y.size()) >= 8 ? 2 : 1;
  if ((x.size() > y.size() ? x.size() - y.size() : y.size() - x.size()) > slips) return false;
  // Edit distance with swaps of neighbours (optimal string alignment).
  std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
  for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= x.size(); ++i)
    for (size_t j = 1; j <= y.size(); ++j) {
      // One digit for another is another number (KEY-1, KEY-2), no slip.
      auto digit = [](WCHAR unit) { return unit >= TEXT('0') && unit <= TEXT('9'); };
      size_t cost = x[i - 1] == y[j - 1] ? 0 : digit(x[i - 1]) && digit(y[j - 1]) ? slips + 1 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[x.size()][y.size()] <= slips;
}

std::string NearestOf(const WideString& written, const std::vector<WideString>& names, WideString* nearest) {
  for (const WideString& name : names)
    if (name != written && LookAlike(name, written)) {
      if (nearest) *nearest = name;
      return Quoted(name) + ", which looks the same: " + DiffersBy(written, name);
    }
  for (const WideString& name : names)
    if (OneSlipApart(name, written)) {
      if (nearest) *nearest = name;
      std::string text = Quoted(name) + ", a slip of a character away";
      // One character for another: which, by number too, for one that
      // looks like the other (a non-breaking hyphen for a hyphen).
      if (name.Length() == written.Length()) {
        WideString a = name.Lowered(), b = written.Lowered();
        int differ = 0, at = -1;
        for (int i = 0; i < a.Length(); ++i)
          if (a.At(i) != b.At(i)) ++differ, at = at < 0 ? i : at;
        auto shown = [](WCHAR unit) {
          char number[16];
          std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(unit));
          return "'" + U8(WideString(&unit, 1)) + "' (" + number + ")";
        };
        if (differ == 1)
          text += ": " + shown(written.At(at)) + " is written where it has " + shown(name.At(at));
      }
      return text;
    }
  return std::string();
}

std::string ListOfNames(const std::vector<WideString>& names, size_t most) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < most; ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += Quoted(names[i]);
  }
  if (names.size() > most) text += " and " + std::to_string(names.size() - most) + " more";
  return text;
}

std::string InvisibleIn(const WideString& text) {
  // Half of a surrogate pair alone is no code point, and UTF-8 would show
  // it as U+FFFD: it is named by its own number, and left out of the rest.
  std::string shown;
  WideString rest;
  for (int at = 0; at < text.Length(); ++at) {
    WCHAR unit = text.At(at);
    bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && at + 1 < text.Length() && text.At(at + 1) >= 0xDC00 && text.At(at + 1) <= 0xDFFF) {
      rest += WideString(text.AsView().substr(static_cast<size_t>(at), 2));
      ++at;
    } else if (high || low) {
      std::string half = EscapedPoint(unit) + " (half of a surrogate pair, alone)";
      if (shown.find(half) == std::string::npos) shown += (shown.empty() ? "" : ", ") + half;
    } else {
      rest += WideString(&unit, 1);
    }
  }
  for (char32_t point : EscapedPointsOf(U8(rest))) shown += (shown.empty() ? "" : ", ") + EscapedPoint(point);
  return shown;
}

std::vector<Cause> NotesOnName(const WideString& written, bool relative) {
  std::vector<Cause> notes;
  if (relative && written.Length() >= 2 && IsSeparator(written.At(0)) && IsSeparator(written.At(1)))
    notes.push_back({"a name relative to the folder that starts with '\\\\' is joined to the folder like any "
                     "other, not taken as a network path",
                     "copy the file into the folder and name it from there"});
  else if (relative && !written.IsEmpty() && IsSeparator(written.At(0)))
    notes.push_back({"a name relative to the folder that starts with '\\' is joined to the folder, not taken from "
                     "the drive's root",
                     "name the file from the folder down, without the leading '\\'"});
  for (const WideString& variable : VariablesIn(written))
    notes.push_back({"nothing expands " + Quoted(variable) + " in a path: it is taken as written, as the name of a "
                                                              "folder or file",
                     "write the path itself, without " + Quoted(variable)});
  std::vector<WideString> parts = PartsOf(written);
  for (size_t i = 0; i < parts.size(); ++i) {
    const WideString& part = parts[i];
    if (LooksShort(part))
      notes.push_back({Quoted(part) + " has the form of a short (8.3) name, which a volume may not keep (the "
                                      "platform can be told to make none, and Wine makes others, such as "
                                      "'STAT~KKZ')",
                       "write the long name of that folder or file"});
    bool last = i + 1 == parts.size();
    if (!last && (IsBlankUnit(part.Last()) || IsBlankUnit(part.At(0))))
      notes.push_back({"the folder's name " + Quoted(part) + (IsBlankUnit(part.At(0)) ? " starts" : " ends") +
                           " with a blank, which the platform keeps in it (only the last part of a path loses its "
                           "trailing blanks)",
                       "write the folder's name without the blank"});
  }
  std::string invisible = InvisibleIn(written);
  if (!invisible.empty())
    notes.push_back({"the name holds " + invisible + ", which nobody sees", "write the name again, typed afresh"});
  return notes;
}

Cause WhyNoFile(const WideString& path, const WideString& written, DWORD error, const std::string& what,
                const std::string& consequence, const WideString& relativeTo) {
  Cause cause;
  const WideString& name = written.IsEmpty() ? path : written;
  if (!path.IsEmpty() && IsSeparator(path.Last())) {
    WCHAR separator = !name.IsEmpty() && IsSeparator(name.Last()) ? name.Last() : TEXT('\\');
    cause = {what + " " + Quoted(path) + " ends in '" + U8(WideString(&separator, 1)) +
                 "', the form of a folder's name, and the platform opens no file through a name that ends so",
             "write the file's name without the separator at its end"};
  } else if (error == ERROR_DIRECTORY) {
    std::vector<WideString> entries = FolderEntries(path);
    cause = {what + " " + Quoted(path) + " is a folder, not a file" +
                 (entries.empty() ? std::string(", and an empty one") : "; it holds " + ListOfNames(entries)),
             "name the file itself, in the folder or where it is"};
  } else {
    cause = WalkToBreak(path, what, relativeTo);
  }
  if (!consequence.empty()) cause.text += ", " + consequence;
  std::vector<Cause> notes = NotesOnName(name, !written.IsEmpty());
  for (const Cause& note : notes) cause.text += "; " + note.text;
  // How the name was read is the cause the packager can mend.
  if (!notes.empty()) cause.fix = notes.front().fix;
  return cause;
}

}  // namespace check
