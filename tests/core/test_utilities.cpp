#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <pthread.h>

#include "core/ErrorLogFile.h"
#include "core/KVAppInfo.h"
#include "core/KVUUID.h"
#include "core/KVUtilities.h"
#include "core/StringUtilities.h"
#include "core/error_capture_support.h"

namespace {

typedef std::vector<unsigned char> Bytes;

TEST(ByteWriter, AppendsLowestByteFirst) {
    Bytes buffer;
    ClearBytes(buffer);
    const std::uint16_t u16 = 0x1234;
    AppendUInt16LE(buffer, &u16);
    EXPECT_EQ((Bytes{0x34, 0x12}), buffer);

    ClearBytes(buffer);
    const std::uint32_t one = 1, big = 0xA1B2C3D4;
    AppendUInt32LE(buffer, &one);
    AppendUInt32LE(buffer, &big);
    EXPECT_EQ((Bytes{1, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1}), buffer);

    ClearBytes(buffer);
    const std::uint32_t values[] = {1, 2};
    AppendUInt32ArrayLE(buffer, 2, values);
    AppendUInt32ArrayLE(buffer, 0, values);
    EXPECT_EQ((Bytes{1, 0, 0, 0, 2, 0, 0, 0}), buffer);

    const unsigned char raw[] = {9, 8, 7};
    AppendBytes(buffer, 3, raw);
    AppendBytes(buffer, 2, static_cast<const void*>("xy"));
    EXPECT_EQ((Bytes{1, 0, 0, 0, 2, 0, 0, 0, 9, 8, 7, 'x', 'y'}), buffer);
}

TEST(ByteWriter, CopyBytes) {
    Bytes source{1, 2, 3}, target{9, 9, 9, 9, 9};
    CopyBytes(source, target);
    EXPECT_EQ(source, target);
    CopyBytes(source, source);
    EXPECT_EQ((Bytes{1, 2, 3}), source);
}

TEST(ScopedMutexLock, ReleasesOnceWhetherEarlyOrAtScopeEnd) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    {
        ScopedMutexLock lock(&mutex);
        EXPECT_EQ(EBUSY, pthread_mutex_trylock(&mutex));
        lock.Unlock();
        lock.Unlock();
        // Taken again here; a second release by the lock would drop this hold.
        ASSERT_EQ(0, pthread_mutex_trylock(&mutex));
    }
    EXPECT_EQ(EBUSY, pthread_mutex_trylock(&mutex));
    pthread_mutex_unlock(&mutex);
    { ScopedMutexLock lock(&mutex); }
    EXPECT_EQ(0, pthread_mutex_trylock(&mutex));
    pthread_mutex_unlock(&mutex);
}

class NamedHandler : public KorvaneMIMEEngineCommon::IAuthenticationUIHandler {
public:
    explicit NamedHandler(std::vector<std::string>* calls, const std::string& name) : m_calls(calls), m_name(name) {}
    void Announce() override { m_calls->push_back(m_name); }

private:
    std::vector<std::string>* m_calls;
    std::string m_name;
};

TEST(AuthenticationUIProvider, RegistryAndDefaultHandler) {
    using KorvaneMIMEEngineCommon::AuthenticationUIProvider;
    std::vector<std::string> calls;
    AuthenticationUIProvider provider;
    EXPECT_FALSE(provider.GetHandler("imap"));

    AuthenticationUIProvider::Handler first = boost::make_shared<NamedHandler>(&calls, "first");
    AuthenticationUIProvider::Handler second = boost::make_shared<NamedHandler>(&calls, "second");
    AuthenticationUIProvider::Handler fallback = boost::make_shared<NamedHandler>(&calls, "default");
    EXPECT_EQ(3, provider.RegisterHandler("zeta", first));
    EXPECT_EQ(2, provider.RegisterHandler("zeta", second));
    EXPECT_EQ(3, provider.RegisterHandler("alpha", second));
    EXPECT_EQ(first, provider.GetHandler("zeta"));
    EXPECT_FALSE(provider.GetHandler("imap"));
    EXPECT_EQ(0, provider.SetDefaultHandler(fallback));
    EXPECT_EQ(fallback, provider.GetHandler("imap"));

    provider.EnumerateHandlers();
    EXPECT_EQ((std::vector<std::string>{"second", "first"}), calls);
    EXPECT_EQ(&AuthenticationUIProvider::Instance(), &AuthenticationUIProvider::Instance());
}

