// Accounts, token identifiers and access lists (security.h).
#include "security.h"
#include "session_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace simwin::detail {

namespace {

constexpr const char* kLocalSystemSidText = "S-1-5-18";
constexpr const char* kAdministratorsSidText = "S-1-5-32-544";
constexpr const char* kUsersSidText = "S-1-5-32-545";
constexpr const char* kEveryoneSidText = "S-1-1-0";
constexpr const char* kAuthenticatedUsersSidText = "S-1-5-11";

// What a descriptor block of simwin's holds before its text.
constexpr std::uint64_t kDescriptorMagic = 0x5344444c54455854ull;  // "SDDLTEXT"

// The identifier that an alias of the text form stands for. An alias that
// simwin does not know stands for an identifier that no token of its holds.
std::string AliasSid(std::u16string_view alias) {
  static const std::pair<const char16_t*, const char*> kAliases[] = {
      {u"SY", kLocalSystemSidText}, {u"BA", kAdministratorsSidText}, {u"BU", kUsersSidText},
      {u"WD", kEveryoneSidText},    {u"AU", kAuthenticatedUsersSidText}, {u"LS", "S-1-5-19"},
      {u"NS", "S-1-5-20"},          {u"IU", "S-1-5-4"}};
  for (auto [name, sid] : kAliases)
    if (alias == name) return sid;
  return "alias:" + ToUtf8(alias);
}

bool IsUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One access entry: whether it allows (or denies) and whom.
struct AccessEntry {
  bool allows;
  std::string sid;
};
// The access list of a descriptor: none at all (`present` false) lets
// everyone in; an empty one nobody.
struct AccessList {
  bool present = false;
  std::vector<AccessEntry> entries;
  std::optional<std::string> owner;  // the owner that the descriptor names
};

// Reads the text form; nullopt when it is not well made.
class DescriptorReader {
 public:
  explicit DescriptorReader(std::u16string_view text) : text_(text) {}

  std::optional<AccessList> Read() {
    AccessList list;
    if (text_.empty()) return std::nullopt;
    while (at_ < text_.size()) {
      if (at_ + 1 >= text_.size() || text_[at_ + 1] != u':') return std::nullopt;
      const char16_t part = text_[at_];
      at_ += 2;
      if (part == u'O' || part == u'G') {
        auto sid = Sid();
        if (!sid) return std::nullopt;
        if (part == u'O') list.owner = *sid;
      } else if (part == u'D' || part == u'S') {
        std::u16string flags;
        while (at_ < text_.size() && text_[at_] != u'(' && !AtPart()) flags += text_[at_++];
        std::vector<AccessEntry> entries;
        while (at_ < text_.size() && text_[at_] == u'(') {
          auto entry = Entry(part == u'D');
          if (!entry) return std::nullopt;
          entries.push_back(*entry);
        }
        if (part == u'D') {
          // NO_ACCESS_CONTROL stands for no access list at all.
          list.present = flags.find(u"NO_ACCESS_CONTROL") == std::u16string::npos;
          list.entries = std::move(entries);
        }
      } else {
        return std::nullopt;
      }
    }
    return list;
  }

 private:
  bool AtPart() const {
    return at_ + 1 < text_.size() && text_[at_ + 1] == u':' && std::u16string_view(u"OGDS").find(text_[at_]) != std::u16string_view::npos;
  }

  // An alias of two capitals or "S-1-..." with its numbers.
  std::optional<std::string> Sid() {
    if (at_ + 1 < text_.size() && text_[at_] == u'S' && text_[at_ + 1] == u'-') {
      size_t start = at_;
      at_ += 2;
      while (at_ < text_.size() && (IsDigit(text_[at_]) || text_[at_] == u'-')) ++at_;
      std::u16string_view sid = text_.substr(start, at_ - start);
      if (sid.size() < 5 || sid.back() == u'-') return std::nullopt;
      return ToUtf8(sid);
    }
    if (at_ + 1 < text_.size() && IsUpper(text_[at_]) && IsUpper(text_[at_ + 1])) {
      at_ += 2;
      return AliasSid(text_.substr(at_ - 2, 2));
    }
    return std::nullopt;
  }

