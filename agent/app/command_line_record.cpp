#include "agent/app/command_line_record.h"

CommandLineRecord::~CommandLineRecord() = default;

void CommandLineRecord::ParseParam(const WCHAR* param, bool isFlag, bool isLast) {
  ++parameterCount;
  if (!isFlag) plainParameters.emplace_back(param);
  if (isLast) sawLast = true;
}

void ParseCommandLine(CommandLineRecord& record, const std::vector<std::basic_string<WCHAR>>& parameters) {
  for (size_t i = 0; i < parameters.size(); ++i) {
    const std::basic_string<WCHAR>& parameter = parameters[i];
    bool isFlag = !parameter.empty() && (parameter[0] == TEXT('/') || parameter[0] == TEXT('-'));
    const WCHAR* text = parameter.c_str() + (isFlag ? 1 : 0);
    record.ParseParam(text, isFlag, i + 1 == parameters.size());
  }
}
