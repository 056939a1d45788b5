// Installs a machine description on the platform's own calls (the Windows
// tests under Wine): the same machine folder that simwin reads on linux
// (machine.json, registry.json, drives/) becomes drivers and printers of the
// spooler, printer data values, registry values, files, the registered
// section command component and the agent at its module path. One
// description thus serves both targets.
//
// A prefix is reused from one install to the next: each install first takes
// away what the previous one put there (a manifest in the prefix lists it),
// every local printer and the agent's own settings key, so that what a case
// finds is what its description says.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace machine_fixture {

struct InstallOptions {
  // The section command component DLL, registered when machine.json's
  // comClasses lists SectionCommandComponent (empty: never registered).
  std::filesystem::path component;
  // The program placed at machine.json's modulePath (empty: none).
  std::filesystem::path program;
  // Programs placed beside it, in the module path's folder, under their own
  // file names (agent-check beside the agent, as the release has them).
  std::vector<std::filesystem::path> besideProgram;
};

struct InstallReport {
  // Entries of the description that the platform does not take, each with
  // the reason ("printer 'a,b': ...").
  std::vector<std::string> refused;
  // Members that describe what the platform here has of its own (the
  // logged-on user, the version, ...) and are therefore not installed.
  std::vector<std::string> notes;
  // The local printers afterwards, in the spooler's list order.
  std::vector<std::string> printers;
  // Where the registered component writes what it is handed; empty when no
  // component is registered.
  std::wstring componentRecord;
  // The program's place (modulePath), when one was placed.
  std::wstring programPath;
  // The places of the programs beside it, in the order of besideProgram.
  std::vector<std::wstring> besidePaths;
};

// Calls `each` (path relative to `folder`, whether it is a folder) for
// everything below the folder, folders before what they hold, through the
// platform's own listing in the form of paths that takes any length: the
// runtime's listing breaks at MAX_PATH, and under Wine then lists another
// folder. False when a folder cannot be listed.
bool ForEachFileBelow(const std::wstring& folder, const std::function<void(const std::wstring&, bool)>& each);
// Takes the folder and everything in it away, paths of any length too.
void RemoveTree(const std::wstring& folder);

// Throws std::runtime_error when the description cannot be read at all or
// the prefix cannot be reset.
InstallReport InstallMachine(const std::filesystem::path& machineFolder, const InstallOptions& options);

}  // namespace machine_fixture
