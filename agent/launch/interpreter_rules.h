// A tool that the platform starts through the command interpreter. The
// platform starts a batch file (.bat, .cmd) not as a program of its own but
// as cmd.exe /c "<the command line>", and the interpreter reads that line by
// its own rules before the batch file sees any argument: it expands
// %NAME% (and !NAME! where delayed expansion is on) everywhere, and outside
// double quotes it runs what follows & or | as further commands, redirects
// at < and >, and takes ^ as an escape. Backslashes mean nothing to it, so
// the escaping that the platform's CommandLineToArgvW reading needs
// (EscapeCommandLineValue) protects nothing there.
//
// The agent, as the local system account, must never let a text that
// someone else chose (a printer's name, a driver's name) reach the
// interpreter where it acts. A name goes to such a tool only where the
// interpreter reads it within double quotes and takes every unit of it as
// it is; a name that cannot stand so is refused and nothing is started.
// The template and the driver value are the packager's own and go in as
// written; agent-check warns where the interpreter acts on them. The agent
// and agent-check read the one table and the rules below.
#pragma once

#include "agent/common/wide_string.h"

#include <cstdint>
#include <vector>

// Whether the platform starts the program at `programPath` through the
// command interpreter: the last part of the path, as the platform makes the
// path whole (MakeWholePath), ends in .bat or .cmd, in any letter case.
// Made whole: "/" is a separator as "\" is, "." and ".." parts are folded,
// and the trailing dots and blanks of the last part are dropped
// ("tool.bat." and "tool.BAT  " are tool.bat); a stream name after the file's name
// ("tool.bat::$DATA") names the same file. A name without an extension is
// started with ".exe" added, never as a batch file.
bool StartsThroughInterpreter(WideString::View programPath);

// The command line that the interpreter receives when the platform starts a
// batch file with `commandLine`: cmd.exe of the system folder, /c, and the
// whole command line in quotes, which the interpreter takes off again (the
// first and the last quote of what follows /c).
WideString InterpreterCommandLine(const WideString& commandLine);

// What the interpreter does with a unit of a command line.
struct InterpreterCharacter {
  WCHAR unit;
  // Whether it acts within double quotes too; the others act outside
  // quotes only.
  bool actsWithinQuotes;
  const WCHAR* effect;  // for people: what the interpreter does with it
};

// The units that the interpreter acts on, besides the control characters
// (U+0000 to U+001F, U+007F: see kInterpreterControlEffect). A name holding
// any that acts within quotes cannot be passed at all.
inline constexpr InterpreterCharacter kInterpreterCharacters[] = {
    {TEXT('"'), true, TEXT("opens or closes quotes, and no escape keeps it within them")},
    {TEXT('%'), true, TEXT("expands an environment variable (%NAME%), within quotes too")},
    {TEXT('!'), true,
     TEXT("expands an environment variable (!NAME!), within quotes too, where delayed expansion is on, which "
          "the console user's own setting can turn on")},
    {TEXT('&'), false, TEXT("ends the command and runs what follows as another")},
    {TEXT('|'), false, TEXT("pipes the command's output into what follows, run as another command")},
    {TEXT('<'), false, TEXT("reads the command's input from the file named after it")},
    {TEXT('>'), false, TEXT("writes the command's output into the file named after it")},
    {TEXT('^'), false, TEXT("escapes the character after it and is dropped")},
    {TEXT('('), false, TEXT("opens a block of commands")},
    {TEXT(')'), false, TEXT("closes a block of commands")},
};
inline constexpr const WCHAR* kInterpreterControlEffect =
    TEXT("is a control character: a line break ends the command line, and the interpreter promises nothing "
         "for the others");

// The entry of the table for a unit, a control character's own entry
// (with kInterpreterControlEffect), or null for a unit that the interpreter
// takes as it is wherever it stands.
const InterpreterCharacter* InterpreterCharacterOf(WCHAR unit);

// How the interpreter reads each unit of a command line's arguments, by
// its rules for quotes: a quote opens or closes quotes, and outside them a
// caret escapes the unit after it (an escaped quote opens nothing).
enum class InterpreterReading : std::uint8_t {
  kWithinQuotes,  // between quotes
  kQuote,         // a quote that opens or closes them
  kOutside,       // outside quotes, where the table's units act
  kEscape,        // a caret outside quotes, dropped
  kEscaped,       // the unit after such a caret, taken as it is
};
std::vector<InterpreterReading> ReadAsInterpreter(WideString::View text);

// Why a name cannot be passed to a tool that the interpreter starts; empty
// when it can. `reading` is how the interpreter reads the name's place in
// the template; `closingQuoteFollows` whether a quote comes right after it.
// The text reads on from "the <what> ...".
WideString InterpreterRefusal(const WideString& name, InterpreterReading reading, bool closingQuoteFollows);

// The parameters that a batch file receives for the argument text, as its
// %~1, %~2, ...: of the text, the interpreter's first command (up to an &,
// a | or a line break outside quotes), without its redirections (< > and
// the file after them) and escaping carets, split at blanks, tabs, commas,
// semicolons and equal signs outside quotes, each without its enclosing
// quotes. Environment variables are shown as written: which of them the
// interpreter expands is the console user's matter.
std::vector<WideString> SplitBatchParameters(WideString::View arguments);
