// A folder of files for one test, usable on both targets: on linux inside a
// machine of the test's own (simwin), on Windows in the real temporary
// folder. Paths come back as platform texts for the Win32 calls.
#pragma once

#include "platform/win32.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace testing_support {

class TempMachine;

class TestFiles {
 public:
  TestFiles();
  ~TestFiles();
  TestFiles(const TestFiles&) = delete;
  TestFiles& operator=(const TestFiles&) = delete;

  // The platform path of a file in the folder (the file need not exist).
  std::basic_string<WCHAR> PathOf(const std::string& name) const;
  // The folder itself, without a trailing backslash.
  std::basic_string<WCHAR> FolderPath() const;
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  std::filesystem::path HostPath(const std::string& name) const;
  // What a child process needs in its environment to see the same machine
  // (SIMWIN_MACHINE on linux; nothing on Windows).
  std::map<std::string, std::string> ChildEnvironment() const;

 private:
  std::unique_ptr<TempMachine> machine;  // linux only
  std::filesystem::path hostFolder;
  std::basic_string<WCHAR> platformFolder;
};

}  // namespace testing_support
