// Every mail item of real and generated archives, and of EML and mbox
// stores, converted into PST messages and read back, against what Python's
// own ZIP, XML and e-mail readers find in the same sources.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/StringUtilities.h"
#include "mail/EMLAssetStore.h"
#include "mail/MBOXAssetStore.h"
#include "mail/PythonCheck.h"
#include "olm/olm_test_support.h"
#include "pst/PSTExceptions.h"
#include "pst/PSTTable.h"
#include "pst_message_support.h"
#include "support/SampleArchive.h"

using namespace pstcore;
using namespace KorvaneMIMEEngineCommon;
using velquist_test::message_store;
using velquist_test::saved_props;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, since
// nothing is inserted from the unopened buffer.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Utf8(const std::wstring& text) { return WideToUTF8(text); }

// Every e-mail asset below the folder, depth first.
void CollectMail(const boost::shared_ptr<IAssetFolder>& folder, std::vector<boost::shared_ptr<IEmailAsset>>& out) {
    // Walk lists this folder's items; assets that are not e-mail give a null cast and are skipped.
    // Subfolders are visited only after all of this folder's items, so the order follows the
    // folder tree and callers sort before comparing.
    for (const auto& item : velquist_test::Walk(folder)) {
        boost::shared_ptr<IEmailAsset> mail = boost::dynamic_pointer_cast<IEmailAsset>(item->GetAsset());
        if (mail) out.push_back(mail);
    }
    for (const auto& child : folder->GetSubFolders()) CollectMail(child, out);
}

// zlib's crc32 seeded with 0, printed as eight lower-case hex digits, so it matches the scripts'
// '%08x' of Python's zlib.crc32; the 16-byte buffer holds the eight digits and the terminator.
std::string Crc(const std::vector<std::uint8_t>& data) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", crc32(0, data.data(), static_cast<uInt>(data.size())));
    return text;
}

// "\tname:size:crc32" for each attachment, as the scripts print them.
std::string AttachmentFields(const node& saved) {
    std::string fields;
    for (const saved_props& a : velquist_test::attachments_of(saved)) {
        const std::vector<std::uint8_t> data = a.raw(kTagAttachDataBinary);
        // The name comes from 0x3704001F and the bytes from the attachment's binary data, giving
        // the same name:size:crc field the MIME script prints, for example "a.bin:10:" followed by
        // the checksum.
        fields += "\t" + Utf8(a.text(0x3704001F)) + ":" + std::to_string(data.size()) + ":" + Crc(data);
    }
    return fields;
}

