#include "mail/EmailAddress.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/regex.hpp>
#include <gmime/gmime.h>

#include "core/StringUtilities.h"
#include "mail/HeaderLines.h"

namespace KorvaneMIMEEngineCommon {

namespace {

const wchar_t kEmailPattern[] =
    L"[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+(?:\\.[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+)*@"
    L"(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?\\.)+[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?";

std::string NullableText(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

std::vector<EmailAddressPair> ParseInternetAddressList(const std::string& text) {
    std::vector<EmailAddressPair> pairs;
    InternetAddressList* list = internet_address_list_parse(g_mime_parser_options_get_default(), text.c_str());
    if (!list) return pairs;
    if (!IS_INTERNET_ADDRESS_LIST(list)) {
        g_object_unref(list);
        return pairs;
    }
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* entry = internet_address_list_get_address(list, i);
        const std::string name = NullableText(internet_address_get_name(entry));
        std::string address;
        if (INTERNET_ADDRESS_IS_MAILBOX(entry)) {
            address = NullableText(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry)));
        } else {
            char* whole = internet_address_to_string(entry, g_mime_format_options_get_default(), FALSE);
            address = NullableText(whole);
            g_free(whole);
        }
        pairs.emplace_back(UTF8ToWide(name), UTF8ToWide(address));
    }
    g_object_unref(list);
    return pairs;
}

std::string StripHeaderParameters(const std::string& value) {
    const std::string::size_type semicolon = value.find(';');
    return semicolon == std::string::npos ? value : value.substr(0, semicolon);
}

bool ExtractEmailAddresses(const std::wstring& text, std::vector<std::wstring>& out) {
    if (text.empty()) return true;
    // Compiled once: the pattern is large and addresses are searched per item.
    static const boost::wregex pattern(kEmailPattern);
    for (boost::wsregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        out.push_back(it->str());
    }
    return true;
}

void FixNameAndAddress(std::wstring& name, std::wstring& address, bool search) {
    boost::algorithm::trim(name);
    boost::algorithm::trim(address);
    if (name.empty() && !address.empty()) name = address;
    if (!address.empty()) return;
    if (!name.empty()) {
        if (search) {
            std::vector<std::wstring> found;
            ExtractEmailAddresses(name, found);
            if (!found.empty()) address = found.front();
        }
    } else {
        name = L"-";
    }
    if (address.empty()) address = name;
}

std::string FormatDisplayNamePhrase(const std::string& rawName) {
    // A display name is one line: a line break (or other control character)
    // in the archive's text becomes one space, so no reader sees a new header
    // and no reader refuses the name.
    std::string name;
    for (char ch : rawName) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0) break;
        if (c < 0x20 || c == 0x7F) {
            if (name.empty() || name.back() != ' ') name += ' ';
        } else {
            name += ch;
        }
    }
    if (name.empty()) return name;
    std::string words = name;
    if (!EncodeHeaderText(words)) return words;
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string SanitizeAngleAddress(const std::string& address) {
    std::string clean;
    clean.reserve(address.size());
    for (char ch : address) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>') continue;
        clean += ch;
    }
    boost::algorithm::trim_if(clean, boost::algorithm::is_any_of(" "));
    return clean;
}

std::string FormatAddress(const std::string& name, const std::string& address) {
    const std::string phrase = FormatDisplayNamePhrase(name);
    const std::string clean = SanitizeAngleAddress(address);
    if (clean.empty()) {
        if (phrase.empty()) return phrase;
        // A name without an address is a group without members (RFC 6854
        // allows one in From and Sender too): readers keep the name and find
        // nothing wrong, where "Name" alone or "Name <>" is refused. An
        // encoded word may not touch the ":" (RFC 2047), a quoted name may.
        return phrase + (phrase.back() == '"' ? ": ;" : " : ;");
    }
    return phrase.empty() ? "<" + clean + ">" : phrase + " <" + clean + ">";
}

}  // namespace KorvaneMIMEEngineCommon
