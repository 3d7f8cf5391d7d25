// Every message, contact and appointment of the real sample archive reads
// back by tag with the values its XML holds, as Python's own ZIP and XML
// readers see them.
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "olm/OLMAssets.h"
#include "olm/OLMEntryEvidence.h"
#include "olm_test_support.h"
#include "support/SampleArchive.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

// Lines "kind|element|value" for the elements below, read by Python.
const char kPythonDump[] = R"PY(
import sys, zipfile, calendar, time
import xml.etree.ElementTree as ET
ELEMENTS = {
  'email': ['OPFMessageCopySubject', 'OPFMessageCopyMessageID', 'OPFMessageCopyReceivedTime',
            'OPFMessageCopySentTime', 'OPFMessageCopyModDate', 'OPFMessageGetPriority'],
  'contact': ['OPFContactCopyDisplayName', 'OPFContactCopyFirstName', 'OPFContactCopyLastName',
              'OPFContactCopyBusinessPhone', 'OPFContactCopyBusinessCity', 'OPFContactCopyBirthday'],
  'appointment': ['OPFCalendarEventCopySummary', 'OPFCalendarEventCopyStartTime',
                  'OPFCalendarEventCopyEndTime', 'OPFCalendarEventCopyLocation',
                  'OPFCalendarEventCopyReminderDelta'],
}
def value(name, text):
    text = text or ''
    if name.endswith(('Time', 'Date', 'Birthday')):
        return str(calendar.timegm(time.strptime(text[:19], '%Y-%m-%dT%H:%M:%S')))
    if name.endswith(('Priority', 'ReminderDelta')):
        return str(int(float(text)))
    return text
z = zipfile.ZipFile(sys.argv[1])
for info in z.infolist():
    if not info.filename.endswith('.xml'):
        continue
    root = ET.fromstring(z.read(info))
    for item in root.iter():
        if item.tag in ELEMENTS:
            for name in ELEMENTS[item.tag]:
                child = item.find(name)
                if child is not None:
                    sys.stdout.write('%s|%s|%s\n' % (item.tag, name, value(name, child.text).replace('\n', '\\n')))
)PY";

// Each row ties one element the Python dump reads to the property tag the parsed record is read
// by. The kind and element must be spelled exactly as in the script's ELEMENTS table, because both
// sides are compared as whole "kind|element|value" strings.
struct TagRow {
    const char* kind;
    const char* element;
    uint32_t tag;
    // Picks the getter Collect calls and how its value becomes text. For 'd' the integer from
    // GetDateProperty must equal the script's calendar.timegm seconds; for 'i' it must equal
    // Python's int(float(text)), so element text "1.0" is expected as "1".
    char type;  // s text, d date, i number
};

// Every element the script lists under a kind needs a row here with the same kind and name. An
// element the script prints but no row reads leaves an unmatched line in the expected multiset,
// and the final comparison fails.
const TagRow kTags[] = {
    {"email", "OPFMessageCopySubject", 0x0037001F, 's'},
    {"email", "OPFMessageCopyMessageID", 0x1035001F, 's'},
    {"email", "OPFMessageCopyReceivedTime", 0x0E060040, 'd'},
    {"email", "OPFMessageCopySentTime", 0x00390040, 'd'},
    {"email", "OPFMessageCopyModDate", 0x30080040, 'd'},
    {"email", "OPFMessageGetPriority", 0x00170003, 'i'},
    {"contact", "OPFContactCopyDisplayName", 0x3001001F, 's'},
    {"contact", "OPFContactCopyFirstName", 0x3A06001F, 's'},
    {"contact", "OPFContactCopyLastName", 0x3A11001F, 's'},
    {"contact", "OPFContactCopyBusinessPhone", 0x3A08001F, 's'},
    {"contact", "OPFContactCopyBusinessCity", 0x8046, 's'},
    {"contact", "OPFContactCopyBirthday", 0x3A420040, 'd'},
    {"appointment", "OPFCalendarEventCopySummary", 0x0037001F, 's'},
    {"appointment", "OPFCalendarEventCopyStartTime", 0x00600040, 'd'},
    {"appointment", "OPFCalendarEventCopyEndTime", 0x00610040, 'd'},
    {"appointment", "OPFCalendarEventCopyLocation", 0x8208, 's'},
    {"appointment", "OPFCalendarEventCopyReminderDelta", 0x8501, 'i'},
};

// Rows of other kinds are skipped, so one table serves all three record types. A property the
// getter reports absent adds no line, which mirrors the script skipping an element whose find()
// returns None.
void Collect(IXMLPropertyContainer& record, const std::string& kind, std::multiset<std::string>& lines) {
    for (const TagRow& row : kTags) {
        if (kind != row.kind) continue;
        std::string value;
        bool present;
        if (row.type == 's') {
            present = record.GetStringProperty(row.tag, value);
        } else if (row.type == 'd') {
            int64_t when = 0;
            present = record.GetDateProperty(row.tag, when);
            // Written as plain decimal digits, as Python's str() writes them: an element holding
            // 2021-01-01T00:00:00 must read back here as 1609459200.
            value = std::to_string(when);
        } else {
            int number = 0;
            present = record.GetIntProperty(row.tag, number);
            value = std::to_string(number);
        }
        if (!present) continue;
        std::string escaped;
        // Newlines become a backslash and "n", as the script's replace does, so a multi-line value
        // stays on one line and the test's line-by-line fgets read keeps it whole.
        for (char c : value) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        lines.insert(kind + "|" + row.element + "|" + escaped);
    }
}