// A saved message in the form the expectation scripts print.
std::string ArchiveLine(const node& saved) {
    saved_props p(saved);
    // A message without 0x0037001F gives an empty first field rather than failing.
    std::string line = Utf8(p.has(0x0037001F) ? p.text(0x0037001F) : L"");
    // The masked value is printed as is: 0 when unread, otherwise the flag's own value, so the
    // archive script must print that same number.
    line += "\t" + std::to_string(p.u32(kTagMessageFlags) & kMessageFlagRead);
    // The recipient count is the number of rows in the message's recipient table subnode.
    line += "\t" + std::to_string(table(saved->lookup(kNidRecipientTable))->size());
    // The 64-bit value at 0x00390040 is printed as a raw integer, or "-" when the message lacks
    // it.
    line += "\t" + (p.has(0x00390040) ? std::to_string(p.u64(0x00390040)) : std::string("-"));
    return line + AttachmentFields(saved);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline splits on '\n' only, so a final newline adds no empty line, while any '\r' would
    // stay in the line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Converts every mail item of the archive; the lines, sorted.
std::vector<std::string> ConvertArchive(const std::string& path, message_store& store) {
    // Starts at -1, so the check below fails unless OpenStore sets it to 0.
    int result = -1;
    auto archive = velquist_test::OpenStore(path, result);
    EXPECT_EQ(0, result);
    std::vector<boost::shared_ptr<IEmailAsset>> mail;
    CollectMail(archive->GetRootFolder(), mail);
    std::vector<std::string> lines;
    for (const auto& asset : mail) {
        message_ptr m = store.new_message();
        EXPECT_TRUE(asset->ConvertToPST(&store.context, m));
        lines.push_back(ArchiveLine(store.db->lookup_node(m->get_id())));
    }
    // Sorted because the folder walk need not visit mail in the order the script prints it.
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> ArchiveExpectations(const std::string& path) {
    const std::string script = ReadFile(std::string(VELQUIST_SOURCE_DIR) + "/tests/pst/archive_mail_expectations.py");
    // The script is read from the source tree and run against the archive path; its printed lines
    // become the expectations.
    return Lines(RunPythonCheck(script, path));
}

}  // namespace

TEST(PSTStoreConversion, SampleArchiveMail) {
    REQUIRE_SAMPLE_ARCHIVE();
    message_store store;
    const std::vector<std::string> expected = ArchiveExpectations(velquist_test::SampleArchivePath());
    // Pinning the count keeps an empty script result from making the comparison below pass
    // trivially.
    ASSERT_EQ(7u, expected.size());
    EXPECT_EQ(expected, ConvertArchive(velquist_test::SampleArchivePath(), store));
    // Five of the seven were read; each new message was counted unread.
    EXPECT_EQ(2, store.unread_count());
}

TEST(PSTStoreConversion, GeneratorArchiveMail) {
    velquist_test::ScratchFolder scratch;
    const std::string path = velquist_test::MakePresetArchive(scratch, "sample");
    message_store store;
    const std::vector<std::string> expected = ArchiveExpectations(path);
    ASSERT_EQ(4u, expected.size());
    EXPECT_EQ(expected, ConvertArchive(path, store));
}

namespace {

// Run under Python's default e-mail policy: an .mbox path yields each message it holds, any other
// path is one message. Each line carries the subject, the first From address, the count of To, Cc
// and Bcc addresses, then one name:size:crc field for each part with a filename. ParsedLine builds
// the same fields from a converted message.
const char* const kMimeExpectations = R"(
import email, email.policy, mailbox, sys, zlib
def messages(path):
    if path.endswith('.mbox'):
        return [m.as_bytes() for m in mailbox.mbox(path)]
    return [open(path, 'rb').read()]
for path in sys.stdin.read().split():
    for text in messages(path):
        m = email.message_from_bytes(text, policy=email.policy.default)
        count = sum(len(m[h].addresses) for h in ('to', 'cc', 'bcc') if m[h])
        atts = []
        for part in m.walk():
            if part.get_filename():
                data = part.get_payload(decode=True)
                atts.append('%s:%d:%08x' % (part.get_filename(), len(data), zlib.crc32(data)))
        print('\t'.join([str(m['subject']), m['from'].addresses[0].addr_spec, str(count)] + atts))
)";

const char* const kFirst =
    "From: Ann <ann@example.com>\r\nTo: Bo <bo@example.com>, cy@example.com\r\nSubject: First\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"X\"\r\n\r\n"
    "--X\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
    "--X\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQ==\r\n"
    "--X\r\nContent-Type: text/csv; name=\"t.csv\"\r\nContent-Disposition: attachment; filename=\"t.csv\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\na=3Db,c\r\n--X--\r\n";
const char* const kSecond =
    "From: dee@example.com\r\nCc: E <e@example.com>\r\nSubject: =?UTF-8?Q?Zweite_Nachricht_=C3=BC?=\r\n\r\nbody\r\n";

std::string ParsedLine(const node& saved) {
    saved_props p(saved);
    std::string line = Utf8(p.text(0x0037001F)) + "\t" + Utf8(p.text(0x0065001F)) + "\t" +
                       std::to_string(table(saved->lookup(kNidRecipientTable))->size());
    return line + AttachmentFields(saved);
}

std::vector<std::string> ConvertStore(const boost::shared_ptr<IAssetStore>& source, message_store& store) {
    // Null presenter, canceller and extra arguments; 0 means the store opened.
    EXPECT_EQ(0, source->Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                              boost::shared_ptr<void>(), false, StoreOpenReservedFlagClear, boost::shared_ptr<void>(),
                              boost::shared_ptr<void>()));
    std::vector<boost::shared_ptr<IEmailAsset>> mail;
    CollectMail(source->GetRootFolder(), mail);
    std::vector<std::string> lines;
    for (const auto& asset : mail) {
        message_ptr m = store.new_message();
        EXPECT_TRUE(asset->ConvertToPST(&store.context, m));
        // Saved before its node is looked up in the back end and read.
        m->save();
        lines.push_back(ParsedLine(store.db->lookup_node(m->get_id())));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

TEST(PSTStoreConversion, EmlAndMboxMessages) {
    velquist_test::ScratchFolder scratch;
    boost::filesystem::create_directories(scratch.Path("eml/Mail"));
    const std::string first = velquist_test::WriteFile(scratch, "eml/Mail/first.eml", kFirst);
    const std::string second = velquist_test::WriteFile(scratch, "eml/Mail/second.eml", kSecond);
    boost::filesystem::create_directories(scratch.Path("mbox"));
    // Each message follows its own "From " separator line, so the mbox holds the same two messages
    // as the two EML files.
    const std::string mbox = velquist_test::WriteFile(
        scratch, "mbox/box.mbox",
        std::string("From - Tue Jan  2 10:00:00 2024\n") + kFirst + "\nFrom - Tue Jan  2 10:00:00 2024\n" + kSecond);

    std::vector<std::string> expected = Lines(RunPythonCheck(kMimeExpectations, first + " " + second));
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(2u, expected.size());
    // The mbox lines stay in file order, first then second. This matches the sorted list only
    // because "First" sorts before the "Zweite" subject.
    EXPECT_EQ(expected, Lines(RunPythonCheck(kMimeExpectations, mbox)));
    // Guards that the base64 attachment decoded to 10 bytes, so a broken Python side cannot pass
    // unnoticed.
    EXPECT_NE(std::string::npos, expected[0].find("a.bin:10:"));

    message_store store;
    // Both conversions add new messages to one shared store; the comparisons look only at each
    // call's own lines.
    EXPECT_EQ(expected,
              ConvertStore(boost::make_shared<EMLAssetStore>(scratch.Path("eml/Mail"), L"", 0, ":memory:"), store));
    EXPECT_EQ(expected, ConvertStore(boost::make_shared<MBOXAssetStore>(scratch.Path("mbox/box.mbox"), L"",
                                                                        ":memory:", StoreTypeMBOX),
                                     store));
}
