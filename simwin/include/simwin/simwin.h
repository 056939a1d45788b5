// simwin: the Win32 calls that the deliverables use, simulated on a machine
// folder (SIMWIN_MACHINE). Included through platform/win32.h only.
#pragma once

#include <simwin/types.h>
#include <simwin/kernel.h>
#include <simwin/crt.h>
#include <simwin/file.h>
#include <simwin/shell.h>
#include <simwin/spooler.h>
#include <simwin/profile.h>
#include <simwin/registry.h>
#include <simwin/module.h>
#include <simwin/session.h>
#include <simwin/namespace.h>
#include <simwin/com.h>
