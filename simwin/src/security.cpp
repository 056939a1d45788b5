// Accounts, token identifiers and access lists (security.h).
#include "security.h"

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
        if (!Sid()) return std::nullopt;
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
  std::vector<std::string> sids{"account:" + account, kEveryoneSidText, kAuthenticatedUsersSidText, kUsersSidText};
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
