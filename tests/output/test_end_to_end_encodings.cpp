// Archive documents in the encoding they declare, end to end through
// `velquist convert`: each message's subject and a contact's name come back
// exactly from Python's email and vobject, whatever encoding held them; a
// document in an encoding nothing reads is a failed item named in the
// report, never text read as something it is not; text that is not UTF-8
// in a UTF-8 document is written with U+FFFD in every format, and said.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "output_test_support.h"
#include "support/JSONText.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";

struct EncodedMessage {
    const char* declared;
    const char* codec;  // the generator's Python codec for the bytes
    bool bom;
    const char* subject;
};

// Each subject holds characters its encoding writes differently from UTF-8;
// windows-1252's euro sign and curly quotes lie where ISO-8859-1 has C1
// controls.
const EncodedMessage kReadable[] = {
    {"UTF-8", "utf-8", false,
     "Gr\xc3\xb6\xc3\x9f"
     "e UTF-8"},
    {"ISO-8859-1", "latin-1", false,
     "Gr\xc3\xb6\xc3\x9f"
     "e Latin-1"},
    {"windows-1252", "cp1252", false,
     "\xe2\x82\xac 5 \xe2\x80\x9cquoted\xe2\x80\x9d Gr\xc3\xb6\xc3\x9f"
     "e"},
    {"UTF-16", "utf-16-le", true,
     "Gr\xc3\xb6\xc3\x9f"
     "e \xe2\x9c\x93 UTF-16LE"},
    {"Shift_JIS", "shift_jis", false, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe4\xbb\xb6\xe5\x90\x8d"},
};

const char kUnknown[] = "x-velquist-unknown";

std::string EncodingJSON(const char* declared, const char* codec, bool bom) {
    return std::string("{\"declared\": ") + JSONText(declared) + ", \"codec\": " + JSONText(codec) +
           ", \"bom\": " + (bom ? "true" : "false") + "}";
}

std::string MessageJSON(int n, const std::string& subject, const std::string& encoding) {
    const std::string id = std::to_string(n);
    return "{\"folder\": \"Local/com.microsoft.__Messages/Inbox\", \"file\": \"message_0000" + id +
           ".xml\", \"message_id\": \"e" + id +
           "@example.com\", \"sent\": \"2021-03-04T05:06:07\", \"subject\": " + JSONText(subject) +
           ", \"plain\": \"body\", \"xml_encoding\": " + encoding + "}";
}

std::string ContactsJSON(const std::string& path, const std::string& name, const std::string& encoding) {
    return "{\"path\": " + JSONText(path) + ", \"items\": [{\"OPFContactCopyDisplayName\": " + JSONText(name) +
           "}], \"xml_encoding\": " + encoding + "}";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The report's lines that name `what` and say ERROR.
std::vector<std::string> ErrorLinesNaming(const std::string& report, const std::string& what) {
    std::vector<std::string> found;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("ERROR") != std::string::npos && line.find(what) != std::string::npos) found.push_back(line);
    }
    return found;
}

class EndToEndEncodings : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first"; }

    int Convert(const std::string& archive, const std::string& format, std::string& report, std::string& terminal) {
        const std::string output = dir.Path() + "/" + format;
        fs::create_directory(output);
        const int status = RunCommand(ShellQuote(kVelquist) + " convert " + ShellQuote(archive) + " --format " +
                                          format + " --output " + ShellQuote(output) + " 2>&1",
                                      terminal);
        report = ReadFile(output + "/Converted Data/Detailed Conversion Report.txt");
        return status;
    }

    TempDir dir;
};

}  // namespace

// The names of one contacts or calendar file (argv[2]: "vcard" or
// "icalendar"), read by vobject or icalendar in a process of its own after a
// strict UTF-8 decode: a byte that is not UTF-8 fails the read. Printed as
// JSON with ASCII escapes ("Zo\ufffd").
const char kNamesScript[] = R"PY(
import json, sys
import icalendar, vobject
text = open(sys.argv[1], 'rb').read().decode('utf-8')
if sys.argv[2] == 'vcard':
    names = [card.fn.value for card in vobject.readComponents(text)]
else:
    names = [str(event.get('SUMMARY')) for event in icalendar.Calendar.from_ical(text).walk('VEVENT')]
print(json.dumps(sorted(names)))
)PY";

