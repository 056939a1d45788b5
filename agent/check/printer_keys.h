// A printer's key as the spooler keeps it, beside what the agent reads of
// it: the value's type, blanks at its ends, and AgentKey values stored
// under other keys of the printer's data, which the agent never reads.
#pragma once

#include "agent/check/check_report.h"
#include "agent/common/wide_string.h"

#include <vector>

namespace check {

struct KeyValue {
  WideString dataKey;  // the printer-data key that holds it ("PrinterDriverData" is the agent's)
  DWORD type = 0;
  WideString text;  // its bytes as text up to the first terminator, as the agent reads a key
};

struct StoredKey {
  WideString printer;
  bool stored = false;             // the agent's value is there
  KeyValue value;                  // the value the agent reads
  std::vector<KeyValue> elsewhere;  // AgentKey values under the printer's other data keys
  // Values of the agent's data key whose names come near AgentKey (a slip,
  // a blank, an invisible character), in `dataKey` the name.
  std::vector<KeyValue> misnamed;
};

StoredKey ReadStoredKey(const WideString& printer);

// What the agent cannot find of the key because of how it is stored: a
// type other than REG_SZ, blanks at its ends, a value under another key.
// `given` (when not empty) is the key text of /launch: only what bears on
// it is told; with an empty `given` everything is.
void WarnAboutStoredKey(CheckReport& report, const StoredKey& key, const WideString& given);

// "REG_DWORD (4)".
std::string RegistryTypeName(DWORD type);

}  // namespace check
