// The command interpreter (cmd.exe) as the platform uses it to start a
// batch file: CreateProcess given a .bat or .cmd file starts
// "<system folder>\cmd.exe /c "<command line>"", and the interpreter reads
// that line by its own documented rules (cmd /?, set /?, the redirection
// operators) before the batch file sees a parameter. simwin reads the line
// the same way, so that a text that the interpreter would act on does here
// what it does there: a second command after &, a redirection, an expanded
// variable. It runs the batch file as its host program with the parameters
// that the batch file would receive (%~1, %~2, ...), and of the other
// commands it performs only what a person would find afterwards: the files
// that their output redirections make, and the text of an echo.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace simwin::detail {

// Whether the platform starts the file through the interpreter: its name
// ends in .bat or .cmd, letter case aside, once the trailing dots and
// blanks of the name are dropped as the platform drops them.
bool IsBatchFileName(std::u16string_view programName);

struct Redirection {
  std::u16string operatorText;  // "<", ">", ">>", "2>", ...
  std::u16string target;        // without quotes
};

// One command of the line, after the interpreter's reading: its text with
// carets and redirections taken out, quotes kept.
struct InterpretedCommand {
  std::u16string text;
  std::vector<Redirection> redirections;
};

struct InterpreterReading {
  std::u16string commandLine;  // what cmd.exe receives
  // The commands in the order in which the interpreter would run them; the
  // first is the batch file's own.
  std::vector<InterpretedCommand> commands;
  // The batch file's parameters: as %1, %2, ... (quotes kept) and as %~1,
  // %~2, ... (without their enclosing quotes).
  std::vector<std::u16string> parameters;
  std::vector<std::u16string> unquotedParameters;
};

// The system folder's cmd.exe, /c, and the command line in quotes.
std::u16string InterpreterCommandLineOf(std::u16string_view commandLine);

// Reads the command line that the platform hands the interpreter for a
// batch file, with the started process's environment (names letter case
// aside) and whether delayed expansion is on for the user.
InterpreterReading ReadInterpreterLine(std::u16string_view interpreterLine, const nlohmann::json& environment,
                                       bool delayedExpansion);

}  // namespace simwin::detail
