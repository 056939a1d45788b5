// spooler-fixture: installs a machine description (a simwin machine folder)
// into the Wine prefix it runs in, through the platform's own spooler and
// registry calls, and says what it installed. The prefix is the machine's:
// every printer already there is taken away first. Run it in a prefix of
// its own, never in one that holds printers of value.
//
//   spooler-fixture [--component DLL] [--program EXE [--beside EXE]...] MACHINE_FOLDER
//
// --component registers that DLL as the section command component when
// machine.json lists it; --program places that program (the agent) at
// machine.json's modulePath, and each --beside one more program in the same
// folder (agent-check). Exit code 0 when everything was taken, 1 when
// the platform refused an entry (each is listed), 2 when the folder cannot
// be read.
#include "machine_install.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

int Usage() {
  std::fputs("usage: spooler-fixture [--component DLL] [--program EXE [--beside EXE]...] MACHINE_FOLDER\n", stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  machine_fixture::InstallOptions options;
  std::filesystem::path folder;
  for (int i = 1; i < argc; ++i) {
    std::wstring argument = argv[i];
    if ((argument == L"--component" || argument == L"--program") && i + 1 < argc) {
      (argument == L"--component" ? options.component : options.program) = argv[++i];
    } else if (argument == L"--beside" && i + 1 < argc) {
      options.besideProgram.emplace_back(argv[++i]);
    } else if (!argument.empty() && argument[0] != L'-' && folder.empty()) {
      folder = argument;
    } else {
      return Usage();
    }
  }
  if (folder.empty()) return Usage();
  try {
    machine_fixture::InstallReport report = machine_fixture::InstallMachine(folder, options);
    std::printf("printers, in the spooler's order:\n");
    for (const std::string& printer : report.printers) std::printf("  %s\n", printer.c_str());
    if (!report.componentRecord.empty())
      std::printf("section command component registered; it records in %ls\n", report.componentRecord.c_str());
    if (!report.programPath.empty()) std::printf("program placed at %ls\n", report.programPath.c_str());
    for (const std::wstring& place : report.besidePaths) std::printf("program placed at %ls\n", place.c_str());
    for (const std::string& note : report.notes) std::printf("note: %s\n", note.c_str());
    for (const std::string& refusal : report.refused) std::fprintf(stderr, "refused: %s\n", refusal.c_str());
    return report.refused.empty() ? 0 : 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "spooler-fixture: %s\n", failure.what());
    return 2;
  }
}
