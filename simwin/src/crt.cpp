// The C runtime's wide calls and the string-safety helpers.
#include "format.h"
#include "internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

using namespace simwin::detail;

namespace simwin::detail {
namespace {

struct Conversion {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = 0;
  int precision = -1;
  enum class Size { Default, Short, Char, Long32, Long64, Pointer, Double } size = Size::Default;
  bool wideOverride = false, narrowOverride = false;  // l/w and h on texts
};

void AppendAscii(std::u16string& out, const char* text) {
  for (; *text; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
}

void Pad(std::u16string& out, int count, char16_t fill) {
  if (count > 0) out.append(static_cast<size_t>(count), fill);
}

void EmitField(std::u16string& out, const Conversion& conversion, std::u16string_view body) {
  int padding = conversion.width - static_cast<int>(body.size());
  if (!conversion.left) Pad(out, padding, u' ');
  out.append(body);
  if (conversion.left) Pad(out, padding, u' ');
}

void EmitInteger(std::u16string& out, const Conversion& conversion, char type, std::uint64_t magnitude, bool negative) {
  unsigned base = (type == 'o') ? 8 : (type == 'x' || type == 'X' || type == 'p') ? 16 : 10;
  const char* digitsOf = (type == 'X' || type == 'p') ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[72];
  int count = 0;
  for (std::uint64_t v = magnitude; v; v /= base) digits[count++] = digitsOf[v % base];
  std::u16string body;
  std::u16string prefix;
  if (negative) prefix = u"-";
  else if (conversion.plus && (type == 'd' || type == 'i')) prefix = u"+";
  else if (conversion.space && (type == 'd' || type == 'i')) prefix = u" ";
  if (conversion.alternate && magnitude != 0) {
    if (type == 'x') prefix += u"0x";
    if (type == 'X') prefix += u"0X";
  }
  int minimum = conversion.precision >= 0 ? conversion.precision : 1;
  if (type == 'p') minimum = 16;
  if (conversion.alternate && type == 'o' && count >= minimum) minimum = count + 1;
  int zeros = std::max(0, minimum - count);
  std::u16string number;
  number.append(static_cast<size_t>(zeros), u'0');
  for (int i = count - 1; i >= 0; --i) number += static_cast<char16_t>(digits[i]);
  if (conversion.precision == 0 && magnitude == 0 && type != 'p') number.clear();
  if (conversion.zero && !conversion.left && conversion.precision < 0) {
    int fill = conversion.width - static_cast<int>(prefix.size() + number.size());
    body = prefix;
    Pad(body, fill, u'0');
    body += number;
  } else {
    body = prefix + number;
  }
  EmitField(out, conversion, body);
}

void EmitText(std::u16string& out, const Conversion& conversion, std::u16string_view text) {
  if (conversion.precision >= 0 && static_cast<size_t>(conversion.precision) < text.size()) text = text.substr(0, conversion.precision);
  EmitField(out, conversion, text);
}

void EmitDouble(std::u16string& out, const Conversion& conversion, char type, double value) {
  char format[32];
  int n = 0;
  format[n++] = '%';
  if (conversion.left) format[n++] = '-';
  if (conversion.plus) format[n++] = '+';
  if (conversion.space) format[n++] = ' ';
  if (conversion.alternate) format[n++] = '#';
  if (conversion.zero) format[n++] = '0';
  format[n++] = '*';
  format[n++] = '.';
  format[n++] = '*';
  format[n++] = type;
  format[n] = 0;
  int precision = conversion.precision >= 0 ? conversion.precision : 6;
  int needed = std::snprintf(nullptr, 0, format, conversion.width, precision, value);
  if (needed < 0) return;
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, conversion.width, precision, value);
  text.resize(static_cast<size_t>(needed));
  AppendAscii(out, text.c_str());
}

int ReadNumber(const WCHAR*& p) {
  long value = 0;
  while (*p >= u'0' && *p <= u'9') {
    value = value * 10 + (*p - u'0');
    if (value > kMaxFieldWidth) value = kMaxFieldWidth;
    ++p;
  }
  return static_cast<int>(value);
}

}  // namespace

void FormatInto(std::u16string& out, const WCHAR* format, FormatArguments& args) {
  if (!format) return;
  const WCHAR* p = format;
  while (*p) {
    if (*p != u'%') {
      out += *p++;
      continue;
    }
    ++p;
    if (*p == u'%') {
      out += u'%';
      ++p;
      continue;
    }
    Conversion conversion;
    for (;; ++p) {
      if (*p == u'-') conversion.left = true;
      else if (*p == u'+') conversion.plus = true;
      else if (*p == u' ') conversion.space = true;
      else if (*p == u'#') conversion.alternate = true;
      else if (*p == u'0') conversion.zero = true;
      else break;
    }
    if (*p == u'*') {
      ++p;
      std::int32_t width = args.NextInt32();
      if (width < 0) {
        conversion.left = true;
        width = width == INT32_MIN ? kMaxFieldWidth : -width;
      }
      conversion.width = std::min<std::int32_t>(width, kMaxFieldWidth);
    } else {
      conversion.width = ReadNumber(p);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        ++p;
        std::int32_t precision = args.NextInt32();
        conversion.precision = precision < 0 ? -1 : std::min<std::int32_t>(precision, kMaxFieldWidth);
      } else {
        conversion.precision = ReadNumber(p);
      }
    }
    // Length modifiers, LLP64: l is 32 bits, I and z are pointer-sized.
    if (*p == u'h') {
      ++p;
      conversion.size = Conversion::Size::Short;
      conversion.narrowOverride = true;
      if (*p == u'h') {
        ++p;
        conversion.size = Conversion::Size::Char;
      }
    } else if (*p == u'l') {
      ++p;
      conversion.size = Conversion::Size::Long32;
      conversion.wideOverride = true;
      if (*p == u'l') {
        ++p;
        conversion.size = Conversion::Size::Long64;
      }
    } else if (*p == u'w') {
      ++p;
      conversion.wideOverride = true;
    } else if (*p == u'L') {
      ++p;
      conversion.size = Conversion::Size::Long64;
    } else if (*p == u'z' || *p == u'j' || *p == u't') {
      ++p;
      conversion.size = Conversion::Size::Long64;
    } else if (*p == u'I') {
      if (p[1] == u'6' && p[2] == u'4') {
        p += 3;
        conversion.size = Conversion::Size::Long64;
      } else if (p[1] == u'3' && p[2] == u'2') {
        p += 3;
        conversion.size = Conversion::Size::Long32;
      } else {
        ++p;
        conversion.size = Conversion::Size::Pointer;
      }
    }
    WCHAR type = *p;
    if (!type) break;
    ++p;
    switch (type) {
      case u'd':
      case u'i': {
        std::int64_t value;
        if (conversion.size == Conversion::Size::Long64 || conversion.size == Conversion::Size::Pointer) value = args.NextInt64();
        else value = args.NextInt32();
        if (conversion.size == Conversion::Size::Short) value = static_cast<std::int16_t>(value);
        if (conversion.size == Conversion::Size::Char) value = static_cast<std::int8_t>(value);
        std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        EmitInteger(out, conversion, 'd', magnitude, value < 0);
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        std::uint64_t value;
        if (conversion.size == Conversion::Size::Long64 || conversion.size == Conversion::Size::Pointer)
          value = static_cast<std::uint64_t>(args.NextInt64());
        else value = static_cast<std::uint32_t>(args.NextInt32());
        if (conversion.size == Conversion::Size::Short) value = static_cast<std::uint16_t>(value);
        if (conversion.size == Conversion::Size::Char) value = static_cast<std::uint8_t>(value);
        EmitInteger(out, conversion, static_cast<char>(type), value, false);
        break;
      }
      case u'p': {
        Conversion pointerConversion = conversion;
        pointerConversion.alternate = false;
        pointerConversion.precision = -1;
        EmitInteger(out, pointerConversion, 'p', reinterpret_cast<std::uintptr_t>(args.NextPointer()), false);
        break;
      }
      case u'c':
      case u'C': {
        bool narrow = type == u'C' ? !conversion.wideOverride : conversion.narrowOverride;
        std::int32_t value = args.NextInt32();
        char16_t c = narrow ? static_cast<char16_t>(static_cast<unsigned char>(value)) : static_cast<char16_t>(value);
        Conversion charConversion = conversion;
        charConversion.precision = -1;
        EmitField(out, charConversion, std::u16string_view(&c, 1));
        break;
      }
      case u's':
      case u'S': {
        bool narrow = type == u'S' ? !conversion.wideOverride : conversion.narrowOverride;
        if (narrow) {
          const char* text = args.NextNarrowText();
          std::u16string converted;
          AppendAscii(converted, text ? text : "(null)");
          EmitText(out, conversion, converted);
        } else {
          const WCHAR* text = args.NextWideText();
          EmitText(out, conversion, text ? std::u16string_view(text) : std::u16string_view(u"(null)"));
        }
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        EmitDouble(out, conversion, static_cast<char>(type), args.NextDouble());
        break;
      case u'n':
        // Writing through an argument is switched off, as on the platform.
        break;
      default:
        out += type;
        break;
    }
  }
}

std::u16string FormatWide(const WCHAR* format, va_list args, bool* ok) {
  std::u16string out;
  if (ok) *ok = format != nullptr;
  VaListArguments source(args);
  FormatInto(out, format, source);
  return out;
}

}  // namespace simwin::detail

