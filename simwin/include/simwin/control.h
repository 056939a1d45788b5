// Control of the simulated machine, for tests and tools. Not a platform call:
// production code never includes this header.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace simwin {

// Switches to another machine folder (an empty path is the empty machine) and
// reads its machine.json again. Resets the fault switch to SIMWIN_FAIL's
// value as if the process had just started, but keeps resource counts.
void UseMachine(const std::filesystem::path& folder);
std::filesystem::path MachineFolder();

// Same syntax as SIMWIN_FAIL: "Name" fails every call, "Name@N" the N-th call
// counted from this moment; comma-separated. An empty text fails nothing.
// "=CODE" after either names the error that the failing call sets, where
// the call takes one (CreateFileW: "CreateFileW@1=32" is a sharing
// violation); without it each call fails with its usual error.
void SetFailures(std::string_view faults);
// How many times a platform call has been made since the last SetFailures.
long CallCount(std::string_view name);

// Platform resources still held, by kind (the exit event's "outstanding").
std::map<std::string, long> OutstandingResources();
long TotalOutstanding();

// How many threads of this process wait for the named mutex now.
long MutexWaiters(std::u16string_view name);

// The host path that a Windows path maps to in the machine's drives/ (the
// components matched case-insensitively where they exist), or empty when the
// path names no drive of the machine.
std::filesystem::path HostPath(std::u16string_view windowsPath);

// The events of journal.jsonl, one JSON text a line, in order.
std::filesystem::path JournalPath();

// How many times this process has read the file at this host path (an
// initialisation file, registry.json) into what simwin keeps of it: once
// per change of the file, however often it is asked.
long FileLoads(const std::filesystem::path& hostFile);
// Makes simwin take file times as a file system keeps them that records
// them only to this granularity (FAT: 2 s), so that a test can rewrite a
// file within one tick of that clock; zero, the default, takes the host's
// own times.
void SetFileTimeGranularity(std::chrono::nanoseconds granularity);

}  // namespace simwin
