// Why a file that the road names cannot be had, as exactly as the machine
// tells: not "not there", but which part of the path is missing, what the
// folder holds instead (a name that differs only in letter case, blanks or
// an invisible character), and how the platform reads the name as it was
// written (a trailing '\' makes a folder's name, nothing expands %...%, a
// short 8.3 name is not on every volume). The checks of every file on the
// road (the data file, the tool configuration, the program, the command
// file beside the agent) ask here, so that each gets the same exact cause.
#pragma once

#include "agent/common/wide_string.h"
#include "platform/win32.h"

#include <string>
#include <vector>

namespace check {

// The rule a finding states and what to do about it.
struct Cause {
  std::string text;
  std::string fix;
};

// Why `path` (made whole) is no file to read or start: `error` is what the
// platform answered for it (ERROR_DIRECTORY for a folder); `written` the
// name as the packager wrote it (the value read from a file), or empty.
// `what` names the file for a person: "the tool configuration file";
// `consequence` what follows for the agent ("so the start fails");
// `relativeTo` the folder that `written` is relative to, below which a
// file of that name elsewhere is looked for (a name written relative to
// the wrong folder).
Cause WhyNoFile(const WideString& path, const WideString& written, DWORD error, const std::string& what,
                const std::string& consequence = std::string(), const WideString& relativeTo = WideString());

// How the platform reads a name as written, where a packager may mean
// otherwise, with what to write instead; none for a plain name.
// `relative`: the name is joined to a folder (so "\\server\share" is no
// network path).
std::vector<Cause> NotesOnName(const WideString& written, bool relative);

// The names in a folder (files and folders), in the platform's order;
// empty when it cannot be listed.
std::vector<WideString> FolderEntries(const WideString& folder);

// Two names that are the same once letter case, blanks and the invisible
// characters are set aside: what a person reading both sees as one.
bool LookAlike(const WideString& a, const WideString& b);

// Two names that are one slip apart, letter case, blanks and invisible
// characters aside: a character left out, added, changed or two swapped
// (two such slips in a name of eight characters or more); one digit for
// another is another number, no slip. Not for names that look alike or are
// the same.
bool OneSlipApart(const WideString& a, const WideString& b);

// What `written` comes nearest to among `names`, for a person: "'Status',
// which looks the same: they differ in blanks" or "'StatusMonitor', a slip
// of a character away"; empty when none is near.
std::string NearestOf(const WideString& written, const std::vector<WideString>& names, WideString* nearest = nullptr);

// "'a', 'b' and 3 more": a list for one line.
std::string ListOfNames(const std::vector<WideString>& names, size_t most = 8);

// The invisible characters that a text holds, written out: "<U+200B>"
// (empty when none): a value that looks right and is not.
std::string InvisibleIn(const WideString& text);

}  // namespace check
