// Moving messages into and out of the mbox form, and the synthesized
// Received header.
#include <cstdlib>
#include <sstream>

#include <boost/make_shared.hpp>
#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "core/KVDataStream.h"
#include "mail/MboxFraming.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

// Sets the process-wide state every test here relies on. GMime is initialised, and the zone is
// forced to UTC in both the C library (TZ plus tzset) and ICU's default zone, so a date written
// from a message's Date header comes out exactly as the fixed +0000 text in kSynthesized whatever
// zone the host uses.
struct Setup {
    Setup() {
        g_mime_init();
        setenv("TZ", "UTC", 1);
        tzset();
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }
};
// A namespace-scope object, so the constructor runs during static initialisation, before any test
// body.
const Setup setup;

// The expected synthesized line, ending in LF. Comparisons use sizeof minus one to leave out the
// terminating NUL; its date repeats the Date header of the test message.
const char kSynthesized[] =
    "Received: (Synthesized by Korvane MIME Converter Same as Date. Ignore in case of forensic "
    "analysis.); Fri, 05 Mar 2021 10:00:00 +0000\n";

// Copies the text into a shared byte vector and wraps it as an in-memory input stream for the
// writer.
boost::shared_ptr<KVDataStreamIn> Source(const std::string& text) {
    return MakeMemoryDataStream(boost::make_shared<std::vector<unsigned char>>(text.begin(), text.end()));
}

// Runs WriteMboxMessage over the raw bytes. When parsed is true it also passes a GMime message
// built from the same bytes; otherwise gm stays null and the writer has only the bytes. Each row
// below is checked both ways, and the GMime objects are released in reverse order of creation.
std::string Mbox(const std::string& message, bool parsed) {
    std::ostringstream out;
    GMimeMessage* gm = nullptr;
    GMimeStream* stream = nullptr;
    GMimeParser* parser = nullptr;
    if (parsed) {
        stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
        parser = g_mime_parser_new_with_stream(stream);
        gm = g_mime_parser_construct_message(parser, nullptr);
    }
    WriteMboxMessage(Source(message), gm, out);
    if (gm) g_object_unref(gm);
    if (parser) g_object_unref(parser);
    if (stream) g_object_unref(stream);
    return out.str();
}

// Runs WriteUnquotedMboxLines over the whole buffer at once and collects what it writes into a
// string through KVStringData.
std::string Unquoted(const std::string& data) {
    std::string text;
    WriteUnquotedMboxLines(data.data(), data.size(), boost::make_shared<KVStringData>(&text));
    return text;
}

}  // namespace

// A Received line is synthesized only when the very first header's name is Received-SPF, in any
// case but not as part of a longer name, and the message has a Date. The last row shows that
// without a Date nothing is written.
TEST(MboxFraming, ReceivedHeaderOnlyWhenReceivedSPFComesFirst) {
    const std::string date = "Date: Fri, 05 Mar 2021 10:00:00 +0000\r\n";
    const struct {
        std::string headers;
        bool synthesized;
    } rows[] = {
        {"Received-SPF: pass\r\nReceived: from x\r\n" + date, true},
        {"received-spf: pass\r\n" + date, true},
        {"Received: from x\r\nReceived-SPF: pass\r\n" + date, false},
        {"Subject: none\r\n" + date, false},
        {"X-Received-SPF: pass\r\nReceived-SPF-Extra: 1\r\n" + date, false},
        {"Received-SPF: pass\r\n", false},  // no date
    };
    for (const auto& row : rows) {
        const std::string message = row.headers + "\r\nbody\r\n";
        for (bool parsed : {true, false}) {
            // The same expectation must hold with and without the parsed GMime message.
            const std::string out = Mbox(message, parsed);
            EXPECT_EQ(row.synthesized, out.compare(0, sizeof kSynthesized - 1, kSynthesized) == 0)
                << row.headers << parsed;
        }
        std::ostringstream fromBytes;
        // The byte-only entry point writes either the exact synthesized line or nothing at all.
        SynthesizeReceivedHeaderFromBytes(message.data(), message.data() + message.size(), fromBytes);
        EXPECT_EQ(row.synthesized ? std::string(kSynthesized) : std::string(), fromBytes.str());
    }
}

// Each line that is zero or more '>' followed by "From " gets one more '>', while "Fromage" and a
// bare "From" are left alone. A lone CR also ends a line ("a\r\rb\r" gives three LF lines), a last
// line without an end gets an LF, and empty input writes nothing.
TEST(MboxFraming, QuotesFromLinesAndEndsLinesWithLF) {
    const std::string message = "Subject: x\r\n\r\nFrom x\r\n>From y\r\n>>From z\r\nFromage\r\nFrom\r\nlast";
    EXPECT_EQ("Subject: x\n\n>From x\n>>From y\n>>>From z\nFromage\nFrom\nlast\n", Mbox(message, false));
    EXPECT_EQ("a\n\nb\n", Mbox("a\r\rb\r", false));
    EXPECT_EQ("", Mbox("", false));
}

// Escaped means one or more '>' directly followed by "From " with its space: ">From" with no
// space, "> From" and an unquoted "From" do not count.
TEST(MboxFraming, IsEscapedFromLine) {
    const struct {
        std::string line;
        bool escaped;
    } rows[] = {{">From a", true}, {">>From a", true}, {"From a", false},
                {">From", false},  {"", false},        {"> From a", false}};
    for (const auto& row : rows)
        EXPECT_EQ(row.escaped, IsEscapedFromLine(row.line.data(), row.line.size())) << row.line;
}

// Each line comes back ending in exactly one CR LF: an LF becomes CR LF, an existing CR LF is not
// doubled, a last line without an end gets one, and one '>' is removed from an escaped From line.
TEST(MboxFraming, UnquotedLinesEndInOneCRLF) {
    const struct {
        std::string mbox, message;
    } rows[] = {
        {">From a\n>>From b\nx\n", "From a\r\n>From b\r\nx\r\n"},
        {"x\ny", "x\r\ny\r\n"},
        {"\n", "\r\n"},
        {"a\r\n>From b\r\n", "a\r\nFrom b\r\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.message, Unquoted(row.mbox)) << row.mbox;
}

// Quoting and unquoting are inverses for CR LF input, even across several levels of '>' and blank
// lines.
TEST(MboxFraming, RoundTripIsExact) {
    const std::string message =
        "From: a@example.com\r\nSubject: round\r\n\r\nFrom the top\r\n>From quoted\r\n\r\n"
        ">>>From deep\r\nplain\r\n";
    const std::string mbox = Mbox(message, false);
    EXPECT_EQ(message, Unquoted(mbox));
}
