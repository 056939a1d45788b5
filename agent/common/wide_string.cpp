#include "agent/common/wide_string.h"

#include "platform/text.h"

namespace {

[[noreturn]] void RaiseInvalid(const char* what) { throw InvalidTextArgument(what); }

// The platform's C runtime answers, in its "C" locale (the agent never sets
// another): called with a WCHAR, so that on linux simwin's platform answers
// are taken and not the host C library's, which differ.
bool IsWhiteSpace(WCHAR unit) { return iswspace(unit) != 0; }
WCHAR LowerCase(WCHAR unit) { return static_cast<WCHAR>(towlower(unit)); }
WCHAR UpperCase(WCHAR unit) { return static_cast<WCHAR>(towupper(unit)); }

}  // namespace

WideString::WideString(const WCHAR* text) {
  if (text && *text) storage = std::make_shared<Text>(text);
}

WideString::WideString(const WCHAR* text, int length) {
  if (length < 0 || (!text && length > 0)) RaiseInvalid("text length out of range");
  if (length > 0) storage = std::make_shared<Text>(text, static_cast<size_t>(length));
}

WideString::WideString(View text) {
  if (!text.empty()) storage = std::make_shared<Text>(text);
}

WideString::WideString(Text text) {
  if (!text.empty()) storage = std::make_shared<Text>(std::move(text));
}

WideString WideString::FromUtf8(std::string_view text) { return WideString(platform::FromUtf8(text)); }

std::string WideString::ToUtf8() const { return platform::ToUtf8(AsView()); }

WideString WideString::Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WideString result(platform::FormatWide(format, args));
  va_end(args);
  return result;
}

const WCHAR* WideString::Empty() {
  static const WCHAR empty[1] = {0};
  return empty;
}

const WCHAR* WideString::CStr() const { return storage ? storage->c_str() : Empty(); }

const WideString::Text& WideString::AsText() const {
  static const Text empty;
  return storage ? *storage : empty;
}

WideString::Text& WideString::Writable() {
  if (!storage) storage = std::make_shared<Text>();
  else if (storage.use_count() > 1) storage = std::make_shared<Text>(*storage);
  return *storage;
}

void WideString::CheckRange(int start, int count) const {
  if (start < 0 || count < 0 || start > Length() || count > Length() - start) RaiseInvalid("text position out of range");
}

WCHAR WideString::At(int index) const {
  if (index < 0 || index >= Length()) RaiseInvalid("text index out of range");
  return (*storage)[static_cast<size_t>(index)];
}

WCHAR WideString::Last() const { return At(Length() - 1); }

int WideString::Find(const WideString& needle, int start) const {
  CheckRange(start, 0);
  size_t found = AsView().find(needle.AsView(), static_cast<size_t>(start));
  return found == View::npos ? kNotFound : static_cast<int>(found);
}

int WideString::Find(WCHAR unit, int start) const {
  CheckRange(start, 0);
  size_t found = AsView().find(unit, static_cast<size_t>(start));
  return found == View::npos ? kNotFound : static_cast<int>(found);
}

int WideString::ReverseFind(WCHAR unit) const {
  size_t found = AsView().rfind(unit);
  return found == View::npos ? kNotFound : static_cast<int>(found);
}

bool WideString::StartsWith(const WideString& prefix) const { return AsView().substr(0, prefix.Length()) == prefix.AsView(); }

WideString WideString::Left(int count) const {
  CheckRange(0, count);
  return WideString(AsView().substr(0, static_cast<size_t>(count)));
}

WideString WideString::Mid(int start) const {
  CheckRange(start, 0);
  return WideString(AsView().substr(static_cast<size_t>(start)));
}

WideString WideString::Mid(int start, int count) const {
  CheckRange(start, count);
  return WideString(AsView().substr(static_cast<size_t>(start), static_cast<size_t>(count)));
}

WideString& WideString::Append(const WideString& other) {
  if (other.IsEmpty()) return *this;
  if (IsEmpty()) {
    storage = other.storage;  // share instead of copying
    return *this;
  }
  Writable().append(other.AsView());
  return *this;
}

WideString& WideString::Append(const WCHAR* text) {
  if (text && *text) Writable().append(text);
  return *this;
}

WideString& WideString::AppendUnit(WCHAR unit) {
  Writable().push_back(unit);
  return *this;
}

int WideString::Replace(const WideString& needle, const WideString& replacement) {
  if (needle.IsEmpty() || IsEmpty()) return 0;
  View source = AsView();
  View pattern = needle.AsView();
  size_t found = source.find(pattern);
  if (found == View::npos) return 0;
  Text result;
  int count = 0;
  size_t from = 0;
  while (found != View::npos) {
    result.append(source.substr(from, found - from));
    result.append(replacement.AsView());
    from = found + pattern.size();
    ++count;
    found = source.find(pattern, from);
  }
  result.append(source.substr(from));
  *this = WideString(std::move(result));
  return count;
}

WideString WideString::Trimmed() const {
  View text = AsView();
  size_t begin = 0, end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  if (begin == 0 && end == text.size()) return *this;
  return WideString(text.substr(begin, end - begin));
}

WideString WideString::Lowered() const {
  Text text(AsView());
  for (WCHAR& unit : text) unit = LowerCase(unit);
  return WideString(std::move(text));
}

bool WideString::EqualsIgnoringCase(View a, View b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerCase(a[i]) != LowerCase(b[i])) return false;
  return true;
}

WideString WideString::Uppered() const {
  Text text(AsView());
  for (WCHAR& unit : text) unit = UpperCase(unit);
  return WideString(std::move(text));
}

WCHAR* WideString::GetBuffer(int minLength) {
  if (minLength < 0) RaiseInvalid("buffer length out of range");
  Text& text = Writable();
  // One unit beyond the length for the terminator that the platform writes;
  // ReleaseBuffer takes it off again.
  if (text.size() < static_cast<size_t>(minLength) + 1) text.resize(static_cast<size_t>(minLength) + 1);
  return text.data();
}

void WideString::ReleaseBuffer(int newLength) {
  if (!storage) {
    if (newLength > 0) RaiseInvalid("buffer length out of range");
    return;
  }
  Text& text = *storage;
  if (newLength < 0) {
    size_t end = text.find(WCHAR(0));
    if (end != Text::npos) text.resize(end);
  } else {
    if (static_cast<size_t>(newLength) > text.size()) RaiseInvalid("buffer length out of range");
    text.resize(static_cast<size_t>(newLength));
  }
  if (text.empty()) storage.reset();
}
