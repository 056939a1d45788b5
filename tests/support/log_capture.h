// Switches the agent's global log on for a test, on both targets: makes the
// log file exist where the agent looks for it (on linux inside the current
// machine, so construct a TestFiles or TempMachine first), lets the log
// decide again, and reads what was written. Removes the file afterwards.
#pragma once

#include "platform/win32.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

std::filesystem::path HostPathOf(std::basic_string_view<WCHAR> platformPath);

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::filesystem::path& HostPath() const { return hostPath; }
  std::string Text() const;
  // The text split into lines (a trailing line end does not start a line).
  std::vector<std::string> Lines() const;
  void Clear() const;

 private:
  std::filesystem::path hostPath;
};

// The log's entries, each with its "[thread] " prefix taken off; lines that
// do not carry a prefix are kept as they are.
std::vector<std::string> WithoutPrefixes(const std::vector<std::string>& lines);

// The text split into lines, a CR before each line end dropped (a trailing
// line end does not start a line).
std::vector<std::string> SplitLines(const std::string& text);
// The entries of a log's text, each without its "[thread] " prefix.
inline std::vector<std::string> LogEntriesOf(const std::string& text) { return WithoutPrefixes(SplitLines(text)); }

}  // namespace testing_support
