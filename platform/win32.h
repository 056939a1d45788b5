// The one platform header of both deliverables. On Windows it brings in the
// platform's own headers; elsewhere it brings in simwin, the project's own
// stand-in for the calls that the deliverables make. Nothing outside
// platform/ tests _WIN32: a difference between the targets lives here.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <strsafe.h>
#include <userenv.h>
#include <winspool.h>
#include <wtsapi32.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#else
#include <simwin/simwin.h>
#endif
