// Accounts and who may open an object: the account a process runs as, the
// security identifiers its token holds, and the access list of a security
// descriptor's text form, read as the platform reads it.
//
// simwin reads who an access list lets in, not which rights it gives: an
// allowing entry for one of the caller's identifiers opens the object, a
// denying one that comes first keeps it shut. That is what the agent's
// objects ask of it (one account allowed, everyone else out).
#pragma once

#include "internal.h"

#include <optional>
#include <string>
#include <vector>

namespace simwin::detail {

// The account this process runs as: SIMWIN_ACCOUNT when it is set (so that
// processes of one machine can run as different accounts), else
// machine.json "account", else "SYSTEM", the local system account.
std::string ProcessAccount();
bool RunsAsLocalSystem();
// "SYSTEM" or an account that machine.json lists in "administrators".
bool IsAdministrator(const std::string& account);

// The identifiers that a process of the account holds in its token, as
// texts ("S-1-5-18"): the local system account holds its own, the
// administrators' and everyone's; any other account holds everyone's, the
// authenticated users', the users' group, the administrators' when
// machine.json lists it in "administrators", and one of its own.
std::vector<std::string> TokenSids(const std::string& account);

// A security identifier's text form ("S-1-5-18"); empty for bytes that are
// no identifier. SidBytes is the way back (empty for a text that is none).
std::string SidText(const void* sid);
std::vector<unsigned char> SidBytes(const std::string& text);

// The identifier of an account: the local system account's S-1-5-18, any
// other account's S-1-5-21-0-0-0-N with N its own. It is also the owner
// that a token of the account gives the objects it makes.
std::string AccountSid(const std::string& account);

// An object's security: its access list, or none (nullopt) when it was
// made without a descriptor and so has the default one of its creator's
// token, which lets in the creator's account and the local system account.
struct ObjectSecurity {
  std::string creator;
  std::optional<std::u16string> descriptor;  // the descriptor's text form
};
bool MayOpen(const ObjectSecurity& security, const std::string& account);
// The object's owner: its descriptor's, or its creator's token owner.
std::string OwnerOf(const ObjectSecurity& security);
// Whether the maker's token may give an object the owner that the
// descriptor names (it holds that identifier), or the descriptor names none.
bool MayOwn(const std::optional<std::u16string>& descriptor, const std::string& account);

// The security of the named object behind a handle (mutex.cpp); nullopt
// for any other handle.
std::optional<ObjectSecurity> NamedObjectSecurity(HANDLE handle);

// The text form of a descriptor that ConvertStringSecurityDescriptor...
// made; nullopt for no attributes or no descriptor; an empty text for a
// block that is no descriptor of simwin's (which lets nobody in).
std::optional<std::u16string> DescriptorTextOf(const SECURITY_ATTRIBUTES* attributes);

// Whether a descriptor's text form is well made: parts O:, G:, D:, S: with
// their identifiers, and access entries "(type;flags;rights;;;identifier)".
bool IsWellFormedDescriptor(std::u16string_view text);
// What a descriptor block of simwin's holds before its text.
std::uint64_t DescriptorMagic();

}  // namespace simwin::detail
