// WideString: the agent's UTF-16 text value. Copies share their storage until
// one of them changes (copy on write), so texts travel by value cheaply.
// Positions and lengths are 32-bit signed; one out of range raises
// InvalidTextArgument, the invalid-argument result, which the start-up code
// catches so that the agent never dies of it.
#pragma once

#include "platform/win32.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

class InvalidTextArgument : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class WideString {
 public:
  using Text = std::basic_string<WCHAR>;
  using View = std::basic_string_view<WCHAR>;
  static constexpr int kNotFound = -1;

  WideString() = default;
  WideString(const WCHAR* text);  // null gives the empty text
  WideString(const WCHAR* text, int length);
  explicit WideString(View text);
  explicit WideString(Text text);

  static WideString FromUtf8(std::string_view text);
  std::string ToUtf8() const;

  // Formats with the platform's wide printf rules.
  [[nodiscard]] static WideString Format(const WCHAR* format, ...);

  int Length() const { return storage ? static_cast<int>(storage->size()) : 0; }
  bool IsEmpty() const { return Length() == 0; }
  // Always terminated; valid until this string changes or is destroyed.
  const WCHAR* CStr() const;
  View AsView() const { return storage ? View(*storage) : View(); }
  const Text& AsText() const;

  WCHAR At(int index) const;
  WCHAR Last() const;  // the last unit; raises for the empty text

  // Position of the first occurrence at or after `start`, or kNotFound. An
  // empty needle is found at `start`.
  int Find(const WideString& needle, int start = 0) const;
  int Find(WCHAR unit, int start = 0) const;
  int ReverseFind(WCHAR unit) const;
  bool Contains(const WideString& needle) const { return Find(needle) != kNotFound; }
  bool StartsWith(const WideString& prefix) const;

  [[nodiscard]] WideString Left(int count) const;
  [[nodiscard]] WideString Mid(int start) const;
  [[nodiscard]] WideString Mid(int start, int count) const;

  WideString& Append(const WideString& other);
  WideString& Append(const WCHAR* text);
  WideString& AppendUnit(WCHAR unit);
  WideString& operator+=(const WideString& other) { return Append(other); }
  WideString& operator+=(const WCHAR* text) { return Append(text); }

  // Replaces every non-overlapping occurrence, left to right, without
  // rescanning inserted text. Returns the number replaced; an empty needle
  // replaces nothing.
  int Replace(const WideString& needle, const WideString& replacement);

  // White space and letter case as the platform's C runtime defines them
  // in its "C" locale: beside ASCII white space, Trimmed removes the
  // Unicode space separators (U+00A0, U+3000, ...); Lowered and Uppered
  // change only the ASCII letters.
  [[nodiscard]] WideString Trimmed() const;
  [[nodiscard]] WideString Lowered() const;
  [[nodiscard]] WideString Uppered() const;
  // Equal once letter case, as Lowered sets it aside, is set aside.
  static bool EqualsIgnoringCase(View a, View b);

  void Clear() { storage.reset(); }

  // Direct access for platform calls that fill a buffer: GetBuffer gives at
  // least `minLength` + 1 writable units (the extra one for a terminator);
  // ReleaseBuffer fixes the length at `newLength`, or at the first
  // terminator when it is negative.
  WCHAR* GetBuffer(int minLength);
  void ReleaseBuffer(int newLength = -1);

  friend bool operator==(const WideString& a, const WideString& b) { return a.AsView() == b.AsView(); }
  friend bool operator==(const WideString& a, const WCHAR* b) { return a.AsView() == View(b ? b : Empty()); }
  friend WideString operator+(WideString a, const WideString& b) { return a.Append(b); }
  friend WideString operator+(WideString a, const WCHAR* b) { return a.Append(b); }

 private:
  static const WCHAR* Empty();
  Text& Writable();  // unshares the storage
  void CheckRange(int start, int count) const;

  std::shared_ptr<Text> storage;  // null for the empty text
};
