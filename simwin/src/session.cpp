// Sessions, tokens, profiles, environment blocks, the startup record and the
// platform and file version queries.
#include "session_internal.h"
#include "security.h"

#include <cstring>
#include <map>
#include <set>
#include <vector>

extern char** environ;

using namespace simwin::detail;

namespace {

// Why an environment block cannot hold the variable as it stands, or empty
// when it can. The block ends each variable at a NUL and its name at the
// first '=', so a NUL in either, or an '=' in the name, would reach the
// program as other variables than machine.json names.
std::string EnvironmentVariableProblem(const std::string& name, const nlohmann::json& value) {
  if (name.empty()) return "has no name";
  if (name.find('\0') != std::string::npos) return "has a NUL character in its name";
  if (name.find('=') != std::string::npos) return "has '=' in its name";
  if (!value.is_string()) return "is not a text";
  if (value.get_ref<const std::string&>().find('\0') != std::string::npos) return "holds a NUL character";
  return {};
}

std::string Printable(const std::string& name) {
  std::string shown;
  for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return shown;
}

}  // namespace

namespace simwin::detail {

std::vector<std::string> SessionEnvironmentProblems(const nlohmann::json& config) {
  std::vector<std::string> problems;
  auto sessions = config.find("sessions");
  if (sessions == config.end() || !sessions->is_array()) return problems;
  for (const nlohmann::json& entry : *sessions) {
    if (!entry.is_object() || !entry.contains("environment") || !entry["environment"].is_object()) continue;
    const std::string session = entry.contains("id") ? entry["id"].dump() : "without an id";
    for (const auto& [name, value] : entry["environment"].items()) {
      const std::string why = EnvironmentVariableProblem(name, value);
      if (!why.empty())
        problems.push_back("session " + session + ": environment variable '" + Printable(name) + "' " + why +
                           ", so no environment block holds it");
    }
  }
  return problems;
}

std::optional<SessionInfo> FindSession(DWORD sessionId) {
  if (sessionId == WTS_CURRENT_SESSION) sessionId = static_cast<DWORD>(ConfigInt("processSession", 0));
  nlohmann::json sessions = ConfigValue("sessions");
  if (sessions.is_array()) {
    for (const nlohmann::json& entry : sessions) {
      if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_number_integer()) continue;
      if (entry["id"].get<std::int64_t>() != static_cast<std::int64_t>(sessionId)) continue;
      SessionInfo info;
      info.id = sessionId;
      if (entry.contains("user") && entry["user"].is_string()) info.user = FromUtf8(entry["user"].get<std::string>());
      if (entry.contains("environment") && entry["environment"].is_object()) {
        // What SessionEnvironmentProblems told at load stays out.
        for (const auto& [name, value] : entry["environment"].items())
          if (EnvironmentVariableProblem(name, value).empty()) info.environment[name] = value;
      }
      if (entry.contains("delayedExpansion") && entry["delayedExpansion"].is_boolean())
        info.delayedExpansion = entry["delayedExpansion"].get<bool>();
      return info;
    }
  }
  if (sessionId == 0) return SessionInfo{};
  return std::nullopt;
}

nlohmann::json ParseEnvironmentBlock(const void* block, bool unicode) {
  nlohmann::json result = nlohmann::json::object();
  if (!block) return result;
  auto take = [&result](const std::string& entry) {
    size_t equals = entry.find('=', 1);
    if (entry.empty() || entry[0] == '=' || equals == std::string::npos) return;
    result[entry.substr(0, equals)] = entry.substr(equals + 1);
  };
  if (unicode) {
    const WCHAR* at = static_cast<const WCHAR*>(block);
    while (*at) {
      std::u16string_view entry(at);
      take(ToUtf8(entry));
      at += entry.size() + 1;
    }
  } else {
    const char* at = static_cast<const char*>(block);
    while (*at) {
      std::string entry(at);
      take(entry);
      at += entry.size() + 1;
    }
  }
  return result;
}

}  // namespace simwin::detail