// --- formatting ------------------------------------------------------------

int _vscwprintf(LPCWSTR format, va_list args) {
  if (!format) return -1;
  std::u16string text = FormatWide(format, args, nullptr);
  return text.size() > INT_MAX ? -1 : static_cast<int>(text.size());
}

int _scwprintf(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vscwprintf(format, args);
  va_end(args);
  return result;
}

int _vsnwprintf(LPWSTR buffer, size_t count, LPCWSTR format, va_list args) {
  if (!format || (!buffer && count)) return -1;
  std::u16string text = FormatWide(format, args, nullptr);
  if (text.size() < count) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<int>(text.size());
  }
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), buffer);
  return text.size() == count ? static_cast<int>(count) : -1;
}

int _snwprintf(LPWSTR buffer, size_t count, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

// --- string safety ---------------------------------------------------------

HRESULT StringCchVPrintfW(LPWSTR dest, size_t cchDest, LPCWSTR format, va_list args) {
  if (!dest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  if (!format) {
    dest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  std::u16string text = FormatWide(format, args, nullptr);
  size_t fit = std::min(text.size(), cchDest - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(fit), dest);
  dest[fit] = 0;
  return fit < text.size() ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT StringCchPrintfW(LPWSTR dest, size_t cchDest, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  HRESULT result = StringCchVPrintfW(dest, cchDest, format, args);
  va_end(args);
  return result;
}

HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t* length) {
  if (!psz || cchMax > STRSAFE_MAX_CCH) {
    if (length) *length = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  for (size_t i = 0; i < cchMax; ++i) {
    if (psz[i] == 0) {
      if (length) *length = i;
      return S_OK;
    }
  }
  if (length) *length = 0;
  return STRSAFE_E_INVALID_PARAMETER;
}

HRESULT StringCchCopyW(LPWSTR dest, size_t cchDest, LPCWSTR src) {
  if (!dest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  size_t i = 0;
  for (; src && src[i] && i + 1 < cchDest; ++i) dest[i] = src[i];
  dest[i] = 0;
  return (src && src[i]) ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT StringCchCatExW(LPWSTR dest, size_t cchDest, LPCWSTR src, LPWSTR* destEnd, size_t* remaining, DWORD flags) {
  if (!dest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  size_t used = 0;
  if (FAILED(StringCchLengthW(dest, cchDest, &used))) return STRSAFE_E_INVALID_PARAMETER;
  if (!src) {
    if (!(flags & STRSAFE_IGNORE_NULLS)) return STRSAFE_E_INVALID_PARAMETER;
    src = u"";
  }
  size_t length = std::char_traits<WCHAR>::length(src);
  HRESULT result = S_OK;
  size_t take = length;
  if (used + length + 1 > cchDest) {
    result = STRSAFE_E_INSUFFICIENT_BUFFER;
    take = (flags & STRSAFE_NO_TRUNCATION) ? 0 : cchDest - 1 - used;
  }
  std::copy(src, src + take, dest + used);
  dest[used + take] = 0;
  if (destEnd) *destEnd = dest + used + take;
  if (remaining) *remaining = cchDest - used - take;
  return result;
}

HRESULT StringCchCatW(LPWSTR dest, size_t cchDest, LPCWSTR src) {
  return StringCchCatExW(dest, cchDest, src, nullptr, nullptr, 0);
}

errno_t _wsplitpath_s(LPCWSTR path, LPWSTR drive, size_t driveCount, LPWSTR dir, size_t dirCount, LPWSTR fname,
                      size_t fnameCount, LPWSTR ext, size_t extCount) {
  auto clearAll = [&] {
    if (drive && driveCount) drive[0] = 0;
    if (dir && dirCount) dir[0] = 0;
    if (fname && fnameCount) fname[0] = 0;
    if (ext && extCount) ext[0] = 0;
  };
  if (!path || (!drive) != (driveCount == 0) || (!dir) != (dirCount == 0) || (!fname) != (fnameCount == 0) ||
      (!ext) != (extCount == 0)) {
    clearAll();
    return EINVAL;
  }
  std::u16string_view text(path);
  std::u16string_view drivePart, dirPart, namePart, extPart;
  if (text.size() >= 2 && text[1] == u':') {
    drivePart = text.substr(0, 2);
    text.remove_prefix(2);
  }
  size_t slash = text.find_last_of(u"\\/");
  if (slash != std::u16string_view::npos) {
    dirPart = text.substr(0, slash + 1);
    text.remove_prefix(slash + 1);
  }
  size_t dot = text.find_last_of(u'.');
  if (dot != std::u16string_view::npos) {
    namePart = text.substr(0, dot);
    extPart = text.substr(dot);
  } else {
    namePart = text;
  }
  struct Piece {
    std::u16string_view text;
    LPWSTR buffer;
    size_t count;
  } pieces[] = {{drivePart, drive, driveCount}, {dirPart, dir, dirCount}, {namePart, fname, fnameCount},
                {extPart, ext, extCount}};
  for (const Piece& piece : pieces) {
    if (piece.buffer && piece.text.size() + 1 > piece.count) {
      clearAll();
      return ERANGE;
    }
  }
  for (const Piece& piece : pieces) {
    if (!piece.buffer) continue;
    std::copy(piece.text.begin(), piece.text.end(), piece.buffer);
    piece.buffer[piece.text.size()] = 0;
  }
  return 0;
}

// --- streams ---------------------------------------------------------------

FILE* _wfsopen(LPCWSTR fileName, LPCWSTR mode, int shareFlag) {
  if (!fileName || !mode || !*fileName) {
    errno = EINVAL;
    return nullptr;
  }
  if (ShouldFail("_wfsopen")) {
    errno = EACCES;
    return nullptr;
  }
  auto host = MapPath(fileName);
  if (!host) {
    errno = ENOENT;
    return nullptr;
  }
  bool read = false, write = false, append = false, truncate = false, create = false, plus = false;
  for (const WCHAR* m = mode; *m; ++m) {
    if (*m == u'r') read = true;
    else if (*m == u'w') write = truncate = create = true;
    else if (*m == u'a') write = append = create = true;
    else if (*m == u'+') plus = true;
  }
  if (!read && !write) {
    errno = EINVAL;
    return nullptr;
  }
  int flags = O_CLOEXEC | ((plus || (read && write)) ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  if (create) flags |= O_CREAT;
  if (append) flags |= O_APPEND;
  bool writes = write || plus;
  int fd = ::open(host->c_str(), flags, 0644);
  if (fd < 0) return nullptr;
  // A writer holds the file against every other writer; a reader that denies
  // writing holds it against writers too. The lock is taken before a "w"
  // open truncates, so that a refused open destroys nothing.
  int lock = writes ? LOCK_EX : (shareFlag == _SH_DENYWR || shareFlag == _SH_DENYRW) ? LOCK_SH : 0;
  if (lock && ::flock(fd, lock | LOCK_NB) != 0) {
    ::close(fd);
    errno = EACCES;
    return nullptr;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  const char* streamMode = append ? (plus ? "a+" : "a") : write ? (plus ? "w+" : "w") : (plus ? "r+" : "r");
  FILE* file = ::fdopen(fd, streamMode);
  if (!file) ::close(fd);
  return file;
}