class FixedAppInfo : public IAppInfo {
public:
    std::string GetProductName() override { return "Velquist"; }
    std::string GetWebDomain() override { return "example.org"; }
    std::string GetVersion() override { return "1.0"; }
    int GetBuildNumber() override { return 7; }
    std::string GetAppDataFolder() override { return "/tmp"; }
    time_t GetBuildDate() override { return 0; }
    std::string GetSupportEmail() override { return "support@example.org"; }
};

TEST(AppInfoHolder, HoldsWhatTheApplicationInstalls) {
    EXPECT_FALSE(GetAppInfoHolder());
    GetAppInfoHolder() = boost::make_shared<FixedAppInfo>();
    boost::shared_ptr<IAppInfo> copy = GetAppInfoHolder();
    EXPECT_EQ("support@example.org", copy->GetSupportEmail());
    EXPECT_EQ(&GetAppInfoHolder(), &GetAppInfoHolder());
    GetAppInfoHolder().reset();
    EXPECT_EQ(1, copy.use_count());
}

const std::regex kVersion4UUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(UUIDs, RandomOnesDifferAndAreVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = GenerateUUIDString();
        EXPECT_TRUE(std::regex_match(uuid, kVersion4UUID)) << uuid;
        EXPECT_EQ('4', uuid[14]);
        seen.insert(uuid);
    }
    EXPECT_EQ(100u, seen.size());
}

TEST(UUIDs, SeededOnesAreTheSameOnEveryRun) {
    // Output that embeds seeded identifiers must not change between runs or
    // builds: these texts are pinned.
    EXPECT_EQ("66dce15f-b33d-4acb-9c03-62f30e95f52e", GenerateSeededUUIDString(42));
    EXPECT_EQ(GenerateSeededUUIDString(42), GenerateSeededUUIDString(42));
    EXPECT_NE(GenerateSeededUUIDString(42), GenerateSeededUUIDString(43));
    EXPECT_EQ(GenerateSeededUUIDString(-1), GenerateSeededUUIDString(static_cast<int>(0xFFFFFFFFu)));
    for (int seed : {1, 42, -7, 2147483647})
        EXPECT_TRUE(std::regex_match(GenerateSeededUUIDString(seed), kVersion4UUID)) << seed;
}

// A name-based UUID is the version 5 UUID of RFC 4122 made from the name
// in the project's namespace, as Python's uuid module makes it: the same
// name gives the same text on every run, another name another text.
TEST(UUIDs, NameBasedOnesAreVersion5OfTheName) {
    const std::string names[] = {"abc\nSUMMARY:injected", "abc", " ", "\xC3\xA9t\xC3\xA9\x01"};
    std::string script = "import uuid; ns = uuid.UUID('d77968fb-701d-4551-b3aa-9b424f99f240')\n";
    for (const std::string& name : names) {
        std::string hex;
        for (unsigned char c : name) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
        script += "print(uuid.uuid5(ns, bytes.fromhex('" + hex + "').decode('utf-8')))\n";
    }
    FILE* pipe = popen(("/usr/bin/python3 -c \"" + script + "\"").c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string expected;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) expected.append(buffer, n);
    ASSERT_EQ(0, pclose(pipe));
    std::string made;
    for (const std::string& name : names) made += GenerateNameBasedUUIDString(name) + "\n";
    EXPECT_EQ(expected, made);
    EXPECT_NE(GenerateNameBasedUUIDString("abc"), GenerateNameBasedUUIDString("abd"));
}