namespace {

// Platform-allocated memory of the session queries and environment blocks.
// Live blocks are kept by kind, so that a release of a block that is not
// (or no longer) one of them is refused without touching its memory.
enum class BlockKind { WtsMemory, Environment };

std::mutex& BlocksMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<void*, BlockKind>& LiveBlocks() {
  static std::map<void*, BlockKind> blocks;
  return blocks;
}

void* NewOwnedBlock(BlockKind kind, const std::u16string& units) {
  size_t bytes = units.size() * sizeof(WCHAR);
  void* block = std::calloc(1, bytes ? bytes : 1);
  if (!block) return nullptr;
  std::memcpy(block, units.data(), bytes);
  std::lock_guard lock(BlocksMutex());
  LiveBlocks()[block] = kind;
  return block;
}

bool FreeOwnedBlock(BlockKind kind, void* block) {
  if (!block) return false;
  {
    std::lock_guard lock(BlocksMutex());
    auto found = LiveBlocks().find(block);
    if (found == LiveBlocks().end() || found->second != kind) return false;
    LiveBlocks().erase(found);
  }
  std::free(block);
  return true;
}

struct ProfileObject : HandleObject {
  std::u16string user;
};

// Texts that the startup record points at must outlive every call.
const WCHAR* Interned(const std::u16string& text) {
  static std::mutex mutex;
  static std::set<std::u16string> texts;
  std::lock_guard lock(mutex);
  return texts.insert(text).first->c_str();
}

DWORD StartupNumber(const nlohmann::json& info, const char* key) {
  auto found = info.find(key);
  return found != info.end() && found->is_number_unsigned() ? found->get<DWORD>() : 0;
}

// Windows paths compared as the platform compares them: the same drive and
// the same components without regard to letter case.
bool SamePath(std::u16string_view a, std::u16string_view b) {
  auto left = ParseWindowsPath(a), right = ParseWindowsPath(b);
  if (!left || !right || left->drive != right->drive || left->components.size() != right->components.size())
    return false;
  for (size_t i = 0; i < left->components.size(); ++i)
    if (!EqualsNoCase(left->components[i], right->components[i])) return false;
  return true;
}

// The layout of simwin's version blocks: callers only ever look into them
// through VerQueryValueW.
struct VersionBlock {
  std::uint64_t magic;
  DWORD bytes;
  VS_FIXEDFILEINFO fixed;
  WORD translation[2];
  DWORD textUnits;  // terminator included
  // The FileVersion text follows.
};
constexpr std::uint64_t kVersionMagic = 0x5645525349ull;  // "VERSI"
constexpr WORD kUsEnglish = 0x0409;
constexpr WORD kUnicodeCodePage = 0x04B0;

std::optional<std::u16string> VersionTextOf(LPCWSTR fileName) {
  std::u16string_view path = Terminated(fileName);
  nlohmann::json versions = ConfigValue("fileVersions");
  if (versions.is_object())
    for (auto& [key, value] : versions.items())
      if (value.is_string() && SamePath(FromUtf8(key), path)) return FromUtf8(value.get<std::string>());
  return std::nullopt;
}

std::vector<DWORD> LeadingNumbers(std::u16string_view text, size_t count) {
  std::vector<DWORD> numbers;
  size_t i = 0;
  while (i < text.size() && numbers.size() < count) {
    if (text[i] < u'0' || text[i] > u'9') {
      if (text[i] != u'.' || numbers.empty()) break;
      ++i;
      continue;
    }
    DWORD value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') value = value * 10 + (text[i++] - u'0');
    numbers.push_back(value & 0xFFFF);
  }
  numbers.resize(count, 0);
  return numbers;
}

}  // namespace

// --- sessions --------------------------------------------------------------

DWORD WINAPI WTSGetActiveConsoleSessionId() {
  std::int64_t session = ConfigInt("consoleSession", -1);
  return session < 0 ? 0xFFFFFFFFu : static_cast<DWORD>(session);
}

BOOL WINAPI WTSQuerySessionInformationW(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                        DWORD* bytesReturned) {
  if (ShouldFail("WTSQuerySessionInformationW")) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  if (!buffer || !bytesReturned) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (server != WTS_CURRENT_SERVER_HANDLE) return Fail(ERROR_INVALID_HANDLE, FALSE);
  auto session = FindSession(sessionId);
  if (!session) return Fail(ERROR_CTX_WINSTATION_NOT_FOUND, FALSE);
  std::u16string value;
  if (infoClass == WTSUserName) {
    value = session->user;
  } else if (infoClass == WTSSessionId) {
    // A DWORD, not a text: two units hold it.
    value.assign(2, u'\0');
    std::memcpy(value.data(), &session->id, sizeof(DWORD));
    void* block = NewOwnedBlock(BlockKind::WtsMemory, value);
    if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    Acquired(Resource::WtsMemory);
    *buffer = static_cast<LPWSTR>(block);
    *bytesReturned = sizeof(DWORD);
    return TRUE;
  } else {
    return Fail(ERROR_NOT_SUPPORTED, FALSE);
  }
  value.push_back(u'\0');
  void* block = NewOwnedBlock(BlockKind::WtsMemory, value);
  if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  Acquired(Resource::WtsMemory);
  *buffer = static_cast<LPWSTR>(block);
  *bytesReturned = static_cast<DWORD>(value.size() * sizeof(WCHAR));
  return TRUE;
}

