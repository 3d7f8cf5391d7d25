#pragma once
// E-mail address texts: splitting address headers into (display name,
// address) pairs, finding addresses inside free text, repairing incomplete
// pairs, and writing one address safely into a header.
#include <string>
#include <utility>
#include <vector>

namespace KorvaneMIMEEngineCommon {

// Display name first, address second.
typedef std::pair<std::wstring, std::wstring> EmailAddressPair;

// Parses an address header with GMime's process-wide parser options; a group
// gives its whole text form as the address. Unparsable text gives fewer or no
// pairs.
std::vector<EmailAddressPair> ParseInternetAddressList(const std::string& text);

// The bytes of a header value before its first ";" (not trimmed).
std::string StripHeaderParameters(const std::string& value);

// Appends every address found in `text`, in order; always true.
bool ExtractEmailAddresses(const std::wstring& text, std::vector<std::wstring>& out);

// Trims both texts and fills whichever is empty from the other (searching the
// name for an address first when `search` is set); both become "-" when both
// are empty. Afterwards neither is empty.
void FixNameAndAddress(std::wstring& name, std::wstring& address, bool search);

// A display name as a header phrase: line breaks and other control
// characters become one space; then a name of printable ASCII as one quoted
// string with '"' and '\' escaped, any other name as RFC 2047 words
// (EncodeHeaderText). Empty for an empty name.
std::string FormatDisplayNamePhrase(const std::string& name);

// An address as it may stand between "<" and ">": line breaks, other control
// characters and angle brackets are left out, so archive text can never end
// the address early or start a header of its own; spaces around it go too.
std::string SanitizeAngleAddress(const std::string& address);

// One entry of an address header: `phrase <address>`, `<address>` without a
// name, and `phrase: ;` (a group without members) for a name without an
// address; empty when both are empty.
std::string FormatAddress(const std::string& name, const std::string& address);

}  // namespace KorvaneMIMEEngineCommon