// Every declared encoding is honoured: the subjects and the contact's name
// come back exactly, and the run succeeds.
TEST_F(EndToEndEncodings, DeclaredEncodingsReadBackExactly) {
    std::string messages;
    int n = 0;
    for (const EncodedMessage& row : kReadable) {
        messages += (n ? ", " : "") + MessageJSON(n, row.subject, EncodingJSON(row.declared, row.codec, row.bom));
        ++n;
    }
    const std::string contactName = "Zo\xc3\xab \xe2\x82\xac";
    const std::string archive = dir.Path() + "/encodings.olm";
    ASSERT_NO_FATAL_FAILURE(
        GenerateArchiveFromDescription("{\"messages\": [" + messages + "], \"contacts\": [" +
                                           ContactsJSON("Local/Address Book/Contacts.xml", contactName,
                                                        EncodingJSON("windows-1252", "cp1252", false)) +
                                           "]}",
                                       archive));
    for (const char* format : {"eml", "mbox"}) {
        SCOPED_TRACE(format);
        std::string report, terminal;
        EXPECT_EQ(0, Convert(archive, format, report, terminal)) << terminal;
        EXPECT_NE(std::string::npos, report.find("Operation completed successfully.")) << report;

        const boost::property_tree::ptree store =
            StoreSummary(CheckConverted(dir.Path() + "/" + format + "/Converted Data"), "encodings.olm");
        const std::vector<std::string> errors = ArrayOf(store, "errors");
        EXPECT_TRUE(errors.empty()) << errors.front();
        std::vector<std::string> expected;
        for (const EncodedMessage& row : kReadable) expected.push_back(row.subject);
        std::vector<std::string> subjects = ArrayOf(store, "subjects");
        std::sort(subjects.begin(), subjects.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, subjects);
        EXPECT_EQ(std::vector<std::string>{contactName}, ArrayOf(store, "contact_names"));
    }
}

// A message and a contacts document in an encoding nothing reads: each is
// named in the report with the encoding, the run completes with failed items
// (exit 3), and the readable message beside them is still written.
TEST_F(EndToEndEncodings, UnknownEncodingIsAFailedItem) {
    const std::string unknown = EncodingJSON(kUnknown, "utf-8", false);
    const std::string archive = dir.Path() + "/unknown.olm";
    ASSERT_NO_FATAL_FAILURE(GenerateArchiveFromDescription(
        "{\"messages\": [" + MessageJSON(0, "Readable", EncodingJSON("ISO-8859-1", "latin-1", false)) + ", " +
            MessageJSON(1, "Unreadable", unknown) + "], \"contacts\": [" +
            ContactsJSON("Local/Address Book/Contacts.xml", "Nobody", unknown) + "]}",
        archive));
    std::string report, terminal;
    EXPECT_EQ(3, Convert(archive, "eml", report, terminal)) << terminal;
    EXPECT_EQ(std::string::npos, report.find("Operation completed successfully.")) << report;

    const std::string named = std::string("declares the encoding \"") + kUnknown + "\", which cannot be read";
    const std::vector<std::string> messages = ErrorLinesNaming(report, "message_00001.xml");
    ASSERT_EQ(1u, messages.size()) << report;
    EXPECT_NE(std::string::npos, messages[0].find("The item's document \"")) << messages[0];
    EXPECT_NE(std::string::npos, messages[0].find(named)) << messages[0];
    const std::vector<std::string> contacts = ErrorLinesNaming(report, "Local/Address Book/Contacts.xml");
    ASSERT_EQ(1u, contacts.size()) << report;
    EXPECT_NE(std::string::npos, contacts[0].find(named)) << contacts[0];
    EXPECT_NE(std::string::npos, terminal.find("the message document " + named)) << terminal;

    const boost::property_tree::ptree store =
        StoreSummary(CheckConverted(dir.Path() + "/eml/Converted Data"), "unknown.olm");
    EXPECT_EQ(std::vector<std::string>{"Readable"}, ArrayOf(store, "subjects"));
    EXPECT_EQ(0, store.get<int>("contacts", -1));
}

