#include "agent/cmdline/agent_command_line.h"

#include "agent/common/text_length.h"
#include "agent/log/diagnostic_log.h"

static_assert(TextLength(kOptPairA) <= 7 && TextLength(kOptPairB) <= 7 && TextLength(kOptPairC) <= 7);
static_assert(TextLength(kOptModeA) <= 5 && TextLength(kOptModeB) <= 5 && TextLength(kOptModeC) <= 5 &&
              TextLength(kOptModeD) <= 5);
static_assert(TextLength(kOptSwitch) <= 3 && TextLength(kOptExtra) <= 3);
static_assert(TextLength(kLogParseEntry) <= 15 && TextLength(kLogParam) <= 15 && TextLength(kLogPlainParam) <= 19);
static_assert(TextLength(kLogMode5) <= 25 && TextLength(kLogMode6) <= 23 && TextLength(kLogMode7) <= 25);
static_assert(TextLength(kLogPairTarget) <= 21 && TextLength(kLogMode1) <= 17 && TextLength(kLogMode2) <= 15);
static_assert(TextLength(kLogModeTarget) <= 19 && TextLength(kLogMode4) <= 17 && TextLength(kLogAltValue) <= 11);
static_assert(TextLength(kLogSwitch) <= 15 && TextLength(kLogExtraValue) <= 15);

namespace {

// The first occurrence of the option text is at position 0.
bool BeginsWith(const WideString& parameter, const WCHAR* option) { return parameter.Find(WideString(option)) == 0; }

// The text after the first colon; a parameter without a colon gives its
// whole text, option name included. Not trimmed.
WideString RawValue(const WideString& parameter) {
  int colon = parameter.Find(TEXT(':'));
  return colon == WideString::kNotFound ? parameter : parameter.Mid(colon + 1);
}

WideString OptionValue(const WideString& parameter) { return RawValue(parameter).Trimmed(); }

}  // namespace

AgentCommandLine::AgentCommandLine()
    : reserved2(0), reserved3(0), switchSet(0), modeChosen(0), reserved4(0), mode(0) {}

// The text fields go last declared first, then the framework's part: the
// order in which the members are destroyed.
AgentCommandLine::~AgentCommandLine() = default;

void AgentCommandLine::TakePair(const WideString& parameter, std::int32_t pairMode, const WCHAR* modeLog) {
  WideString value = RawValue(parameter);
  int comma = value.Find(TEXT(','));
  if (comma == WideString::kNotFound) {
    target = WideString();
    secondValue = value.Trimmed();
  } else {
    target = value.Left(comma).Trimmed();
    secondValue = value.Mid(comma + 1).Trimmed();
  }
  mode = pairMode;
  gDiagnosticLog.WriteFormatted(modeLog);
  gDiagnosticLog.WriteFormatted(kLogPairTarget, target.CStr());
  modeChosen = 1;
}

void AgentCommandLine::ParseParam(const WCHAR* param, bool isFlag, bool isLast) {
  gDiagnosticLog.WriteFormatted(kLogParseEntry);
  CommandLineRecord::ParseParam(param, isFlag, isLast);
  WideString parameter(param);
  gDiagnosticLog.WriteFormatted(kLogParam, parameter.CStr());

  if (!isFlag) {
    // A plain parameter cancels a mode taken before and closes the choice.
    mode = 0;
    modeChosen = 1;
    gDiagnosticLog.WriteFormatted(kLogPlainParam, parameter.CStr());
    return;
  }

  if (!modeChosen) {
    if (BeginsWith(parameter, kOptPairA)) {
      TakePair(parameter, 5, kLogMode5);
    } else if (BeginsWith(parameter, kOptPairB)) {
      TakePair(parameter, 6, kLogMode6);
    } else if (BeginsWith(parameter, kOptPairC)) {
      TakePair(parameter, 7, kLogMode7);
    } else if (BeginsWith(parameter, kOptModeA)) {
      target = OptionValue(parameter);
      mode = 1;
      gDiagnosticLog.WriteFormatted(kLogMode1);
      gDiagnosticLog.WriteFormatted(kLogModeTarget, target.CStr());
      modeChosen = 1;
    } else if (BeginsWith(parameter, kOptModeB)) {
      target = OptionValue(parameter);
      mode = 2;
      gDiagnosticLog.WriteFormatted(kLogMode2);
      gDiagnosticLog.WriteFormatted(kLogModeTarget, target.CStr());
      modeChosen = 1;
    } else if (BeginsWith(parameter, kOptModeC)) {
      target = OptionValue(parameter);
      mode = 3;
      modeChosen = 1;
    } else if (BeginsWith(parameter, kOptModeD)) {
      altValue = OptionValue(parameter);
      mode = 4;
      gDiagnosticLog.WriteFormatted(kLogMode4);
      gDiagnosticLog.WriteFormatted(kLogAltValue, altValue.CStr());
      modeChosen = 1;
    }
  }

  if (parameter == kOptSwitch) {
    switchSet = 1;
    gDiagnosticLog.WriteFormatted(kLogSwitch);
  } else if (BeginsWith(parameter, kOptExtra)) {
    extraValue = OptionValue(parameter);
    gDiagnosticLog.WriteFormatted(kLogExtraValue, extraValue.CStr());
  }
}