  // "(type;flags;rights;object;inherited object;identifier)".
  std::optional<AccessEntry> Entry(bool access) {
    size_t close = text_.find(u')', at_);
    if (close == std::u16string_view::npos) return std::nullopt;
    std::u16string_view body = text_.substr(at_ + 1, close - at_ - 1);
    std::vector<std::u16string_view> fields;
    size_t start = 0;
    for (;;) {
      size_t semicolon = body.find(u';', start);
      fields.push_back(body.substr(start, semicolon == std::u16string_view::npos ? std::u16string_view::npos
                                                                                 : semicolon - start));
      if (semicolon == std::u16string_view::npos) break;
      start = semicolon + 1;
    }
    if (fields.size() != 6 || fields[2].empty()) return std::nullopt;
    AccessEntry entry;
    // Access entries allow or deny (an object's own entries too); the
    // system list's audit and label entries name no access.
    if (fields[0] == u"A" || fields[0] == u"OA") {
      entry.allows = true;
    } else if (fields[0] == u"D" || fields[0] == u"OD") {
      entry.allows = false;
    } else if (access || fields[0].empty() ||
               !std::all_of(fields[0].begin(), fields[0].end(), [](char16_t c) { return IsUpper(c); })) {
      return std::nullopt;
    }
    DescriptorReader sid(fields[5]);
    auto who = sid.Sid();
    if (!who || sid.at_ != fields[5].size()) return std::nullopt;
    entry.sid = *who;
    at_ = close + 1;
    return entry;
  }

  std::u16string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::string ProcessAccount() {
  const char* account = std::getenv("SIMWIN_ACCOUNT");
  if (account && *account) return account;
  return ConfigString("account", "SYSTEM");
}

bool RunsAsLocalSystem() { return ProcessAccount() == "SYSTEM"; }

bool IsAdministrator(const std::string& account) {
  std::u16string name = FromUtf8(account);
  if (EqualsNoCase(name, u"SYSTEM")) return true;
  nlohmann::json administrators = ConfigValue("administrators");
  if (!administrators.is_array()) return false;
  for (const auto& listed : administrators)
    if (listed.is_string() && EqualsNoCase(FromUtf8(listed.get<std::string>()), name)) return true;
  return false;
}

std::vector<std::string> TokenSids(const std::string& account) {
  if (account == "SYSTEM") return {kLocalSystemSidText, kAdministratorsSidText, kEveryoneSidText, kAuthenticatedUsersSidText};
  std::vector<std::string> sids{AccountSid(account), kEveryoneSidText, kAuthenticatedUsersSidText, kUsersSidText};
  if (IsAdministrator(account)) sids.push_back(kAdministratorsSidText);
  return sids;
}

std::string SidText(const void* sid) {
  if (!sid) return {};
  const auto* bytes = static_cast<const unsigned char*>(sid);
  // Revision 1, at most 15 sub-authorities, a 48-bit authority (big-endian)
  // and 32-bit sub-authorities (little-endian).
  if (bytes[0] != 1 || bytes[1] > 15) return {};
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
  std::string text = "S-1-" + std::to_string(authority);
  for (int i = 0; i < bytes[1]; ++i) {
    std::uint32_t part = 0;
    std::memcpy(&part, bytes + 8 + 4 * i, sizeof part);
    text += "-" + std::to_string(part);
  }
  return text;
}

std::vector<unsigned char> SidBytes(const std::string& text) {
  if (!text.starts_with("S-1-")) return {};
  std::vector<std::uint64_t> numbers;
  size_t at = 4;
  while (at <= text.size()) {
    size_t end = text.find('-', at);
    if (end == std::string::npos) end = text.size();
    if (end == at || end - at > 15) return {};
    std::uint64_t number = 0;
    for (size_t i = at; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') return {};
      number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    numbers.push_back(number);
    at = end + 1;
  }
  if (numbers.empty() || numbers.size() > 16 || numbers[0] >= (1ull << 48)) return {};
  std::vector<unsigned char> bytes{1, static_cast<unsigned char>(numbers.size() - 1)};
  for (int shift = 40; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(numbers[0] >> shift));
  for (size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] > 0xFFFFFFFFull) return {};
    std::uint32_t part = static_cast<std::uint32_t>(numbers[i]);
    unsigned char little[4];
    std::memcpy(little, &part, sizeof part);
    bytes.insert(bytes.end(), little, little + 4);
  }
  return bytes;
}

std::string AccountSid(const std::string& account) {
  if (account == "SYSTEM") return kLocalSystemSidText;
  // A number of the account's own, the same in every process: FNV-1a of
  // its name without regard to ASCII letter case.
  std::uint32_t hash = 2166136261u;
  for (char c : account) {
    hash ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    hash *= 16777619u;
  }
  return "S-1-5-21-0-0-0-" + std::to_string(1000 + hash % 1000000);
}

std::string OwnerOf(const ObjectSecurity& security) {
  if (security.descriptor)
    if (auto list = DescriptorReader(*security.descriptor).Read(); list && list->owner) return *list->owner;
  return AccountSid(security.creator);
}

bool MayOwn(const std::optional<std::u16string>& descriptor, const std::string& account) {
  if (!descriptor) return true;
  auto list = DescriptorReader(*descriptor).Read();
  if (!list || !list->owner) return true;
  std::vector<std::string> sids = TokenSids(account);
  return std::find(sids.begin(), sids.end(), *list->owner) != sids.end();
}

bool MayOpen(const ObjectSecurity& security, const std::string& account) {
  std::vector<std::string> sids = TokenSids(account);
  auto holds = [&sids](const std::string& sid) { return std::find(sids.begin(), sids.end(), sid) != sids.end(); };
  if (!security.descriptor) return account == security.creator || holds(kLocalSystemSidText);
  auto list = DescriptorReader(*security.descriptor).Read();
  if (!list) return false;
  if (!list->present) return true;
  for (const AccessEntry& entry : list->entries)
    if (holds(entry.sid)) return entry.allows;
  return false;
}

std::optional<std::u16string> DescriptorTextOf(const SECURITY_ATTRIBUTES* attributes) {
  if (!attributes || !attributes->lpSecurityDescriptor) return std::nullopt;
  const auto* block = static_cast<const unsigned char*>(attributes->lpSecurityDescriptor);
  std::uint64_t magic = 0;
  std::memcpy(&magic, block, sizeof magic);
  if (magic != kDescriptorMagic) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(block + sizeof magic));
}