// Text that is not UTF-8 in a document read as UTF-8 (with a declaration
// saying so or without one) is never written raw under a UTF-8 label: in
// every format a contact's name, an event's summary, a message's subject and
// sender come back from strict UTF-8 readers with U+FFFD for the byte 0xFF,
// and the report names each item and field in a WARNING line.
TEST_F(EndToEndEncodings, TextThatIsNotUTF8IsWrittenWithReplacementCharacters) {
    const std::string archive = dir.Path() + "/bytes.olm";
    // "\udcff" is the byte 0xFF in the generator's surrogateescape.
    const std::string undeclared = R"("xml_encoding": {"declared": null, "errors": "surrogateescape"})";
    const std::string declared = R"("xml_encoding": {"declared": "UTF-8", "errors": "surrogateescape"})";
    ASSERT_NO_FATAL_FAILURE(GenerateArchiveFromDescription(
        R"({"messages": [)"
        R"({"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml", "message_id": )"
        R"("u0@example.com", "sent": "2021-03-04T05:06:07", "subject": "Undeclared \udcff", "plain": "body", )"
        R"("from": {"name": "Ann \udcff", "address": "ann@example.com"}, )" +
            undeclared +
            R"(}, {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00001.xml", "message_id": )"
            R"("u1@example.com", "sent": "2021-03-04T05:06:07", "subject": "Declared \udcff", "plain": "body", )" +
            declared +
            R"(}], "contacts": [{"path": "Local/Address Book/Contacts.xml", "items": [)"
            R"({"OPFContactCopyDisplayName": "Zo\udcff"}], )" +
            undeclared +
            R"(}], "calendars": [{"path": "Local/Calendar/Calendar.xml", "items": [)"
            R"({"OPFCalendarEventCopySummary": "Meet \udcff", "OPFCalendarEventCopyStartTime": )"
            R"("2021-03-01T10:00:00"}], )" +
            declared + "}]}",
        archive));
    const std::string script = dir.Path() + "/names.py";
    std::ofstream(script) << kNamesScript;
    const std::string fffd = "\xEF\xBF\xBD";
    for (const char* format : {"eml", "mbox", "apple-mail", "entourage"}) {
        SCOPED_TRACE(format);
        std::string report, terminal;
        EXPECT_EQ(0, Convert(archive, format, report, terminal)) << terminal;
        const std::string converted = dir.Path() + "/" + format + "/Converted Data";

        std::vector<std::string> cards, calendars;
        for (const std::string& file : ListFiles(converted)) {
            const bool card = file.find("/Contacts/") != std::string::npos;
            if (!card && file.find("/Calendar/") == std::string::npos) continue;
            std::string names;
            EXPECT_EQ(0, RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " +
                                        ShellQuote(converted + "/" + file) + (card ? " vcard" : " icalendar") + " 2>&1",
                                    names))
                << file << "\n"
                << names;
            (card ? cards : calendars).push_back(names);
        }
        EXPECT_EQ(std::vector<std::string>{"[\"Zo\\ufffd\"]\n"}, cards);
        EXPECT_EQ(std::vector<std::string>{"[\"Meet \\ufffd\"]\n"}, calendars);

        const boost::property_tree::ptree store = StoreSummary(CheckConverted(converted), "bytes.olm");
        const std::vector<std::string> errors = ArrayOf(store, "errors");
        EXPECT_TRUE(errors.empty()) << errors.front();
        std::vector<std::string> subjects = ArrayOf(store, "subjects");
        std::sort(subjects.begin(), subjects.end());
        EXPECT_EQ((std::vector<std::string>{"Declared " + fffd, "Undeclared " + fffd}), subjects);
        const std::vector<std::string> addresses = ArrayOf(store, "addresses");
        EXPECT_NE(addresses.end(),
                  std::find(addresses.begin(), addresses.end(), "from|Ann " + fffd + "|ann@example.com"));

        const std::string note = " is not valid UTF-8; each invalid byte sequence was read as U+FFFD. Item: ";
        for (const std::string& line :
             {"WARNING : Text of \"OPFContactCopyDisplayName\"" + note + "Contact | Name : Zo" + fffd + "\r\n",
              "WARNING : Text of \"OPFCalendarEventCopySummary\"" + note + "Calendar Event | Subject : Meet " + fffd +
                  " | ",
              "WARNING : Text of \"OPFContactEmailAddressName\"" + note + "From : Ann " + fffd + " <ann@example.com>",
              "WARNING : Text of \"OPFMessageCopySubject\"" + note + "From : Ann " + fffd + " <ann@example.com>",
              "WARNING : Text of \"OPFMessageCopySubject\"" + note + "From :  | Date : "})
            EXPECT_TRUE(Contains(report, "\r\n" + line)) << line << "\n" << report;
    }
}

