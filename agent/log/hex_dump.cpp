#include "agent/log/hex_dump.h"

#include "agent/common/text_length.h"
#include "agent/log/heap_buffer.h"

static_assert(TextLength(kDumpLineEnd) <= 1 && TextLength(kDumpHeader1) <= 79 && TextLength(kDumpHeader2) <= 79);
static_assert(TextLength(kDumpOffsetFormat) <= 7 && TextLength(kDumpHexFormat) <= 5);
static_assert(TextLength(kDumpHexFiller) <= 3 && TextLength(kDumpCharFormat) <= 3);
static_assert(TextLength(kDumpPlaceholder) <= 1 && TextLength(kDumpSeparator) <= 5);

namespace {

constexpr size_t kColumnUnits = 260;
constexpr size_t kCellUnits = 16;
constexpr size_t kRowUnits = 780;
constexpr int kBytesPerLine = 16;

// Appending fails instead of cutting: a text that does not fit leaves the
// buffer as it was.
bool Append(WCHAR* buffer, size_t units, const WCHAR* text) {
  return SUCCEEDED(StringCchCatExW(buffer, units, text, nullptr, nullptr, STRSAFE_NO_TRUNCATION));
}

}  // namespace

void HexDump(DiagnosticLog& log, const void* data, std::int32_t length) {
  if (log.LogFilePath().IsEmpty() || !data || length < 0) return;

  HeapBuffer offsetBuffer(kColumnUnits * sizeof(WCHAR));
  HeapBuffer hexBuffer(kColumnUnits * sizeof(WCHAR));
  HeapBuffer charBuffer(kColumnUnits * sizeof(WCHAR));
  HeapBuffer cellBuffer(kCellUnits * sizeof(WCHAR));
  HeapBuffer rowBuffer(kRowUnits * sizeof(WCHAR));
  if (!offsetBuffer || !hexBuffer || !charBuffer || !cellBuffer || !rowBuffer) return;
  auto* offsetText = offsetBuffer.As<WCHAR>();
  auto* hexColumn = hexBuffer.As<WCHAR>();
  auto* charColumn = charBuffer.As<WCHAR>();
  auto* cell = cellBuffer.As<WCHAR>();
  auto* row = rowBuffer.As<WCHAR>();
  const auto* bytes = static_cast<const unsigned char*>(data);

  // The texts that the dump is made of, in order; written at once.
  WideString dump(kDumpLineEnd);
  dump += kDumpHeader1;
  dump += kDumpHeader2;

  const std::int32_t shown = length > kDumpByteLimit ? kDumpByteLimit : length;
  std::int32_t offset = 0;
  while (offset < shown) {
    offsetText[0] = 0;
    StringCchPrintfW(offsetText, kColumnUnits, kDumpOffsetFormat, static_cast<unsigned>(offset));
    dump += offsetText;

    hexColumn[0] = 0;
    charColumn[0] = 0;
    int i = 0;
    for (; i < kBytesPerLine && offset + i < shown; ++i) {
      unsigned char byte = bytes[offset + i];
      cell[0] = 0;
      StringCchPrintfW(cell, kCellUnits, kDumpHexFormat, static_cast<unsigned>(byte));
      if (!Append(hexColumn, kColumnUnits, cell)) break;
      cell[0] = 0;
      if (byte >= 0x20 && byte <= 0x7E) StringCchPrintfW(cell, kCellUnits, kDumpCharFormat, static_cast<int>(byte));
      else StringCchPrintfW(cell, kCellUnits, kDumpPlaceholder);
      if (!Append(charColumn, kColumnUnits, cell)) break;
    }
    int placed = i;
    // Fillers keep the separator and the character column in line with
    // those of full lines.
    for (int missing = i; missing < kBytesPerLine && offset + missing >= shown; ++missing)
      Append(hexColumn, kColumnUnits, kDumpHexFiller);

    row[0] = 0;
    if (!Append(row, kRowUnits, hexColumn) || !Append(row, kRowUnits, kDumpSeparator) ||
        !Append(row, kRowUnits, charColumn) || !Append(row, kRowUnits, kDumpLineEnd))
      break;
    dump += row;
    // A column that overflowed ends its line early; the dump still moves
    // on by at least one byte so that it always ends.
    offset += placed > 0 ? placed : 1;
  }

  if (shown < length) dump += WideString::Format(kDumpLeftOutFormat, static_cast<int>(length - shown));
  dump += kDumpLineEnd;
  log.WriteText(dump.CStr());
}