// Walks the folder's own items first, then each subfolder recursively. The items count covers
// every walked result, whatever its asset type. A failed ASSERT_EQ returns only from the current
// call, so callers higher up keep walking while the test is still marked failed.
void CollectFolder(const boost::shared_ptr<IAssetFolder>& folder, std::multiset<std::string>& lines, int& items) {
    for (const auto& result : velquist_test::Walk(folder)) {
        ASSERT_EQ(0, result->GetStatus());
        ++items;
        boost::shared_ptr<IAsset> asset = result->GetAsset();
        // An asset that matches none of the three casts is counted in items but adds no lines.
        if (auto mail = boost::dynamic_pointer_cast<OLMEmailAsset>(asset)) Collect(*mail->GetMessage(), "email", lines);
        if (auto contact = boost::dynamic_pointer_cast<OLMContactAsset>(asset))
            Collect(*contact->GetContact(), "contact", lines);
        if (auto event = boost::dynamic_pointer_cast<OLMCalendarAsset>(asset))
            Collect(*event->GetAppointment(), "appointment", lines);
    }
    for (const auto& child : folder->GetSubFolders()) CollectFolder(child, lines, items);
}

}  // namespace

// Python writes the expected lines and the engine writes the actual ones. Multisets are compared,
// so two records with identical values, such as equal subjects, must appear the same number of
// times on both sides.
TEST(OLMSampleArchive, EveryItemReadsBackByTag) {
    REQUIRE_SAMPLE_ARCHIVE();
    velquist_test::ScratchFolder scratch;
    std::string script = velquist_test::WriteFile(scratch, "dump.py", kPythonDump);
    // Both paths are single-quoted so that blanks in the scratch or archive path stay a single
    // shell argument.
    std::string command = "/usr/bin/python3 '" + script + "' '" + velquist_test::SampleArchivePath() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::multiset<std::string> expected;
    // Each dump line must fit this buffer less its terminator; fgets hands a longer line back in
    // pieces.
    char line[65536];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // Only the trailing newline is dropped, so the lines match Collect's, which carry none.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        expected.insert(text);
    }
    // A nonzero status means the script did not exit cleanly, for example because it raised an
    // exception, and its partial output is then not trusted.
    ASSERT_EQ(0, pclose(pipe));

    int result = -1;
    auto store = velquist_test::OpenStore(velquist_test::SampleArchivePath(), result);
    ASSERT_EQ(0, result);
    std::multiset<std::string> actual;
    int items = 0;
    CollectFolder(store->GetRootFolder(), actual, items);
    // Twenty walked results across every folder of the sample archive.
    EXPECT_EQ(7 + 5 + 8, items);
    // Rules out two empty or nearly empty multisets passing the equality check below.
    EXPECT_GT(expected.size(), 60u);
    EXPECT_EQ(expected, actual);
}

// The size a message gives each attachment file (Outlook gives the size of
// the file's base64 text) fits the file's entry, and no other file of the
// archive's: where two files' names are in doubt, it tells them apart.
TEST(OLMSampleArchive, EachAttachmentFileFitsOnlyTheSizeItsMessageGives) {
    REQUIRE_SAMPLE_ARCHIVE();
    int result = -1;
    auto store = velquist_test::OpenStore(velquist_test::SampleArchivePath(), result);
    ASSERT_EQ(0, result);
    // Each pair holds the byte count of the entry actually read and the size the message declares
    // for that attachment.
    std::vector<std::pair<uint64_t, int64_t>> files;  // the entry's size, the size its message gives
    std::vector<boost::shared_ptr<IAssetFolder>> folders{store->GetRootFolder()};
    // An explicit stack stands in for recursion. The visiting order does not matter, because every
    // pair is later checked against every other.
    while (!folders.empty()) {
        const boost::shared_ptr<IAssetFolder> folder = folders.back();
        folders.pop_back();
        for (const auto& child : folder->GetSubFolders()) folders.push_back(child);
        for (const auto& item : velquist_test::Walk(folder)) {
            auto mail = boost::dynamic_pointer_cast<OLMEmailAsset>(item->GetAsset());
            if (!mail) continue;
            OLMEmailMessage& message = *mail->GetMessage();
            for (auto it = message.AttachmentsBegin(); it != message.AttachmentsEnd(); ++it) {
                std::vector<unsigned char> bytes;
                ASSERT_TRUE(
                    store->GetFileProxy()->ReadEntryData(message.GetAttachmentEntryOffset(it->entryName), bytes));
                // An attachment that declares no size fails here, since the cross-check below
                // needs one for every file.
                ASSERT_TRUE(it->fileSizeGiven);
                files.emplace_back(bytes.size(), it->fileSize);
            }
        }
    }
    // The sample holds nine attachments in all.
    ASSERT_EQ(9u, files.size());
    // Checks all 81 pairs: only the diagonal may fit. For i=0 and j=1, file 0's byte count is
    // tested against file 1's declared size and must not fit.
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = 0; j < files.size(); ++j)
            EXPECT_EQ(i == j, SizeFitsDeclared(files[i].first, files[j].second))
                << files[i].first << " bytes, " << files[j].second << " given";
}