namespace {

// Each card of the contact files below a folder (argv[2]) as vobject reads
// it, against the contacts of the description (argv[1]): how many contacts
// it holds, how many cards were read, and how many of those have the name
// and notes of one of its contacts exactly.
const char kNotesScript[] = R"PY(
import json, os, sys
import vobject
items = json.load(open(sys.argv[1], encoding='utf-8'))['contacts'][0]['items']
expected = {item['OPFContactCopyDisplayName']: item['OPFContactCopyNotesPlain'] for item in items}
cards = 0
same = 0
for where, _, names in os.walk(sys.argv[2]):
    for name in names:
        if not name.endswith('.vcf'):
            continue
        for card in vobject.readComponents(open(os.path.join(where, name), encoding='utf-8').read()):
            cards += 1
            same += card.fn.value in expected and card.note.value == expected[card.fn.value]
print(len(expected), cards, same)
)PY";

// Words of Russian text, in UTF-8.
const char* const kRussianWords[] = {
    "\xd0\xb2\xd1\x81\xd1\x82\xd1\x80\xd0\xb5\xd1\x87\xd0\xb0",                                  // встреча
    "\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82,",                                                 // отчёт,
    "\xd0\xb4\xd0\xbe\xd0\xb3\xd0\xbe\xd0\xb2\xd0\xbe\xd1\x80",                                  // договор
    "\xd0\xbf\xd0\xbe\xd1\x81\xd1\x82\xd0\xb0\xd0\xb2\xd0\xba\xd0\xb0.",                         // поставка.
    "\xd0\xa1\xd1\x87\xd1\x91\xd1\x82",                                                          // Счёт
    "\xd0\xbf\xd0\xbe\xd0\xb7\xd0\xb2\xd0\xbe\xd0\xbd\xd0\xb8\xd1\x82\xd1\x8c",                  // позвонить
    "\xd0\xb2",                                                                                  // в
    "\xd0\xbf\xd0\xbe\xd0\xbd\xd0\xb5\xd0\xb4\xd0\xb5\xd0\xbb\xd1\x8c\xd0\xbd\xd0\xb8\xd0\xba",  // понедельник
};

}  // namespace

// A contacts document of 10 MB in windows-1251, 4,500 contacts with Russian
// notes: as UTF-8 its text is nearly twice its bytes, and the parse holds
// that text. It converts whole: every card with its name and notes as
// vobject reads them, and the run succeeds.
TEST_F(EndToEndEncodings, ALargeDocumentWhoseTextGrowsInUTF8ConvertsWhole) {
    const int kContacts = 4500;
    std::string items;
    for (int n = 0; n < kContacts; ++n) {
        // "Контакт N", and notes of about 1,950 letters, each contact's own.
        const std::string name = "\xd0\x9a\xd0\xbe\xd0\xbd\xd1\x82\xd0\xb0\xd0\xba\xd1\x82 " + std::to_string(n);
        std::string notes = std::to_string(n);
        for (std::size_t word = n; notes.size() < 3900; ++word) notes += std::string(" ") + kRussianWords[word % 8];
        items += (n ? ", " : "") + std::string("{\"OPFContactCopyDisplayName\": ") + JSONText(name) +
                 ", \"OPFContactCopyFirstName\": " + JSONText(name.substr(0, 14)) +
                 ", \"OPFContactCopyNotesPlain\": " + JSONText(notes) + "}";
    }
    const std::string description = R"({"contacts": [{"path": "Local/Address Book/Contacts.xml", "items": [)" + items +
                                    R"(], "xml_encoding": {"declared": "windows-1251", "codec": "cp1251"}}]})";
    const std::string archive = dir.Path() + "/cyrillic.olm";
    ASSERT_NO_FATAL_FAILURE(GenerateArchiveFromDescription(description, archive));
    std::ofstream(dir.Path() + "/cyrillic.json") << description;
    std::ofstream(dir.Path() + "/notes.py") << kNotesScript;

    std::string report, terminal;
    EXPECT_EQ(0, Convert(archive, "eml", report, terminal)) << terminal;
    EXPECT_NE(std::string::npos, report.find("Operation completed successfully.")) << report;
    EXPECT_EQ(std::string::npos, report.find("ERROR")) << report;
    std::string counts;
    EXPECT_EQ(0, RunCommand("/usr/bin/python3 " + ShellQuote(dir.Path() + "/notes.py") + " " +
                                ShellQuote(dir.Path() + "/cyrillic.json") + " " +
                                ShellQuote(dir.Path() + "/eml/Converted Data") + " 2>&1",
                            counts));
    EXPECT_EQ("4500 4500 4500\n", counts);
}
