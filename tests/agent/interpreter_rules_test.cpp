// The rules for a tool that the platform starts through the command
// interpreter: which programs those are, where and which names can be
// passed to them, and what a batch file receives.
#include "agent/launch/interpreter_rules.h"
#include "agent/launch/printer_tool_launcher.h"

#include <gtest/gtest.h>

namespace {

WideString W(const char* text) { return WideString::FromUtf8(text); }

TEST(InterpreterRules, TellsTheProgramsThatThePlatformStartsThroughTheInterpreter) {
  for (const char* path : {"C:\\Tools\\status.bat", "C:\\Tools\\status.cmd", "C:\\Tools\\STATUS.BAT",
                           "C:\\Tools\\status.Cmd", "C:\\Tools\\status.bat.", "C:\\Tools\\status.bat . .",
                           "C:\\Tools\\status.cmd   ", "C:/Tools/status.bat", "C:\\Tools\\status.bat\\.",
                           "C:\\Tools\\other.exe\\..\\status.bat", "C:\\Tools\\status.bat::$DATA",
                           "C:\\Tools\\status.bat:stream", "C:status.bat", "status.bat", "\\\\server\\share\\s.cmd"})
    EXPECT_TRUE(StartsThroughInterpreter(W(path).AsView())) << path;
  for (const char* path : {"C:\\Tools\\status.exe", "C:\\Tools\\status", "C:\\Tools\\status.bat.exe",
                           "C:\\Tools\\status.batch", "C:\\Tools\\status.bat\\..\\run.exe", "C:\\status.bat\\tool",
                           "C:\\Tools\\statusbat", "C:\\Tools\\.bat\\x", "C:bat", ""})
    EXPECT_FALSE(StartsThroughInterpreter(W(path).AsView())) << path;
}

TEST(InterpreterRules, ReadsQuotesAndCaretsAsTheInterpreterDoes) {
  using R = InterpreterReading;
  std::vector<R> expected{R::kOutside, R::kQuote,  R::kWithinQuotes, R::kWithinQuotes, R::kQuote,
                          R::kOutside, R::kEscape, R::kEscaped,      R::kOutside,      R::kEscape,
                          R::kEscaped, R::kOutside};
  // a"b^"c ^" ^"x  -- a caret within quotes is a caret; outside, an
  // escaped quote opens nothing.
  EXPECT_EQ(ReadAsInterpreter(W("a\"b^\" ^\"x^&y").AsView()), expected);
}

// Every name kind that the template's placeholders stand for, in every
// place and with every unit that matters: the expansion of a template for
// a tool that the interpreter starts passes the name as it is, or refuses.
TEST(InterpreterRules, PassesANameAsItIsOrRefusesIt) {
  const ArgumentPlaceholder& printer = kArgumentPlaceholders[0];
  const ArgumentPlaceholder& driver = kArgumentPlaceholders[1];
  struct {
    const ArgumentPlaceholder* placeholder;
    const char* argumentTemplate;
    const char* value;
    const char* arguments;  // null: refused
    const char* because;    // part of the refusal
  } cases[] = {
      {&printer, "/p \"%PRINTER%\"", "Office Laser", "/p \"Office Laser\"", nullptr},
      {&printer, "/p \"%PRINTER%\"", "Lab & B | C < D > E ^ F (G)", "/p \"Lab & B | C < D > E ^ F (G)\"", nullptr},
      {&printer, "/p \"%PRINTER%\" \"%PRINTER%\"", "a,b;c=d", "/p \"a,b;c=d\" \"a,b;c=d\"", nullptr},
      {&printer, "/p \"x %PRINTER% y\"", "mid\\dle\\", "/p \"x mid\\dle\\ y\"", nullptr},
      {&printer, "/p \"%PRINTER%", "unclosed & fine", "/p \"unclosed & fine", nullptr},
      {&printer, "/p \"%PRINTER%\"", "", "/p \"\"", nullptr},
      {&printer, "/p \"%PRINTER%\"", "Lab\" & echo X>injected.txt & rem \"", nullptr, "U+0022"},
      {&printer, "/p \"%PRINTER%\"", "%USERNAME%", nullptr, "U+0025"},
      {&printer, "/p \"%PRINTER%\"", "!USERNAME!", nullptr, "U+0021"},
      {&printer, "/p \"%PRINTER%\"", "line\nbreak", nullptr, "U+000A"},
      {&printer, "/p \"%PRINTER%\"", "cr\rgone", nullptr, "U+000D"},
      {&printer, "/p \"%PRINTER%\"", "tab\there", nullptr, "U+0009"},
      {&printer, "/p \"%PRINTER%\"", "del\x7f", nullptr, "U+007F"},
      {&driver, "/d \"%DRIVER%\"", "ends\\", nullptr, "backslash"},
      {&driver, "/d \"%DRIVER%\\\"", "ends\\", "/d \"ends\\\\\"", nullptr},
      {&printer, "/p %PRINTER%", "Office", nullptr, "outside double quotes"},
      {&printer, "/p \"a\" %PRINTER%", "Office", nullptr, "outside double quotes"},
      {&printer, "/p ^\"%PRINTER%\"", "Office", nullptr, "outside double quotes"},
      {&printer, "/p \"^\"%PRINTER%\"", "Office", nullptr, "outside double quotes"},
      {&printer, "/p \"%PRINTER%\" then %PRINTER%", "Office", nullptr, "outside double quotes"},
  };
  for (const auto& c : cases) {
    ArgumentExpansion expansion =
        ReplacePlaceholderForInterpreter(W(c.argumentTemplate), *c.placeholder, W(c.value));
    SCOPED_TRACE(std::string(c.argumentTemplate) + " with " + c.value);
    if (c.arguments) {
      EXPECT_EQ(expansion.arguments.ToUtf8(), c.arguments);
      EXPECT_TRUE(expansion.refusal.IsEmpty()) << expansion.refusal.ToUtf8();
    } else {
      EXPECT_TRUE(expansion.arguments.IsEmpty()) << expansion.arguments.ToUtf8();
      EXPECT_NE(expansion.refusal.ToUtf8().find(c.because), std::string::npos) << expansion.refusal.ToUtf8();
      EXPECT_EQ(expansion.refusal.ToUtf8().rfind(std::string("the ") + WideString(c.placeholder->valueName).ToUtf8(), 0),
                0u);
    }
  }
  // The driver value is the packager's own: it goes in as written.
  ArgumentExpansion value = ReplacePlaceholderForInterpreter(W("/m %DRVVALUE%"), kArgumentPlaceholders[2], W("a & b"));
  EXPECT_EQ(value.arguments.ToUtf8(), "/m a & b");
  EXPECT_TRUE(value.refusal.IsEmpty());
}

// Each unit of the table is refused within quotes exactly when it acts
// there, and no other printable ASCII unit is.
TEST(InterpreterRules, RefusesWhatActsWithinQuotesAndNothingElse) {
  for (WCHAR unit = 0; unit < 0x80; ++unit) {
    const InterpreterCharacter* character = InterpreterCharacterOf(unit);
    WideString name = WideString(TEXT("a")) + WideString(&unit, 1) + TEXT("b");
    bool refused = !InterpreterRefusal(name, InterpreterReading::kWithinQuotes, true).IsEmpty();
    EXPECT_EQ(refused, character && character->actsWithinQuotes) << static_cast<int>(unit);
  }
}

TEST(InterpreterRules, SplitsABatchFilesParameters) {
  struct {
    const char* arguments;
    std::vector<const char*> parameters;
  } cases[] = {
      {" /p \"Lab & B\" a,b;c=d\t\"\" \"x\\\"", {"/p", "Lab & B", "a", "b", "c", "d", "", "x\\"}},
      {"/p a&b c", {"/p", "a"}},
      {"/p a|b", {"/p", "a"}},
      {"/p a\nb", {"/p", "a"}},
      {"/p a^&b ^^c \"^d\" (e)", {"/p", "a&b", "^c", "^d", "(e)"}},
      {"/p a>out.txt b <\"in put.txt\" c 2>>err d", {"/p", "a", "b", "c", "d"}},
      {"/p \"a > b\" %TEMP%", {"/p", "a > b", "%TEMP%"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const WideString& parameter : SplitBatchParameters(W(c.arguments).AsView())) got.push_back(parameter.ToUtf8());
    EXPECT_EQ(got, std::vector<std::string>(c.parameters.begin(), c.parameters.end())) << c.arguments;
  }
}

TEST(InterpreterRules, TheInterpreterReceivesTheWholeLineInQuotes) {
  WideString line = InterpreterCommandLine(W("\"C:\\t\\s.bat\" /p \"x\""));
  std::string text = line.ToUtf8();
  EXPECT_NE(text.find("\\cmd.exe /c \"\"C:\\t\\s.bat\" /p \"x\"\""), std::string::npos) << text;
  EXPECT_EQ(text.back(), '"');
}

}  // namespace
