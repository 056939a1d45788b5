// The agent's command-line record: one mode (0 to 7), up to four text
// values and one switch, decided parameter by parameter and logged.
#pragma once

#include "agent/app/command_line_record.h"
#include "agent/common/wide_string.h"

#include <cstdint>

// Option names, matched case-sensitively against the parameter text as the
// framework hands it over (without its '/' or '-'). Where one is a prefix of
// another, the order of the tests decides.
inline constexpr const WCHAR* kOptPairA = TEXT("launch");   // mode 5: printer key, tool section
inline constexpr const WCHAR* kOptPairB = TEXT("modcmds");  // mode 6: name, module file
inline constexpr const WCHAR* kOptPairC = TEXT("setkey");   // mode 7: printer, key text
inline constexpr const WCHAR* kOptModeA = TEXT("cmds");     // mode 1: printer
inline constexpr const WCHAR* kOptModeB = TEXT("reg");      // mode 2: key text for the registry
inline constexpr const WCHAR* kOptModeC = TEXT("num");      // mode 3: registry value name
inline constexpr const WCHAR* kOptModeD = TEXT("util");     // mode 4: guid or wow64
inline constexpr const WCHAR* kOptSwitch = TEXT("x");       // equals exactly: reserved switch
inline constexpr const WCHAR* kOptExtra = TEXT("xv");       // begins with: reserved extra value

inline constexpr const WCHAR* kLogParseEntry = TEXT("ParseParam\n");
inline constexpr const WCHAR* kLogParam = TEXT("param: %s\n");
inline constexpr const WCHAR* kLogPlainParam = TEXT("plain param: %s\n");
inline constexpr const WCHAR* kLogMode5 = TEXT("mode 5: launch tool\n");
inline constexpr const WCHAR* kLogMode6 = TEXT("mode 6: module cmds\n");
inline constexpr const WCHAR* kLogMode7 = TEXT("mode 7: set key\n");
inline constexpr const WCHAR* kLogPairTarget = TEXT("target: %s\n");
inline constexpr const WCHAR* kLogMode1 = TEXT("mode 1: cmds\n");
inline constexpr const WCHAR* kLogMode2 = TEXT("mode 2: reg\n");
inline constexpr const WCHAR* kLogModeTarget = TEXT("target: %s\n");
inline constexpr const WCHAR* kLogMode4 = TEXT("mode 4: util\n");
inline constexpr const WCHAR* kLogAltValue = TEXT("value: %s\n");
inline constexpr const WCHAR* kLogSwitch = TEXT("switch set\n");
inline constexpr const WCHAR* kLogExtraValue = TEXT("extra: %s\n");

class AgentCommandLine : public CommandLineRecord {
 public:
  AgentCommandLine();
  ~AgentCommandLine() override;

  void ParseParam(const WCHAR* param, bool isFlag, bool isLast) override;

  WideString GetTarget() const { return target; }
  WideString GetAltValue() const { return altValue; }
  WideString GetExtraValue() const { return extraValue; }
  WideString GetSecondValue() const { return secondValue; }
  std::int32_t GetMode() const { return mode; }
  bool IsSwitchSet() const { return switchSet != 0; }
  bool IsModeChosen() const { return modeChosen != 0; }

 private:
  void TakePair(const WideString& parameter, std::int32_t pairMode, const WCHAR* modeLog);

  WideString target;
  WideString altValue;
  WideString reserved1;
  WideString extraValue;
  WideString secondValue;
  std::int32_t reserved2;
  std::int32_t reserved3;
  std::int32_t switchSet;
  std::int32_t modeChosen;
  std::int32_t reserved4;
  std::int32_t mode;
};
