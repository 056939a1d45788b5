// A classic hex dump of raw bytes into the diagnostics log: a line end, two
// header lines, one line per 16 bytes (offset, hexadecimal cells, the same
// bytes as characters), and a closing empty line. It goes through
// DiagnosticLog::WriteText, so it carries no entry prefix.
#pragma once

#include "agent/log/diagnostic_log.h"

#include <cstdint>

inline constexpr const WCHAR* kDumpLineEnd = TEXT("\n");
inline constexpr const WCHAR* kDumpHeader1 =
    TEXT("Offset    00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  | Text\n");
inline constexpr const WCHAR* kDumpHeader2 =
    TEXT("--------  -----------------------------------------------  | ----------------\n");
inline constexpr const WCHAR* kDumpOffsetFormat = TEXT("%08X  ");
inline constexpr const WCHAR* kDumpHexFormat = TEXT("%02X ");
inline constexpr const WCHAR* kDumpHexFiller = TEXT("   ");
inline constexpr const WCHAR* kDumpCharFormat = TEXT("%c");
inline constexpr const WCHAR* kDumpPlaceholder = TEXT(".");
inline constexpr const WCHAR* kDumpSeparator = TEXT(" | ");

// The longest dump in bytes: of more, the first kDumpByteLimit bytes are
// shown, then kDumpLeftOutFormat with the count of the bytes left out, so
// that printer data cannot fill the log.
inline constexpr std::int32_t kDumpByteLimit = 4096;
inline constexpr const WCHAR* kDumpLeftOutFormat = TEXT("... %d more bytes not shown\n");

// Writes nothing when logging is off, `data` is null or `length` negative.
// The whole dump is one text of the log, so that it costs one open of the
// file and no other entry lands inside it.
void HexDump(DiagnosticLog& log, const void* data, std::int32_t length);
