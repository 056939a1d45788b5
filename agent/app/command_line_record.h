// The application framework's command-line record: the framework splits the
// command line into parameters and hands each one, in order, to ParseParam.
// Derived records extend it with their own fields and override the hook.
#pragma once

#include "agent/common/wide_string.h"

#include <vector>

class CommandLineRecord {
 public:
  CommandLineRecord() = default;
  virtual ~CommandLineRecord();

  // Called once per parameter: the text without its leading flag character,
  // whether it was written as a flag ('/' or '-'), and whether it is the last
  // one. The framework's own handling counts the parameters and keeps the
  // plain ones.
  virtual void ParseParam(const WCHAR* param, bool isFlag, bool isLast);

  int ParameterCount() const { return parameterCount; }
  const std::vector<WideString>& PlainParameters() const { return plainParameters; }
  bool SawLast() const { return sawLast; }

 private:
  int parameterCount = 0;
  std::vector<WideString> plainParameters;
  bool sawLast = false;
};

// Splits `parameters` with the framework's flag rule and feeds them to the
// record's hook, in order.
void ParseCommandLine(CommandLineRecord& record, const std::vector<std::basic_string<WCHAR>>& parameters);
