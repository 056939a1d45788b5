/*
 * Gives a test a fresh, empty agent log and reads it back. The constructor creates the file before
 * it has gDiagnosticLog build its path again, and the destructor removes the file before doing the
 * same, so each rebuild meets the new state of the disk. Text rereads the whole file on each call.
 */
#include "log_capture.h"

#include "agent/log/diagnostic_log.h"

#include <fstream>
#include <regex>
#include <sstream>

#ifndef _WIN32
#include <simwin/control.h>
#endif

namespace testing_support {

std::filesystem::path HostPathOf(std::basic_string_view<WCHAR> platformPath) {
#ifdef _WIN32
  return std::filesystem::path(std::wstring(platformPath));
#else
  return simwin::HostPath(platformPath);
#endif
}

LogCapture::LogCapture() {
  WideString path = GetLogFolder() + kLogFileName;
  hostPath = HostPathOf(path.AsView());
  std::filesystem::create_directories(hostPath.parent_path());
  std::ofstream(hostPath, std::ios::trunc);
  gDiagnosticLog.BuildLogFilePath();
}

LogCapture::~LogCapture() {
  std::error_code ignored;
  std::filesystem::remove(hostPath, ignored);
  gDiagnosticLog.BuildLogFilePath();
}

std::string LogCapture::Text() const {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> LogCapture::Lines() const { return SplitLines(Text()); }

// Empties the file but keeps it in place, so the log's path is not rebuilt.
void LogCapture::Clear() const { std::ofstream(hostPath, std::ios::trunc); }

// Only a number in brackets at the very start is cut: "[12] a [3] b" becomes "a [3] b".
std::vector<std::string> WithoutPrefixes(const std::vector<std::string>& lines) {
  static const std::regex prefix(R"(^\[\d+\] )");
  std::vector<std::string> out;
  for (const std::string& line : lines) out.push_back(std::regex_replace(line, prefix, "", std::regex_constants::format_first_only));
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  // Empty lines inside the text are kept: "a\r\n\nb\n" gives "a", "" and "b".
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace testing_support
