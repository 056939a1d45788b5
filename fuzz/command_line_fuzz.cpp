// Feeds the agent's command-line record arbitrary parameters: the input is
// split at zero bytes into parameters, each read as UTF-8 (malformed bytes
// included) and flagged by its first character, as the framework does. The
// parse must never fail and its invariants must hold.
#include "agent/cmdline/agent_command_line.h"
#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::basic_string<WCHAR>> parameters;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parameters.push_back(platform::FromUtf8(current));
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  parameters.push_back(platform::FromUtf8(current));

  AgentCommandLine commandLine;
  ParseCommandLine(commandLine, parameters);

  int mode = commandLine.GetMode();
  if (mode < 0 || mode > 7) std::abort();
  if (mode != 0 && !commandLine.IsModeChosen()) std::abort();
  if (commandLine.ParameterCount() != static_cast<int>(parameters.size())) std::abort();
  // Values are trimmed at both ends.
  for (const WideString& value : {commandLine.GetTarget(), commandLine.GetSecondValue(), commandLine.GetAltValue(),
                                  commandLine.GetExtraValue()}) {
    if (!value.IsEmpty() && (value.At(0) == TEXT(' ') || value.Last() == TEXT(' '))) std::abort();
  }
  return 0;
}
