// The machine's zone end to end: mail Date headers and mbox From lines are
// at the clock the C library's local time shows under the TZ the converter
// runs with, however TZ names it: not set (/etc/localtime), a file by its
// path with or without the ':' servers write (TZ=:/etc/localtime), a zone
// of the database by its name, or a POSIX rule. ICU read such a TZ its own
// way (a path as a zone id it did not know, a rule as UTC), and mail came
// out at a fixed -06:00 or in UTC while the machine's clock showed another.
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "output_test_support.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";

// Every message below the folder given: each .eml file by Python's email,
// each mbox file by mailbox.mbox, its From line too. A line per date:
// "<kind> <subject>: <as written> | <the C library's local time of the
// same instant>", both "YYYY-MM-DD HH:MM:SS" and, for a Date header, the
// offset. time.localtime is the C library's, under the TZ this runs with.
const char kDatesAgainstLocalTime[] = R"PY(
import datetime, email, email.policy, email.utils, mailbox, os, sys, time

def local(instant, with_offset):
    return time.strftime('%Y-%m-%d %H:%M:%S' + (' %z' if with_offset else ''), time.localtime(instant))

def header(kind, message):
    written = email.utils.parsedate_to_datetime(str(message['Date']))
    print('%s %s: %s | %s' % (kind, message['Subject'], written.strftime('%Y-%m-%d %H:%M:%S %z'),
                              local(written.timestamp(), True)))
    return written

for folder, _, files in sorted(os.walk(sys.argv[1])):
    for name in sorted(files):
        path = os.path.join(folder, name)
        if name.endswith('.eml'):
            with open(path, 'rb') as f:
                header('eml', email.message_from_binary_file(f, policy=email.policy.default))
        elif name == 'mbox' or name.endswith('.mbox'):
            for message in mailbox.mbox(path):
                written = header('mbox', message)
                stamp = ' '.join(message.get_from().split()[-5:])
                at = datetime.datetime.strptime(stamp, '%a %b %d %H:%M:%S %Y')
                print('from %s: %s | %s' % (message['Subject'], at.strftime('%Y-%m-%d %H:%M:%S'),
                                            local(written.timestamp(), False)))
)PY";

std::string Message(const std::string& file, const std::string& subject, const std::string& sent) {
    return "{\"folder\": \"Local/com.microsoft.__Messages/Inbox\", \"file\": \"" + file + "\", \"subject\": \"" +
           subject + "\", \"message_id\": \"" + file + "@example.com\", \"plain\": \"body\", \"sent\": \"" + sent +
           "\", \"from\": {\"name\": \"Ana\", \"address\": \"ana@example.com\"}}";
}

}  // namespace

// Each TZ a machine may run with, messages in winter and summer time and in
// a year of other rules: every date the outputs write is the C library's
// local time, offset and all.
TEST(EndToEndMachineZone, MailDatesAreAtTheCLibrarysLocalTime) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/dates.olm";
    GenerateArchiveFromDescription("{\"messages\": [" + Message("message_00000.xml", "Winter", "2021-01-15T15:00:00") +
                                       ", " + Message("message_00001.xml", "Summer", "2021-07-01T15:00:00") + ", " +
                                       Message("message_00002.xml", "Older", "1995-07-01T12:30:00") + "]}",
                                   archive);
    // The machine's own /etc/localtime may be UTC, where ICU's reading
    // agrees: a copy of another zone stands in for it.
    const std::string localtime = dir.Path() + "/localtime";
    fs::copy_file("/usr/share/zoneinfo/America/Mexico_City", localtime);
    const struct {
        const char* name;
        std::string setting;  // an environment for velquist and the reader
    } cases[] = {
        {"unset", "env -u TZ"},
        {"etc-localtime", "TZ=:/etc/localtime"},
        {"colon-path", "TZ=" + ShellQuote(":" + localtime)},
        {"path", "TZ=/usr/share/zoneinfo/America/Mexico_City"},
        {"name", "TZ=America/Sao_Paulo"},
        {"posix", "TZ=EST5EDT,M3.2.0,M11.1.0"},
        {"posix-south", "TZ=AEST-10AEDT,M10.1.0,M4.1.0/3"},
        {"posix-fixed", "TZ=" + ShellQuote("<+0530>-5:30")},
    };
    const std::string script = dir.Path() + "/dates_against_local_time.py";
    std::ofstream(script) << kDatesAgainstLocalTime;
    for (const auto& c : cases) {
        for (const char* format : {"eml", "mbox"}) {
            SCOPED_TRACE(std::string(c.name) + " " + format);
            const std::string out = dir.Path() + "/" + c.name + "-" + format;
            std::string brief;
            EXPECT_EQ(0, RunCommand(c.setting + " " + ShellQuote(kVelquist) + " convert " + ShellQuote(archive) +
                                        " --format " + format + " --output " + ShellQuote(out) + " 2>&1",
                                    brief))
                << brief;
            std::string dates;
            EXPECT_EQ(0, RunCommand(c.setting + " /usr/bin/python3 " + ShellQuote(script) + " " +
                                        ShellQuote(out + "/Converted Data") + " 2>&1",
                                    dates))
                << dates;
            int lines = 0;
            for (std::size_t at = 0, next; (next = dates.find('\n', at)) != std::string::npos; at = next + 1) {
                const std::string line = dates.substr(at, next - at);
                const std::size_t colon = line.find(": "), bar = line.find(" | ");
                ASSERT_TRUE(colon != std::string::npos && bar != std::string::npos) << dates;
                EXPECT_EQ(line.substr(bar + 3), line.substr(colon + 2, bar - colon - 2)) << line;
                ++lines;
            }
            // Three Date headers, and in an mbox three From lines.
            EXPECT_EQ(std::string(format) == "mbox" ? 6 : 3, lines) << dates;
        }
    }
}
