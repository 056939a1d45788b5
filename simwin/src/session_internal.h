// What the session, process and COM-instance calls share inside simwin.
#pragma once

#include "internal.h"

#include <optional>
#include <string>

namespace simwin::detail {

// A token: the user it stands for and the session it belongs to.
struct TokenObject : HandleObject {
  std::u16string user;
  DWORD session = 0;
  TOKEN_TYPE type = TokenPrimary;
};

// A session of machine.json ("sessions"), or session 0, which always
// exists and has no user. nullopt for an unknown session.
struct SessionInfo {
  DWORD id = 0;
  std::u16string user;  // empty: nobody is logged on
  nlohmann::json environment = nlohmann::json::object();
  // The user's own DelayedExpansion setting of the command interpreter
  // (its HKEY_CURRENT_USER value), where the session gives one.
  std::optional<bool> delayedExpansion;
};
std::optional<SessionInfo> FindSession(DWORD sessionId);

// Parses a NAME=value block (UTF-16 or, without `unicode`, 8-bit) into an
// object in block order; entries without a name (the platform's "=C:"
// kind) are left out.
nlohmann::json ParseEnvironmentBlock(const void* block, bool unicode);

}  // namespace simwin::detail
