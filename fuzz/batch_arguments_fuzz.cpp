// Feeds the agent's rule for names passed to a batch tool arbitrary names
// (the input after its first byte, read as UTF-8, malformed bytes included),
// in one of a few templates (the first byte), and asks simwin's model of the
// command interpreter, with variables defined and delayed expansion on, what
// the batch file would receive. Whatever the name holds, a name that the
// agent passes reaches the batch file exactly, as the only command of the
// line and without redirections, and agent-check's reading of the
// parameters agrees; a template that puts the name outside quotes is always
// refused.
#include "agent/launch/interpreter_rules.h"
#include "agent/launch/printer_tool_launcher.h"
#include "interpreter.h"
#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Form {
  const char* argumentTemplate;
  // The parameters expected for name N: each entry is a text in which "N"
  // stands for the name; null ends the list. Refused when `outside`.
  std::vector<const char*> parameters;
  bool outside;
};

const Form kForms[] = {
    {"/p \"%PRINTER%\" /x", {"/p", "N", "/x"}, false},
    {"\"%PRINTER%\"", {"N"}, false},
    {"/p \"a %PRINTER% b\" \"%PRINTER%\"", {"/p", "a N b", "N"}, false},
    {"/p \"%PRINTER%", {"/p", "N"}, false},
    {"/p %PRINTER%", {}, true},
    {"/p ^\"%PRINTER%\"", {}, true},
    {"/p \"x\"%PRINTER%", {}, true},
};

std::u16string Units(const WideString& text) { return std::u16string(text.AsView().begin(), text.AsView().end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Form& form = kForms[data[0] % (sizeof kForms / sizeof kForms[0])];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  WideString name(platform::FromUtf8(bytes).c_str());
  ArgumentExpansion expansion =
      ReplacePlaceholderForInterpreter(WideString::FromUtf8(form.argumentTemplate), kArgumentPlaceholders[0], name);
  if (!expansion.refusal.IsEmpty()) {
    if (!expansion.arguments.IsEmpty()) std::abort();
    return 0;
  }
  if (form.outside) std::abort();

  std::vector<std::u16string> expected;
  for (const char* parameter : form.parameters) {
    std::u16string text = Units(WideString::FromUtf8(parameter));
    std::u16string whole;
    for (char16_t unit : text) {
      if (unit == u'N') whole += Units(name);
      else whole += unit;
    }
    expected.push_back(whole);
  }
  WideString commandLine = WideString(TEXT("\"C:\\Tools\\status.bat\" ")) + expansion.arguments;
  nlohmann::json environment = {{"USERNAME", "alice"}, {"A", "x\"&y"}, {"B", "%A%"}};
  simwin::detail::InterpreterReading reading = simwin::detail::ReadInterpreterLine(
      simwin::detail::InterpreterCommandLineOf(Units(commandLine)), environment, true);
  if (reading.commands.size() != 1 || !reading.commands[0].redirections.empty()) std::abort();
  if (reading.unquotedParameters != expected) std::abort();

  std::vector<std::u16string> checked;
  for (const WideString& parameter : SplitBatchParameters(expansion.arguments.AsView())) checked.push_back(Units(parameter));
  if (checked != expected) std::abort();
  return 0;
}
