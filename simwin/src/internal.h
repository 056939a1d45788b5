// simwin's own plumbing, shared by the files that implement the calls.
#pragma once

#include <simwin/simwin.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simwin::detail {

// --- the machine -----------------------------------------------------------

struct Machine {
  std::filesystem::path folder;  // empty: the empty machine
  nlohmann::json config = nlohmann::json::object();  // machine.json
};

// The current machine, read on first use from SIMWIN_MACHINE. The reference
// stays valid until UseMachine replaces it; callers copy what they keep.
const Machine& CurrentMachine();
bool HasMachine();

// A member of machine.json, or the fallback when it is missing or of another
// type.
std::string ConfigString(const char* key, const std::string& fallback);
std::int64_t ConfigInt(const char* key, std::int64_t fallback);
bool ConfigBool(const char* key, bool fallback);
nlohmann::json ConfigValue(const char* key);  // null when missing

// The program's own path (machine.json "modulePath").
std::u16string ProgramPath();

// The variables of machine.json's session environments that no environment
// block can hold as they stand (session.cpp), one problem text each: told
// when the machine is loaded, and left out of every block.
std::vector<std::string> SessionEnvironmentProblems(const nlohmann::json& config);

// --- paths -----------------------------------------------------------------

// The path made whole as the platform's GetFullPathNameW makes it: relative
// paths resolve against the machine's current directory ("currentDirectory",
// default C:\), both separators are accepted and written as backslashes,
// runs of them are one, "." and ".." are folded (never above the root: a
// drive, \\server\share, or a device path's first component), and trailing
// dots and blanks go as the platform drops them (see FoldComponents); a last
// component that names a DOS device (NUL, com1.txt) gives \\.\NAME. nullopt
// for an empty path or a relative one without a current drive.
std::optional<std::u16string> FullPathText(std::u16string_view path);

// Splits a Windows path, made whole as FullPathText makes it, into its drive
// letter (lower case) and components. nullopt for a path that names no
// drive (UNC, device paths, DOS devices) or holds a component that is "."
// or ".." only after trimming.
struct WindowsPath {
  char drive = 'c';
  std::vector<std::u16string> components;
  // The whole path ends in a separator after a component: it names a
  // folder, and no file is opened through it (C:\x\t.ini\ opens nothing).
  bool namesFolder = false;
};
std::optional<WindowsPath> ParseWindowsPath(std::u16string_view path);

// The host path of a Windows path: every existing component is matched
// case-insensitively; the rest are taken as written. A path that ends in a
// separator keeps it on the host too, so that it opens a folder only, as on
// the platform (a file named so fails). nullopt without a machine or for a
// malformed path.
std::optional<std::filesystem::path> MapPath(std::u16string_view path);

// --- faults and errors -----------------------------------------------------

// Counts a call of the named platform function and says whether it is to
// fail now (SIMWIN_FAIL / SetFailures).
bool ShouldFail(std::string_view callName);
// The same; a rule that names an error ("CreateFileW@2=32") puts it into
// `errorCode`, which otherwise keeps the call's usual failure.
bool ShouldFail(std::string_view callName, DWORD& errorCode);

// Sets the calling thread's last error and returns `result`, so that a call
// fails in one statement: `return Fail(ERROR_ACCESS_DENIED, FALSE);`.
template <typename T>
T Fail(DWORD code, T result) {
  SetLastError(code);
  return result;
}

// --- resources -------------------------------------------------------------

enum class Resource {
  PrinterHandle,
  RegistryKey,
  Token,
  Profile,
  EnvironmentBlock,
  HeapBlock,
  LocalBlock,
  FindHandle,
  ProcessHandle,
  ThreadHandle,
  ComInitialisation,
  WtsMemory,
  ComInstance,
  FileHandle,
  MutexHandle,
  BoundaryDescriptor,
  NamespaceHandle,
  Count
};
const char* ResourceName(Resource kind);
void Acquired(Resource kind);
void Released(Resource kind);

// Kernel-style handles: each refers to an object of one kind. CloseHandle
// closes the kinds that the platform closes with it (tokens, processes,
// threads); others have their own close call.
struct HandleObject {
  virtual ~HandleObject() = default;
};
HANDLE NewHandle(Resource kind, std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle, Resource kind);
// Removes the handle if it is of that kind; false when it is not.
bool CloseHandleOfKind(HANDLE handle, Resource kind);
std::optional<Resource> HandleKind(HANDLE handle);
// The wait for a mutex handle (mutex.cpp); nullopt for any other handle.
std::optional<DWORD> WaitForMutex(HANDLE handle, DWORD milliseconds);

template <typename T>
std::shared_ptr<T> Lookup(HANDLE handle, Resource kind) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle, kind));
}

// --- journal ---------------------------------------------------------------

// Appends one event to journal.jsonl (the machine's; nothing without a
// machine). "event" and "pid" are added.
void Journal(const std::string& eventName, nlohmann::json members);
void JournalIn(const std::filesystem::path& folder, const std::string& eventName, nlohmann::json members);

// A file of the machine that simwin cannot read, or an entry of one that it
// cannot take (and what it does instead), is told on standard error and as
// a "machineFile" journal event ({"file", "problem"}), once per process for
// each problem: a packager's mistake is seen, and a long run is not flooded.
void ReportMachineProblem(const std::string& file, const std::string& problem);
void ReportMachineProblemIn(const std::filesystem::path& folder, const std::string& file, const std::string& problem);
// What was told of a machine folder so far, "file: problem", in order.
std::vector<std::string> MachineProblemsOf(const std::filesystem::path& folder);

// --- text ------------------------------------------------------------------

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
std::u16string ToLowerAscii(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
std::u16string_view Terminated(const WCHAR* text);  // empty for null

// Formats with the platform's wide printf rules (crt.h).
std::u16string FormatWide(const WCHAR* format, va_list args, bool* ok);

}  // namespace simwin::detail
