// Address lists, address search and repair, and mailboxes written into
// headers (checked with GMime's address parser).
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "mail/EmailAddress.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

// The tests call GMime's address parser directly, so GMime must be set up first. A namespace-scope
// object does this once, when the test binary starts.
struct GMimeOnce {
    GMimeOnce() { g_mime_init(); }
};
const GMimeOnce gmimeOnce;

}  // namespace

TEST(ParseInternetAddressList, MailboxesGroupsAndEmptyText) {
    // A quoted display name is unquoted into the first member. A bare address comes back with an
    // empty name.
    auto pairs = ParseInternetAddressList("\"Ann Lee\" <ann@example.com>, bob@example.org");
    ASSERT_EQ(2u, pairs.size());
    EXPECT_EQ(L"Ann Lee", pairs[0].first);
    EXPECT_EQ(L"ann@example.com", pairs[0].second);
    EXPECT_EQ(L"", pairs[1].first);
    EXPECT_EQ(L"bob@example.org", pairs[1].second);

    // A group becomes one pair: its name, and a second member holding the member addresses. Only
    // the first member address is checked.
    pairs = ParseInternetAddressList("Team: a@x.org, b@y.org;");
    ASSERT_EQ(1u, pairs.size());
    EXPECT_EQ(L"Team", pairs[0].first);
    EXPECT_NE(std::wstring::npos, pairs[0].second.find(L"a@x.org"));

    EXPECT_TRUE(ParseInternetAddressList("").empty());
    // A display name written as an encoded word is decoded into the wide name rather than kept in
    // its raw form.
    pairs = ParseInternetAddressList("=?utf-8?B?R3LDvMOfZQ==?= <g@x.de>");
    ASSERT_EQ(1u, pairs.size());
    EXPECT_EQ(L"Gr\u00fc\u00dfe", pairs[0].first);
}

// Everything from the first semicolon on is cut. Text without a semicolon comes back unchanged,
// spaces included, and a leading semicolon leaves nothing.
TEST(StripHeaderParameters, Table) {
    EXPECT_EQ("text/plain", StripHeaderParameters("text/plain; charset=utf-8"));
    EXPECT_EQ(" text/plain ", StripHeaderParameters(" text/plain "));
    EXPECT_EQ("", StripHeaderParameters(";x"));
}

TEST(ExtractEmailAddresses, FindsEveryAddressInOrder) {
    std::vector<std::wstring> found;
    EXPECT_TRUE(ExtractEmailAddresses(L"write a.b@c.example.com, or x+y@d.org now", found));
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ(L"a.b@c.example.com", found[0]);
    EXPECT_EQ(L"x+y@d.org", found[1]);
    found.clear();
    // A domain without a dot is not taken as an address, and empty text adds nothing. Only the
    // list is checked here, not the return values.
    ExtractEmailAddresses(L"user@localhost", found);
    ExtractEmailAddresses(L"", found);
    EXPECT_TRUE(found.empty());
}

// Rows, in order: an empty name takes the address. With search on, an address found inside the
// name fills the empty address. With search off, the empty address takes the whole name. Blank
// fields both become a dash. Outer spaces are trimmed from both.
TEST(FixNameAndAddress, Table) {
    const struct {
        std::wstring name, address;
        bool search;
        std::wstring outName, outAddress;
    } rows[] = {
        {L"", L"a@b.org", false, L"a@b.org", L"a@b.org"},
        {L"Ann (ann@b.org) Lee", L"", true, L"Ann (ann@b.org) Lee", L"ann@b.org"},
        {L"Ann (ann@b.org) Lee", L"", false, L"Ann (ann@b.org) Lee", L"Ann (ann@b.org) Lee"},
        {L"  ", L"\t", true, L"-", L"-"},
        {L" Bob ", L" b@c.org ", false, L"Bob", L"b@c.org"},
    };
    for (const auto& row : rows) {
        std::wstring name = row.name, address = row.address;
        FixNameAndAddress(name, address, row.search);
        EXPECT_EQ(row.outName, name);
        EXPECT_EQ(row.outAddress, address);
    }
}

// Whatever the archive holds in a name or address, GMime reads back exactly
// one address with that name and the address, and no text escapes the
// header. A name without an address is a group without members.
TEST(FormatAddress, ReadsBackAsOneAddress) {
    const struct {
        std::string name, address, expectName, expectAddress;
    } rows[] = {
        {"Ann Lee", "ann@example.com", "Ann Lee", "ann@example.com"},
        {"Lee, \"Ann\" \\ Jr", "ann@example.com", "Lee, \"Ann\" \\ Jr", "ann@example.com"},
        {"J\xc3\xbcrgen M\xc3\xbcller", "j@example.de", "J\xc3\xbcrgen M\xc3\xbcller", "j@example.de"},
        {"Evil\r\nBcc: victim@x.org", "e@x.org\r\n", "Evil Bcc: victim@x.org", "e@x.org"},
        {"\xc3\x89vil\n\tCc: x@y.org", "e@x.org", "\xc3\x89vil Cc: x@y.org", "e@x.org"},
        {"", "<a@b.org>", "", "a@b.org"},
        {"Calendar Robot", "", "Calendar Robot", ""},
        {"Mailing Desk", " \r\n", "Mailing Desk", ""},
        {"\xea\xb0\x80\xeb\x82\x98 Desk", "", "\xea\xb0\x80\xeb\x82\x98 Desk", ""},
        {"Looks =?utf-8?q?encoded?=", "x@y.org", "Looks =?utf-8?q?encoded?=", "x@y.org"},
    };
    for (const auto& row : rows) {
        const std::string text = FormatAddress(row.name, row.address);
        // No CR or LF may survive in the formatted text, so it can never start a new header line.
        EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << text;
        InternetAddressList* list = internet_address_list_parse(g_mime_parser_options_get_default(), text.c_str());
        ASSERT_TRUE(list) << text;
        ASSERT_EQ(1, internet_address_list_length(list)) << text;
        InternetAddress* a = internet_address_list_get_address(list, 0);
        // A mailbox without a name gives a null name, which is compared here as an empty string.
        const char* name = internet_address_get_name(a);
        EXPECT_EQ(row.expectName, name ? name : "") << text;
        // An empty expected address marks the name-only rows, which must read back as a group with
        // no members.
        if (row.expectAddress.empty()) {
            ASSERT_TRUE(INTERNET_ADDRESS_IS_GROUP(a)) << text;
            EXPECT_EQ(0, internet_address_list_length(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a))));
        } else {
            ASSERT_TRUE(INTERNET_ADDRESS_IS_MAILBOX(a)) << text;
            EXPECT_EQ(row.expectAddress, internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))) << text;
        }
        g_object_unref(list);
    }
    // Exact forms: CR and LF are dropped from an address, a name alone becomes a quoted group, a
    // non-ASCII name is written as an encoded word, both empty give empty text, and an address
    // alone is bracketed.
    EXPECT_EQ("<e@x.orgX-Injected: 1>", FormatAddress("", "e@x.org\r\nX-Injected: 1"));
    EXPECT_EQ("\"Calendar Robot\": ;", FormatAddress("Calendar Robot", ""));
    EXPECT_EQ("=?utf-8?B?w6k=?= : ;", FormatAddress("\xc3\xa9", ""));
    EXPECT_EQ("", FormatAddress("", ""));
    EXPECT_EQ("<x@y.org>", FormatAddress("", "x@y.org"));
    EXPECT_EQ("=?utf-8?B?w6k=?= <x@y.org>", FormatAddress("\xc3\xa9", "x@y.org"));
}
