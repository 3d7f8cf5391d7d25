// Archive text on the terminal and in the report, end to end: names,
// subjects, senders, folder names, dates and the archive's own file name
// carrying escape sequences, lone controls, C1 controls, bidirectional
// controls and line and paragraph separators reach standard output, standard error and the report of
// `velquist list` and `velquist convert` only as visible escapes.
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "output_test_support.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";

// ESC, BEL, CR, DEL, NEL and CSI (C1), the right-to-left override, the
// left-to-right isolate and the line and paragraph separators, as JSON
// escapes for the generator.
const char* const kHostile =
    R"(\u001b]0;PWNED\u0007\u001b[2J\u001b[31mred\r\u007f\u0085\u009b\u202e\u2066\u2028\u2029)";

// The archive's own file name, with the same characters in UTF-8 and a byte
// that is no UTF-8 (a lone CSI).
const std::string kArchiveName =
    "arch\x1B[31m\x07\r\x7F\xC2\x85\xC2\x9B\xE2\x80\xAE\xE2\x81\xA6\xE2\x80\xA8\xE2\x80\xA9\x9B.olm";

std::string Description() {
    const std::string hostile = kHostile;
    return R"({"messages": [
      {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml",
       "subject": "invoice )" +
           hostile + R"(txt.exe", "message_id": "a@example.com", "plain": "x",
       "from": {"name": "Eve )" +
           hostile + R"(", "address": "eve@example.com"},
       "attachments": [{"name": ")" +
           hostile + R"(", "data": "damaged", "bad_crc": true}]},
      {"folder": "Local/com.microsoft.__Messages/Red)" +
           hostile + R"(", "file": "message_00000.xml",
       "subject": "in a hostile folder", "message_id": "b@example.com", "plain": "x"}],
     "calendars": [{"path": "Local/Calendar/Calendar.xml",
                    "items": [{"OPFCalendarEventCopySummary": "Leap",
                               "OPFCalendarEventCopyStartTime": "2023-02-29)" +
           hostile + R"(",
                               "OPFCalendarEventCopyEndTime": "2023-03-01T10:00:00"}]}]})";
}

// Where text breaks the rule: a byte that is no UTF-8, a control other than
// the line ends allowed (LF, or CR LF with crlf) and the tabs that separate
// the columns of a listing (with tabs), a bidirectional control or a line or
// paragraph separator. Empty when there is none.
std::string FirstRawControl(const std::string& text, bool crlf, bool tabs = false) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80             ? 1
                           : (lead & 0xE0) == 0xC0 ? 2
                           : (lead & 0xF0) == 0xE0 ? 3
                           : (lead & 0xF8) == 0xF0 ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size()) return "no UTF-8 at " + std::to_string(i);
        std::uint32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return "no UTF-8 at " + std::to_string(i);
            c = (c << 6) | (next & 0x3F);
        }
        const bool lineEnd = c == '\n' ? !crlf || (i > 0 && text[i - 1] == '\r')
                                       : c == '\r' && crlf && i + 1 < text.size() && text[i + 1] == '\n';
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        const bool separator = c == 0x2028 || c == 0x2029;
        if ((control && !lineEnd && !(tabs && c == '\t')) || bidi || separator)
            return "U+" + std::to_string(c) + " at " + std::to_string(i);
        i += length;
    }
    return std::string();
}

// A command's exit status, standard output and standard error.
struct Outcome {
    int status;
    std::string out, errors;
};

Outcome Velquist(const std::string& arguments, const std::string& scratch) {
    Outcome run;
    const std::string errorFile = scratch + "/velquist-stderr.txt";
    run.status = RunCommand(ShellQuote(kVelquist) + " " + arguments + " 2>" + ShellQuote(errorFile), run.out);
    run.errors = ReadFile(errorFile);
    return run;
}

class EndToEndEscaping : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string plain = dir.Path() + "/hostile.olm";
        GenerateArchiveFromDescription(Description(), plain);
        archive = dir.Path() + "/" + kArchiveName;
        fs::rename(plain, archive);
    }
    TempDir dir;
    std::string archive;
};

TEST_F(EndToEndEscaping, ListShowsArchiveTextEscaped) {
    const Outcome run = Velquist("list " + ShellQuote(archive), dir.Path());
    EXPECT_EQ(0, run.status) << run.out << run.errors;
    EXPECT_EQ("", FirstRawControl(run.out, false, true)) << run.out;
    EXPECT_EQ("", FirstRawControl(run.errors, false)) << run.errors;
    // The archive's path, with the lone byte replaced, and the folder name
    // (where the archive reader puts "_" for each C0 control and DEL).
    EXPECT_NE(std::string::npos,
              run.out.find("/arch\\x1B[31m\\x07\\r\\x7F\\u0085\\u009B\\u202E\\u2066\\u2028\\u2029\xEF\xBF\xBD.olm\n"))
        << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("/Red_]0;PWNED__[2J_[31mred__\\u0085\\u009B\\u202E\\u2066\\u2028\\u2029/\t"))
        << run.out;
}

TEST_F(EndToEndEscaping, ConvertShowsArchiveTextEscapedOnTheTerminalAndInTheReport) {
    const std::string output = dir.Path() + "/out";
    fs::create_directory(output);
    const Outcome run =
        Velquist("convert " + ShellQuote(archive) + " --format eml --output " + ShellQuote(output), dir.Path());
    EXPECT_NE(0, run.status) << "a damaged attachment and an event without a start fail the run";
    const std::string report = ReadFile(output + "/Converted Data/Detailed Conversion Report.txt");
    ASSERT_FALSE(report.empty());
    EXPECT_EQ("", FirstRawControl(run.out, false)) << run.out;
    EXPECT_EQ("", FirstRawControl(run.errors, false)) << run.errors;
    EXPECT_EQ("", FirstRawControl(report, true)) << report;

    const std::string shown =
        "\\x1B]0;PWNED\\x07\\x1B[2J\\x1B[31mred\\r\\x7F\\u0085\\u009B\\u202E\\u2066\\u2028\\u2029";
    // Element text comes out of the XML reader with its CR as LF; attribute
    // values (names) keep it.
    const std::string shownElement =
        "\\x1B]0;PWNED\\x07\\x1B[2J\\x1B[31mred\\n\\x7F\\u0085\\u009B\\u202E\\u2066\\u2028\\u2029";
    // The damaged attachment's and the event's error lines quote them.
    EXPECT_NE(std::string::npos, run.errors.find("ERROR: ")) << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find("attachment \"" + shown + "\"")) << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find("\"2023-02-29" + shownElement + "\"")) << run.errors;
    // The subject, the sender and the archive's name in the report.
    EXPECT_NE(std::string::npos, report.find("Subject : invoice " + shownElement + "txt.exe\r\n")) << report;
    EXPECT_NE(std::string::npos, report.find("Eve " + shown)) << report;
    EXPECT_NE(std::string::npos, report.find("Processing Content From: ")) << report;
    EXPECT_NE(std::string::npos, report.find("\\u202E\\u2066\\u2028\\u2029\xEF\xBF\xBD.olm\r\n")) << report;
}

}  // namespace