bool IsWellFormedDescriptor(std::u16string_view text) { return DescriptorReader(text).Read().has_value(); }

std::uint64_t DescriptorMagic() { return kDescriptorMagic; }

}  // namespace simwin::detail

using namespace simwin::detail;

namespace {

// Copies an identifier's bytes behind a record into the caller's buffer.
template <typename Record>
BOOL AnswerWithSid(const std::string& sid, LPVOID information, DWORD length, PDWORD returnLength,
                   void (*point)(Record&, PSID)) {
  std::vector<unsigned char> bytes = SidBytes(sid);
  const DWORD needed = static_cast<DWORD>(sizeof(Record) + bytes.size());
  if (returnLength) *returnLength = needed;
  if (!information || length < needed) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  auto* record = static_cast<Record*>(information);
  unsigned char* after = static_cast<unsigned char*>(information) + sizeof(Record);
  std::memcpy(after, bytes.data(), bytes.size());
  *record = Record{};
  point(*record, after);
  return TRUE;
}

size_t SidLength(const void* sid) { return 8 + 4 * static_cast<size_t>(static_cast<const unsigned char*>(sid)[1]); }

}  // namespace

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD, PHANDLE token) {
  if (ShouldFail("OpenProcessToken")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!token || process != GetCurrentProcess()) return Fail(ERROR_INVALID_HANDLE, FALSE);
  auto object = std::make_shared<TokenObject>();
  object->user = FromUtf8(ProcessAccount());
  *token = NewHandle(Resource::Token, object);
  return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                                DWORD length, PDWORD returnLength) {
  if (ShouldFail("GetTokenInformation")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  auto object = Lookup<TokenObject>(token, Resource::Token);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  const std::string sid = AccountSid(ToUtf8(object->user));
  if (informationClass == TokenUser)
    return AnswerWithSid<TOKEN_USER>(sid, information, length, returnLength,
                                     [](TOKEN_USER& record, PSID at) { record.User.Sid = at; });
  if (informationClass == TokenOwner)
    return AnswerWithSid<TOKEN_OWNER>(sid, information, length, returnLength,
                                      [](TOKEN_OWNER& record, PSID at) { record.Owner = at; });
  return Fail(ERROR_INVALID_PARAMETER, FALSE);
}

BOOL WINAPI EqualSid(PSID first, PSID second) {
  std::string a = SidText(first), b = SidText(second);
  SetLastError(ERROR_SUCCESS);
  return !a.empty() && a == b && std::memcmp(first, second, SidLength(first)) == 0 ? TRUE : FALSE;
}

DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo, PSID* owner,
                             PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor) {
  DWORD error = ERROR_ACCESS_DENIED;
  if (ShouldFail("GetSecurityInfo", error)) return error;
  if (objectType != SE_KERNEL_OBJECT || securityInfo != OWNER_SECURITY_INFORMATION || !securityDescriptor)
    return ERROR_INVALID_PARAMETER;
  auto security = NamedObjectSecurity(handle);
  if (!security) return ERROR_INVALID_HANDLE;
  std::vector<unsigned char> bytes = SidBytes(OwnerOf(*security));
  HLOCAL block = LocalAlloc(LMEM_FIXED, bytes.size());
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(block, bytes.data(), bytes.size());
  *securityDescriptor = block;
  if (owner) *owner = block;
  if (group) *group = nullptr;
  if (dacl) *dacl = nullptr;
  if (sacl) *sacl = nullptr;
  return ERROR_SUCCESS;
}