// Archive text on its way to a terminal or the report: what each control,
// bidirectional control, line separator and malformed byte becomes (UTF-8
// in, UTF-8 out).
const struct {
    const char* what;
    std::string text;
    std::string shown;
} kEscapings[] = {
    {"title, clear and colour sequences", "\x1B]0;PWNED\x07\x1B[2J\x1B[31mred",
     "\\x1B]0;PWNED\\x07\\x1B[2J\\x1B[31mred"},
    {"CR, LF, TAB, DEL", "a\rb\nc\td\x7F", "a\\rb\\nc\\td\\x7F"},
    {"C1 NEL and CSI",
     "\xC2\x85 \xC2\x9B"
     "31m",
     "\\u0085 \\u009B31m"},
    {"right-to-left override", "invoice \xE2\x80\xAEtxt.exe", "invoice \\u202Etxt.exe"},
    {"embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202A\\u202B\\u202C\\u202D"},
    {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
    {"line and paragraph separators", "one\xE2\x80\xA8two\xE2\x80\xA9three", "one\\u2028two\\u2029three"},
    // Neighbours of the escaped ranges, the directional marks and the byte
    // order mark (which neither break a line nor open an embedding), and
    // text that only looks escaped.
    {"hyphenation point, narrow no-break space, word joiner", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA0",
     "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA0"},
    {"left-to-right, right-to-left and Arabic letter marks, byte order mark",
     "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xEF\xBB\xBF", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xEF\xBB\xBF"},
    {"no-break space, accents, emoji", "Caf\xC3\xA9\xC2\xA0\xF0\x9F\x98\x80", "Caf\xC3\xA9\xC2\xA0\xF0\x9F\x98\x80"},
    {"backslashes", "C:\\dir \\x1B \\u202E", "C:\\dir \\x1B \\u202E"},
    // Bytes that are not UTF-8 never pass raw: a lone 0x9B is CSI to some
    // terminals.
    {"lone C1 bytes",
     "a\x9B"
     "b\x85",
     "a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"},
    {"cut sequences", "\xE2\x80 \xC2", "\xEF\xBF\xBD \xEF\xBF\xBD"},
};

TEST(EscapeControlCharacters, ShowsControlsBidiControlsAndBadBytesVisibly) {
    for (const auto& c : kEscapings) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.shown, EscapeControlCharacters(c.text, false));
        EXPECT_EQ(UTF8ToWide(c.shown), EscapeControlCharacters(UTF8ToWide(c.text), false));
        // A caller that escaped already gets the same text from a second
        // escaping, so an error line never shows "\\x1B" for "\x1B".
        EXPECT_EQ(c.shown, EscapeControlCharacters(c.shown, false));
    }
    EXPECT_EQ("a\r\nb\\r", EscapeControlCharacters(std::string("a\r\nb\r"), true));
    EXPECT_EQ("", EscapeControlCharacters(std::string(), false));
}

// The error line escapes what it quotes, whoever formats it, and the line
// keeps its one newline.
TEST(ErrorLines, QuoteArchiveTextEscaped) {
    velquist_test::ErrorLogCapture capture;
    ReportErrorLine("OLMEmailAsset : Attachment", "cannot read %s", "\x1B]0;PWNED\x07\x1B[2J\x1B[31mred");
    ReportErrorLine("OLMAppointment", "no date %s", "2023-02-29\x1B[8m\xE2\x80\xAE\x9B");
    ReportErrorLine("OLMEmailAsset : Attachment", "cannot read %s", "\\x1B]0;PWNED\\x07\\x1B[2J\\x1B[31mred");
    ReportErrorText("Unable to create directory - %s", "/out/a\rb\xC2\x85");
    EXPECT_EQ(
        "ERROR: OLMEmailAsset : Attachment - cannot read \\x1B]0;PWNED\\x07\\x1B[2J\\x1B[31mred\n"
        "ERROR: OLMAppointment - no date 2023-02-29\\x1B[8m\\u202E\xEF\xBF\xBD\n"
        "ERROR: OLMEmailAsset : Attachment - cannot read \\x1B]0;PWNED\\x07\\x1B[2J\\x1B[31mred\n"
        "ERROR: Unable to create directory - /out/a\\rb\\u0085\n",
        capture.Text());
}

// Folder ids are kept in the folder-state database, so they stay byte for
// byte: RFC 3986 percent-encoding, unreserved characters kept, every other
// byte %XX in upper case (worked out by hand).
TEST(URLEscape, FolderIdsStayAsStored) {
    const struct {
        std::string path;
        std::string id;
    } cases[] = {
        {"/", "%2F"},
        {"/On My Computer/Inbox/", "%2FOn%20My%20Computer%2FInbox%2F"},
        {"/Inbox/Folder 000001/", "%2FInbox%2FFolder%20000001%2F"},
        {"/R\xC3\xA9"
         "cap/",
         "%2FR%C3%A9cap%2F"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "%E6%97%A5%E6%9C%AC"},
        {"~user_name-1.2", "~user_name-1.2"},
        {"!*'();:@&=+$,/?#[]%", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D%25"},
        {std::string("\0\x01\x1B\x7F\x80\xFF", 6), "%00%01%1B%7F%80%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.id, URLEscape(c.path)) << c.path;
}

// A value cut for a report line never splits a character: a cut inside a
// sequence goes back to the character's first byte.
TEST(CutForReport, CutsOnACharactersStart) {
    const struct {
        std::string text;
        std::size_t maxBytes;
        std::string shown;
    } cases[] = {
        {"Inbox", 5, "Inbox"},
        {"Inboxes", 5, "Inbox..."},
        {"ab\xC3\xA9", 3, "ab..."},                            // inside the two bytes of "\xC3\xA9"
        {"a\xE6\x97\xA5\xE6\x9C\xAC", 6, "a\xE6\x97\xA5..."},  // inside the second of two
        {"\xE6\x97\xA5", 2, "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, CutForReport(c.text, c.maxBytes)) << c.text;
}

}  // namespace
