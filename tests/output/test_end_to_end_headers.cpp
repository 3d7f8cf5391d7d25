// The header lines of converted mail in all four formats, read back by
// Python's email (policy default) through check_converted.py: senders and
// recipients known by name only, header lines within RFC 5322's limits
// (References of many ids, long and non-ASCII subjects, long and hostile file
// names, control bytes), and a stored source without a header block.
#include <algorithm>
#include <fstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "output_test_support.h"
#include "support/JSONText.h"
#include "support/SampleArchive.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";
const char* const kAllFormats[] = {"eml", "mbox", "apple-mail", "entourage"};

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

struct HeaderArchive {
    std::string wordsSubject, umlautSubject, controlSubject, references;
    std::string longFileName, controlFileName;

    HeaderArchive() {
        for (int i = 0; i < 220; ++i) wordsSubject += (i ? " word" : "word") + std::to_string(i);
        umlautSubject = Repeat("\xc3\xbc ", 300);
        controlSubject = "ring\x07 \x1b[31mred\x1b[0m";
        for (int i = 0; i < 25; ++i)
            references += (i ? " <CAF" : "<CAF") + std::to_string(i) + "x7Yq.ordinary-id@mail.example.com>";
        longFileName = Repeat("\xc3\xa9", 200);
        controlFileName = "bad\x01name\x1b[31m.txt";
    }

    // One message per case; the senders and recipients known by name only
    // carry no address attribute at all, as in real archives.
    std::string Description() const {
        const std::string inbox =
            "\"folder\": \"Local/com.microsoft.__Messages/Inbox\", \"sent\": \"2021-03-04T05:06:07\"";
        auto message = [&](int n, const std::string& subject, const std::string& rest) {
            return "{" + inbox + ", \"file\": \"message_0000" + std::to_string(n) + ".xml\", \"message_id\": \"h" +
                   std::to_string(n) + "@example.com\", \"subject\": " + JSONText(subject) + ", " + rest + "}";
        };
        return "{\"messages\": [" +
               message(0, "Meeting notice",
                       "\"from\": {\"name\": \"Calendar Robot\", \"address\": null}, "
                       "\"sender\": {\"name\": \"Calendar Robot\", \"address\": null}, "
                       "\"to\": [{\"name\": \"Mailing Desk\", \"address\": null}], "
                       "\"cc\": [{\"name\": \"Copy Desk\", \"address\": null}, "
                       "{\"name\": \"Ann Lee\", \"address\": \"ann@example.com\"}], \"plain\": \"notice\"") +
               "," +
               message(1, wordsSubject,
                       "\"references\": " + JSONText(references) +
                           ", \"from\": {\"name\": \"A\", \"address\": \"a@example.com\"}, \"plain\": \"long\"") +
               "," + message(2, umlautSubject, "\"plain\": \"umlauts\"") + "," +
               message(3, "Files",
                       "\"plain\": \"files\", \"attachments\": [{\"name\": " + JSONText(longFileName) +
                           ", \"data\": \"x\", \"content_type\": \"text/plain\"}, {\"name\": " +
                           JSONText(controlFileName) + ", \"data\": \"y\", \"content_type\": \"text/plain\"}]") +
               "," + message(4, controlSubject, "\"plain\": \"control\"") + "," +
               message(5, "Headerless source",
                       "\"from\": {\"name\": \"B\", \"address\": \"b@example.com\"}, \"plain\": \"record body\", "
                       "\"source\": \"Only the body of the message.\\nSecond line.\\n\"") +
               "]}";
    }
};

bool Contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

class EndToEndHeaders : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first"; }
    TempDir dir;
};

}  // namespace

// Every format reads back without a defect, every header line the writer
// made within the limits (the checker's rules) and every value unchanged;
// the headerless source is written from its record.
TEST_F(EndToEndHeaders, EveryFormatWritesHeadersWithinTheLimits) {
    const HeaderArchive fixture;
    const std::string archive = dir.Path() + "/headers.olm";
    ASSERT_NO_FATAL_FAILURE(GenerateArchiveFromDescription(fixture.Description(), archive));
    for (const char* format : kAllFormats) {
        SCOPED_TRACE(format);
        TempDir target;
        std::string report;
        EXPECT_EQ(0, RunCommand(ShellQuote(kVelquist) + " convert " + ShellQuote(archive) + " --format " + format +
                                    " --output " + ShellQuote(target.Path()) + " 2>&1",
                                report))
            << report;
        EXPECT_NE(std::string::npos, report.find("Operation completed successfully.")) << report;
        EXPECT_NE(std::string::npos, report.find("describing the message from its record"));

        const boost::property_tree::ptree store =
            StoreSummary(CheckConverted(target.Path() + "/Converted Data"), "headers.olm");
        EXPECT_EQ(6, store.get<int>("messages", -1));
        const std::vector<std::string> errors = ArrayOf(store, "errors");
        EXPECT_TRUE(errors.empty()) << errors.front();

        const std::vector<std::string> subjects = ArrayOf(store, "subjects");
        for (const std::string& subject : {std::string("Meeting notice"), fixture.wordsSubject, fixture.umlautSubject,
                                           fixture.controlSubject, std::string("Headerless source")})
            EXPECT_TRUE(Contains(subjects, subject)) << subject;
        EXPECT_EQ(std::vector<std::string>{fixture.references}, ArrayOf(store, "references"));
        const std::vector<std::string> files = ArrayOf(store, "attachments");
        EXPECT_TRUE(Contains(files, fixture.longFileName));
        EXPECT_TRUE(Contains(files, fixture.controlFileName));
        const std::vector<std::string> addresses = ArrayOf(store, "addresses");
        for (const char* address : {"from|Calendar Robot|", "sender|Calendar Robot|", "to|Mailing Desk|",
                                    "cc|Copy Desk|", "cc|Ann Lee|ann@example.com", "from|B|b@example.com"})
            EXPECT_TRUE(Contains(addresses, address)) << address;
    }
}

// The real sample in the fourth format, under the same rules (the other
// three run in test_end_to_end.cpp through the same checker).
TEST_F(EndToEndHeaders, SampleArchiveInTheEntouragePackage) {
    REQUIRE_SAMPLE_ARCHIVE();
    std::string report;
    EXPECT_EQ(0, RunCommand(ShellQuote(kVelquist) + " convert " + ShellQuote(SampleArchivePath()) +
                                " --format entourage --output " + ShellQuote(dir.Path()) + " 2>&1",
                            report))
        << report;
    const boost::property_tree::ptree store =
        StoreSummary(CheckConverted(dir.Path() + "/Converted Data"), fs::path(SampleArchivePath()).filename().string());
    EXPECT_EQ(7, store.get<int>("messages", -1));
    const std::vector<std::string> errors = ArrayOf(store, "errors");
    EXPECT_TRUE(errors.empty()) << errors.front();
}
