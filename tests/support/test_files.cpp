/*
 * Keeps one folder under two names: a host path for the standard library's file calls and a
 * platform path for Win32 calls. Write, Read and Exists use the host path, PathOf and FolderPath
 * the platform one. Both are set in the constructor and must keep naming the same folder.
 */
#include "test_files.h"

#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include "temp_machine.h"
#endif

namespace testing_support {

namespace {

std::basic_string<WCHAR> Widen(const std::string& text) {
  std::basic_string<WCHAR> out;
  for (unsigned char c : text) out += static_cast<WCHAR>(c);
  return out;
}

}  // namespace

#ifdef _WIN32

// The unique_ptr member needs a complete type where the destructor is defined. On Windows
// `machine` stays null.
class TempMachine {};

TestFiles::TestFiles() {
  std::random_device seed;
  hostFolder = std::filesystem::temp_directory_path() / ("pa-test-" + std::to_string(seed()));
  std::filesystem::create_directories(hostFolder);
  platformFolder = hostFolder.wstring();
}

TestFiles::~TestFiles() {
  std::error_code ignored;
  std::filesystem::remove_all(hostFolder, ignored);
}

std::map<std::string, std::string> TestFiles::ChildEnvironment() const { return {}; }

#else

TestFiles::TestFiles() : machine(std::make_unique<TempMachine>()) {
  platformFolder = Widen("C:\\TestFiles");
  // This is C:\TestFiles as seen from the host, inside the machine's folder.
  hostFolder = machine->Folder() / "drives" / "c" / "TestFiles";
  std::filesystem::create_directories(hostFolder);
}

// Destroying `machine` deletes its whole folder, this one included. The destructor is defined here
// because TempMachine is complete here.
TestFiles::~TestFiles() = default;

std::map<std::string, std::string> TestFiles::ChildEnvironment() const {
  return {{"SIMWIN_MACHINE", machine->Folder().string()}};
}

#endif

std::basic_string<WCHAR> TestFiles::PathOf(const std::string& name) const {
  return platformFolder + static_cast<WCHAR>('\\') + Widen(name);
}

std::basic_string<WCHAR> TestFiles::FolderPath() const { return platformFolder; }

std::filesystem::path TestFiles::HostPath(const std::string& name) const { return hostFolder / name; }

void TestFiles::Write(const std::string& name, const std::string& bytes) const {
  // `name` may contain subfolders, which are made first.
  std::filesystem::create_directories(HostPath(name).parent_path());
  std::ofstream(HostPath(name), std::ios::binary) << bytes;
}

std::string TestFiles::Read(const std::string& name) const {
  std::ifstream in(HostPath(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TestFiles::Exists(const std::string& name) const { return std::filesystem::exists(HostPath(name)); }

}  // namespace testing_support
