// Paths that the agent builds from a folder and a name. The agent runs as
// the system, and the platform completes a path that is not fully
// qualified from somewhere else: the current folder or drive, the Windows
// folder (initialisation files) or a search of folders (programs). Another
// party's file can stand in any of those places, so the agent builds a path
// only where the folder gives a full one, and otherwise builds none.
//
// A name read from a file (a program, a tool configuration) is the
// packager's text, and the platform makes it whole before it opens or starts
// it: "/" is "\", runs of separators are one, "." and ".." fold, trailing
// dots and blanks go, a device name becomes a device. The agent takes such a
// name only where the whole path it makes stays in the folder it is meant
// for (ResolvePathInFolder); the agent and agent-check read the same rule
// and the same reasons (kFolderPathRules).
#pragma once

#include "agent/common/wide_string.h"

// Drive-rooted ("C:\...", "C:/...") or a UNC or device path ("\\server\share\...",
// "\\?\C:\..."). Not "name", "folder\name", "\name" (the root of the current
// drive) nor "C:name" (the current folder of drive C:).
bool IsFullyQualifiedPath(WideString::View path);

// A device path, which names a device or skips the platform's making whole:
// "\\.\..." and "\\?\..." (either separator), and the native "\??\...".
bool IsDevicePath(WideString::View path);

// A name without any folder or drive: no "\", "/" or ":".
bool IsBareName(WideString::View path);

// The name in the folder, with one backslash between them (none added after
// a folder that ends in a separator); empty when the folder is empty or the
// joined path is not fully qualified. The folder is one cut before its last
// backslash (GetDriverFolder, GetModuleFolder), so "C:" stands for the root
// of drive C:.
WideString JoinFullPath(const WideString& folder, const WideString& name);

// A fully qualified path as the platform makes it whole before it opens a
// file or starts a program (GetFullPathNameW): backslashes only, "." and
// ".." folded, trailing dots and blanks dropped where the platform drops
// them, and a device name ("C:\x\nul.txt") the device path it stands for
// ("\\.\nul"). Only text changes: nothing is looked up. Empty for a path
// that is not fully qualified (which the platform would complete from the
// current folder or drive) or that the platform cannot make whole.
WideString MakeWholePath(const WideString& path);

// Why a name is not taken in its folder, in the order in which
// ResolvePathInFolder asks.
enum class FolderPathProblem {
  kNone,
  kNoFolder,           // the folder is no full path
  kReservedCharacter,  // < > " | ? * or a control character: no file's name
  kDriveOrStream,      // ':' names a drive or a file's stream
  kDotsOnly,           // a part of only dots and blanks, other than "." and ".."
  kDeviceName,         // a part named CON, PRN, AUX, NUL, COM0-9, LPT0-9, ...
  kNotWhole,           // the platform makes no whole path of it
  kDevicePath,         // made whole, it is a device path
  kOutsideFolder,      // made whole, it lies outside the folder
};

// The reason that the log and agent-check give for each problem.
struct FolderPathRule {
  FolderPathProblem problem;
  const WCHAR* reason;
};
inline constexpr FolderPathRule kFolderPathRules[] = {
    {FolderPathProblem::kNone, TEXT("it stays in the folder")},
    {FolderPathProblem::kNoFolder, TEXT("the folder is no full path")},
    {FolderPathProblem::kReservedCharacter,
     TEXT("it holds a character that no file name holds (< > \" | ? * or a control character)")},
    {FolderPathProblem::kDriveOrStream,
     TEXT("it holds ':', which names a drive or a file's stream, never a file relative to the folder")},
    {FolderPathProblem::kDotsOnly,
     TEXT("a part of it is only dots and blanks, which the platform may take as a step up")},
    {FolderPathProblem::kDeviceName,
     TEXT("a part of it is a device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, CONIN$, CONOUT$, "
          "also with an extension), which the platform opens as the device")},
    {FolderPathProblem::kNotWhole, TEXT("the platform makes no whole path of it")},
    {FolderPathProblem::kDevicePath, TEXT("the platform makes a device path of it")},
    {FolderPathProblem::kOutsideFolder, TEXT("made whole, it lies outside the folder")},
};
const WCHAR* FolderPathReason(FolderPathProblem problem);

// Whether the agent refuses a name for this problem: every problem but
// none, and but a folder that is no full path (which leaves no path to
// refuse; the agent says so on its own).
inline bool RefusesPath(FolderPathProblem problem) {
  return problem != FolderPathProblem::kNone && problem != FolderPathProblem::kNoFolder;
}

// Whether a whole path lies below a whole folder (which may end in its
// separator), letter case aside: the folder's path, then at least one unit.
bool IsWithinFolder(const WideString& wholePath, const WideString& wholeFolder);

struct FolderPath {
  WideString path;  // the whole path; empty when the name is refused
  FolderPathProblem problem = FolderPathProblem::kNone;
  WideString whole;  // the whole path that the platform would make, refused or not (may be empty)
};

// The name joined to the folder and made whole (MakeWholePath), taken only
// when it lies below the folder, the folder itself made whole: nothing
// that the name holds (a "..", a "/", a drive, a device, a trailing dot or
// blank) can lead out of it. The folder may end in a separator.
FolderPath ResolvePathInFolder(const WideString& folder, const WideString& name);