void WINAPI WTSFreeMemory(PVOID memory) {
  if (FreeOwnedBlock(BlockKind::WtsMemory, memory)) Released(Resource::WtsMemory);
}

BOOL WINAPI WTSQueryUserToken(ULONG sessionId, PHANDLE token) {
  if (ShouldFail("WTSQueryUserToken")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!token) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!RunsAsLocalSystem()) return Fail(ERROR_PRIVILEGE_NOT_HELD, FALSE);
  auto session = FindSession(sessionId);
  if (!session) return Fail(ERROR_CTX_WINSTATION_NOT_FOUND, FALSE);
  if (session->user.empty()) return Fail(ERROR_NO_TOKEN, FALSE);
  auto object = std::make_shared<TokenObject>();
  object->user = session->user;
  object->session = session->id;
  object->type = TokenPrimary;
  *token = NewHandle(Resource::Token, object);
  return TRUE;
}

// --- the process's own account ---------------------------------------------

namespace {

// S-1-5-18: revision 1, one sub-authority, the NT authority (5), 18.
constexpr unsigned char kLocalSystemSid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

}  // namespace

BOOL WINAPI GetUserNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (ShouldFail("GetUserNameW")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  std::u16string name = FromUtf8(ProcessAccount());
  DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(buffer, name.c_str(), needed * sizeof(WCHAR));
  *size = needed;
  return TRUE;
}

BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID, PSID sid, LPDWORD size) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (type != WinLocalSystemSid) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!sid || *size < sizeof kLocalSystemSid) {
    *size = sizeof kLocalSystemSid;
    return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(sid, kLocalSystemSid, sizeof kLocalSystemSid);
  *size = sizeof kLocalSystemSid;
  return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, LPBOOL isMember) {
  if (!sid || !isMember) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (ShouldFail("CheckTokenMembership")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  // Another token than the process's own is a session user's, never the
  // local system account's.
  bool system = !token && RunsAsLocalSystem();
  *isMember = system && std::memcmp(sid, kLocalSystemSid, sizeof kLocalSystemSid) == 0 ? TRUE : FALSE;
  return TRUE;
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                                 PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
  if (!text || !descriptor) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (revision != SDDL_REVISION_1) return Fail(ERROR_UNKNOWN_REVISION, FALSE);
  if (ShouldFail("ConvertStringSecurityDescriptorToSecurityDescriptorW")) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  std::u16string_view form = Terminated(text);
  if (!IsWellFormedDescriptor(form)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // The block holds the text form behind a mark of simwin's, which is how
  // the calls that take a descriptor read it back.
  const std::uint64_t magic = DescriptorMagic();
  const SIZE_T bytes = sizeof magic + (form.size() + 1) * sizeof(WCHAR);
  HLOCAL block = LocalAlloc(LMEM_FIXED, bytes);
  if (!block) return FALSE;
  std::memcpy(block, &magic, sizeof magic);
  std::memcpy(static_cast<char*>(block) + sizeof magic, text, (form.size() + 1) * sizeof(WCHAR));
  *descriptor = block;
  if (size) *size = static_cast<ULONG>(bytes);
  return TRUE;
}

// --- tokens and profiles ---------------------------------------------------

BOOL WINAPI DuplicateTokenEx(HANDLE existingToken, DWORD desiredAccess, LPSECURITY_ATTRIBUTES tokenAttributes,
                             SECURITY_IMPERSONATION_LEVEL impersonationLevel, TOKEN_TYPE tokenType, PHANDLE newToken) {
  if (ShouldFail("DuplicateTokenEx")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!newToken) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto existing = Lookup<TokenObject>(existingToken, Resource::Token);
  if (!existing) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (tokenType != TokenPrimary && tokenType != TokenImpersonation) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (impersonationLevel < SecurityAnonymous || impersonationLevel > SecurityDelegation)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto copy = std::make_shared<TokenObject>(*existing);
  copy->type = tokenType;
  *newToken = NewHandle(Resource::Token, copy);
  return TRUE;
}

BOOL WINAPI LoadUserProfileW(HANDLE token, LPPROFILEINFOW profileInfo) {
  if (ShouldFail("LoadUserProfileW")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!profileInfo || profileInfo->dwSize != sizeof(PROFILEINFOW) || !profileInfo->lpUserName ||
      !*profileInfo->lpUserName)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto user = Lookup<TokenObject>(token, Resource::Token);
  if (!user) return Fail(ERROR_INVALID_HANDLE, FALSE);
  auto profile = std::make_shared<ProfileObject>();
  profile->user = user->user;
  profileInfo->hProfile = NewHandle(Resource::Profile, profile);
  return TRUE;
}

BOOL WINAPI UnloadUserProfile(HANDLE token, HANDLE profile) {
  if (ShouldFail("UnloadUserProfile")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!Lookup<TokenObject>(token, Resource::Token)) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return CloseHandleOfKind(profile, Resource::Profile) ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
}

// --- environment blocks ----------------------------------------------------

BOOL WINAPI CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
  if (ShouldFail("CreateEnvironmentBlock")) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  if (!environment) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::shared_ptr<TokenObject> user;
  if (token) {
    user = Lookup<TokenObject>(token, Resource::Token);
    if (!user) return Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  // Names match without regard to letter case; the first spelling stays.
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  std::map<std::u16string, size_t> positions;
  auto put = [&](const std::u16string& name, const std::u16string& value) {
    std::u16string key = ToLowerAscii(name);
    auto found = positions.find(key);
    if (found != positions.end()) {
      entries[found->second].second = value;
      return;
    }
    positions[key] = entries.size();
    entries.emplace_back(name, value);
  };
  if (inherit) {
    for (char** at = environ; at && *at; ++at) {
      std::string entry(*at);
      size_t equals = entry.find('=');
      if (equals == std::string::npos || equals == 0) continue;
      put(FromUtf8(entry.substr(0, equals)), FromUtf8(entry.substr(equals + 1)));
    }
  }
  if (user) {
    auto session = FindSession(user->session);
    if (session)
      for (auto& [name, value] : session->environment.items())
        if (value.is_string()) put(FromUtf8(name), FromUtf8(value.get<std::string>()));
  }
  std::u16string units;
  for (const auto& [name, value] : entries) {
    units += name;
    units += u'=';
    units += value;
    units += u'\0';
  }
  // An empty block still holds its final terminator pair.
  if (entries.empty()) units += u'\0';
  units += u'\0';
  void* block = NewOwnedBlock(BlockKind::Environment, units);
  if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  Acquired(Resource::EnvironmentBlock);
  *environment = block;
  return TRUE;
}

BOOL WINAPI DestroyEnvironmentBlock(LPVOID environment) {
  if (ShouldFail("DestroyEnvironmentBlock")) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!FreeOwnedBlock(BlockKind::Environment, environment)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  Released(Resource::EnvironmentBlock);
  return TRUE;
}

// --- startup record --------------------------------------------------------

void WINAPI GetStartupInfoW(LPSTARTUPINFOW startupInfo) {
  if (!startupInfo) return;
  nlohmann::json info = ConfigValue("startupInfo");
  if (!info.is_object()) info = nlohmann::json::object();
  auto text = [&info](const char* key, const char* fallback) {
    auto found = info.find(key);
    return FromUtf8(found != info.end() && found->is_string() ? found->get<std::string>() : std::string(fallback));
  };
  std::memset(startupInfo, 0, sizeof(STARTUPINFOW));
  startupInfo->cb = sizeof(STARTUPINFOW);
  startupInfo->lpDesktop = const_cast<LPWSTR>(Interned(text("desktop", "Service-0x0-3e7$\\default")));
  startupInfo->lpTitle = const_cast<LPWSTR>(
      Interned(text("title", ConfigString("modulePath", "C:\\Program Files\\PrintAgent\\agent.exe").c_str())));
  startupInfo->dwFlags = StartupNumber(info, "flags");
  startupInfo->wShowWindow = static_cast<WORD>(StartupNumber(info, "showWindow"));
  startupInfo->dwX = StartupNumber(info, "x");
  startupInfo->dwY = StartupNumber(info, "y");
  startupInfo->dwXSize = StartupNumber(info, "xSize");
  startupInfo->dwYSize = StartupNumber(info, "ySize");
}

// --- versions --------------------------------------------------------------

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW versionInformation) {
  if (ShouldFail("GetVersionExW")) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!versionInformation || versionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW))
    return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  nlohmann::json version = ConfigValue("platformVersion");
  auto part = [&version](const char* key, DWORD fallback) {
    return version.is_object() && version.contains(key) && version[key].is_number_unsigned() ? version[key].get<DWORD>()
                                                                                            : fallback;
  };
  versionInformation->dwMajorVersion = part("major", 10);
  versionInformation->dwMinorVersion = part("minor", 0);
  versionInformation->dwBuildNumber = part("build", 19045);
  versionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(versionInformation->szCSDVersion, 0, sizeof versionInformation->szCSDVersion);
  return TRUE;
}

UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  if (ShouldFail("GetSystemDirectoryW")) return Fail(ERROR_NOT_ENOUGH_MEMORY, 0u);
  std::u16string folder = FromUtf8(ConfigString("systemDirectory", "C:\\Windows\\System32"));
  if (!buffer || size < folder.size() + 1) return static_cast<UINT>(folder.size() + 1);
  std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
  return static_cast<UINT>(folder.size());
}

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  if (ShouldFail("GetFileVersionInfoSizeW")) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, 0u);
  if (!fileName || !*fileName) return Fail(ERROR_INVALID_PARAMETER, 0u);
  auto text = VersionTextOf(fileName);
  if (!text) {
    auto host = MapPath(Terminated(fileName));
    std::error_code error;
    bool exists = host && std::filesystem::is_regular_file(*host, error);
    return Fail(exists ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_FILE_NOT_FOUND, 0u);
  }
  return static_cast<DWORD>(sizeof(VersionBlock) + (text->size() + 1) * sizeof(WCHAR));
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data) {
  if (ShouldFail("GetFileVersionInfoW")) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, FALSE);
  if (!data) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  DWORD needed = GetFileVersionInfoSizeW(fileName, nullptr);
  if (needed == 0) return FALSE;
  // The platform cuts the resource to the buffer; simwin's readers then find
  // nothing in it, so a short buffer is refused outright.
  if (length < needed) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  std::u16string text = *VersionTextOf(fileName);
  auto* block = static_cast<VersionBlock*>(data);
  std::memset(block, 0, needed);
  block->magic = kVersionMagic;
  block->bytes = needed;
  std::vector<DWORD> numbers = LeadingNumbers(text, 4);
  block->fixed.dwSignature = VS_FFI_SIGNATURE;
  block->fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  block->fixed.dwFileVersionMS = (numbers[0] << 16) | numbers[1];
  block->fixed.dwFileVersionLS = (numbers[2] << 16) | numbers[3];
  block->fixed.dwProductVersionMS = block->fixed.dwFileVersionMS;
  block->fixed.dwProductVersionLS = block->fixed.dwFileVersionLS;
  block->translation[0] = kUsEnglish;
  block->translation[1] = kUnicodeCodePage;
  block->textUnits = static_cast<DWORD>(text.size() + 1);
  std::memcpy(reinterpret_cast<char*>(block + 1), text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  if (ShouldFail("VerQueryValueW")) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, FALSE);
  if (!block || !subBlock || !buffer || !length) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto* version = static_cast<const VersionBlock*>(block);
  if (version->magic != kVersionMagic) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, FALSE);
  std::u16string query = ToLowerAscii(Terminated(subBlock));
  for (char16_t& c : query)
    if (c == u'/') c = u'\\';
  if (query == u"\\") {
    *buffer = const_cast<VS_FIXEDFILEINFO*>(&version->fixed);
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  if (query == u"\\varfileinfo\\translation") {
    *buffer = const_cast<WORD*>(version->translation);
    *length = sizeof version->translation;
    return TRUE;
  }
  if (query == u"\\stringfileinfo\\040904b0\\fileversion") {
    *buffer = reinterpret_cast<WCHAR*>(const_cast<VersionBlock*>(version) + 1);
    *length = version->textUnits;
    return TRUE;
  }
  return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, FALSE);
}
