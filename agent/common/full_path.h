// Paths that the agent builds from a folder and a name. The agent runs as
// the system, and the platform completes a path that is not fully
// qualified from somewhere else: the current folder or drive, the Windows
// folder (initialisation files) or a search of folders (programs). Another
// party's file can stand in any of those places, so the agent builds a path
// only where the folder gives a full one, and otherwise builds none.
#pragma once

#include "agent/common/wide_string.h"

// Drive-rooted ("C:\...", "C:/...") or a UNC or device path ("\\server\share\...",
// "\\?\C:\..."). Not "name", "folder\name", "\name" (the root of the current
// drive) nor "C:name" (the current folder of drive C:).
bool IsFullyQualifiedPath(WideString::View path);

// The name in the folder, with one backslash between them (none added after
// a folder that ends in a separator); empty when the folder is empty or the
// joined path is not fully qualified. The folder is one cut before its last
// backslash (GetDriverFolder, GetModuleFolder), so "C:" stands for the root
// of drive C:.
WideString JoinFullPath(const WideString& folder, const WideString& name);
