// Archive messages through every mail store and back: archive -> EML ->
// MBOX -> Apple Mail -> EML gives the same folder tree, the same number of
// messages per folder and the same messages (headers, bodies, attachment
// bytes), checked by Python's email and mailbox modules.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "PythonCheck.h"
#include "mail/EMLAssetStore.h"
#include "mail/MBOXAssetStore.h"
#include "mailstores_test_util.h"
#include "olm/OLMArchiveStore.h"
#include "support/SampleArchive.h"

using namespace KorvaneMIMEEngineCommon;
using namespace velquist_test;

namespace {

// Compares the stages. Every folder (relative path) must hold the same
// number of messages in every stage; the two EML stages must hold the same
// messages, and the mailboxes the same headers. A synthesized Received header
// is the one thing an mbox entry may add.
const char kCheckScript[] = R"PY(
import email, email.policy, mailbox, os, sys
from collections import defaultdict

eml1, mbox, apple, eml2 = sys.argv[1:5]

# Folded encoded words decode with or without a leading space depending on
# the line ends around them; white space runs are compared as one space.
def headers(msg):
    return tuple((k.lower(), ' '.join(str(v).split())) for k, v in msg.items()
                 if not (k.lower() == 'received' and 'Synthesized by' in str(v)))

def signature(msg):
    parts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b''
        if part.get_content_maintype() == 'text':
            payload = payload.replace(b'\r\n', b'\n')
        parts.append((part.get_content_type(), part.get_filename(), payload))
    return (headers(msg), tuple(parts))

raws = defaultdict(lambda: defaultdict(list))

def eml_stage(root):
    folders = defaultdict(list)
    dirs = set()
    for path, subdirs, files in os.walk(root):
        rel = os.path.relpath(path, root)
        dirs.add(rel)
        for name in files:
            if name.lower().endswith('.eml'):
                with open(os.path.join(path, name), 'rb') as f:
                    raw = f.read()
                msg = email.message_from_bytes(raw, policy=email.policy.default)
                if msg.defects:
                    print('DEFECTS', os.path.join(path, name), msg.defects)
                folders[rel].append(signature(msg))
                raws[root][rel].append(b''.join(line for line in raw.splitlines(True)
                                                if not line.startswith(b'Received: (Synthesized by')))
    return folders, dirs

def mbox_stage(root, package):
    folders = defaultdict(list)
    for path, subdirs, files in os.walk(root):
        for name in files:
            full = os.path.join(path, name)
            if package:
                if name != 'mbox':
                    continue
                rel = os.path.relpath(path, root)[:-len('.mbox')]
            else:
                if not name.endswith('.mbox'):
                    continue
                rel = os.path.relpath(full, root)[:-len('.mbox')]
            if rel == os.path.basename(root):
                rel = '.'
            for msg in mailbox.mbox(full):
                parsed = email.message_from_bytes(msg.as_bytes(), policy=email.policy.default)
                folders[rel].append(headers(parsed))
    return folders

f1, d1 = eml_stage(eml1)
f2, d2 = eml_stage(eml2)
fm = mbox_stage(mbox, False)
fa = mbox_stage(apple, True)
problems = []
if d1 != d2:
    problems.append('trees differ: %s / %s' % (sorted(d1 ^ d2), sorted(d1)))
for rel in sorted(set(f1) | set(f2) | set(fm) | set(fa)):
    counts = (len(f1.get(rel, [])), len(fm.get(rel, [])), len(fa.get(rel, [])), len(f2.get(rel, [])))
    if len(set(counts)) != 1:
        problems.append('%s: counts eml/mbox/apple/eml %s' % (rel, counts))
    if sorted(f1.get(rel, [])) != sorted(f2.get(rel, [])):
        problems.append('%s: messages differ' % rel)
    if sorted(raws[eml1].get(rel, [])) != sorted(raws[eml2].get(rel, [])):
        problems.append('%s: message bytes differ' % rel)
    heads = sorted(s[0] for s in f1.get(rel, []))
    for name, stage in (('mbox', fm), ('apple', fa)):
        other = sorted(stage.get(rel, []))
        if heads != other:
            extra = [h for h in heads if h not in other][:1]
            missing = [h for h in other if h not in heads][:1]
            problems.append('%s: %s headers differ: %r / %r' % (rel, name, extra, missing))
print('messages', sum(len(v) for v in f1.values()), 'folders', len(d1))
print('\n'.join(problems) if problems else 'OK')
)PY";

// Runs every message of one archive through four stores in turn and hands the four output folders
// to the Python check in kCheckScript, which compares folder trees, message counts and message
// contents.
class RoundTrip : public ::testing::Test {
protected:
    // GMime is initialised before each test, because the stores and conversions below are used
    // right after.
    void SetUp() override { InitGMime(); }

    // Opens a store that CopyStore writes into, passing true as OpenStore's second argument.
    // EXPECT_EQ does not stop the test, so the chain goes on even if opening fails, and the later
    // count checks show the damage.
    template <class Store>
    boost::shared_ptr<Store> Target(boost::shared_ptr<Store> store) {
        EXPECT_EQ(0, OpenStore(store, true));
        return store;
    }

    // Opens a store that CopyStore reads from, passing false as OpenStore's second argument. A
    // failure is reported but the store is still returned.
    template <class Store>
    boost::shared_ptr<Store> Source(boost::shared_ptr<Store> store) {
        EXPECT_EQ(0, OpenStore(store, false));
        return store;
    }

    // Runs the whole chain from one archive; returns what the check printed.
    std::string Run(const std::string& archive, int* archiveMessages) {
        // The archive is the only source not written by an earlier stage.
        boost::shared_ptr<OLMArchiveStore> olm = Source(boost::make_shared<OLMArchiveStore>(archive, L"", ":memory:"));
        // Each stage gets its own scratch folder. The check script takes these four paths as its
        // arguments in this order: eml1, mbox, apple, eml2.
        const std::string eml1 = scratch.Sub("eml1/Mails"), mbox = scratch.Sub("mbox/Mails"),
                          apple = scratch.Sub("apple/Mails"), eml2 = scratch.Sub("eml2/Mails");

        // The number of messages the archive gave becomes the reference count. Every later stage
        // must write exactly that many.
        CopyCounts fromArchive = CopyStore(olm, Target(boost::make_shared<EMLAssetStore>(eml1, L"", true, ":memory:")));
        EXPECT_EQ(0, fromArchive.failed);
        *archiveMessages = fromArchive.written;

        // eml1 is opened again as a new source instead of reusing the target instance, so the next
        // stage reads what actually reached the disk.
        CopyCounts toMbox = CopyStore(Source(boost::make_shared<EMLAssetStore>(eml1, L"", true, ":memory:")),
                                      Target(boost::make_shared<MBOXAssetStore>(mbox, L"", ":memory:", StoreTypeMBOX)));
        // The Apple Mail stage writes folder packages, each holding a file named mbox, and the
        // script reads it with package set to True.
        CopyCounts toApple =
            CopyStore(Source(boost::make_shared<MBOXAssetStore>(mbox, L"", ":memory:", StoreTypeMBOX)),
                      Target(boost::make_shared<MBOXAssetStore>(apple, L"", ":memory:", StoreTypeAppleMailArchive)));
        // The last stage closes the loop back to EML, so eml1 and eml2 can be compared message by
        // message and byte by byte.
        CopyCounts toEml =
            CopyStore(Source(boost::make_shared<MBOXAssetStore>(apple, L"", ":memory:", StoreTypeAppleMailArchive)),
                      Target(boost::make_shared<EMLAssetStore>(eml2, L"", true, ":memory:")));
        // For example, if the archive gave 6 messages, each of the three later copies must report
        // 6 written and 0 failed.
        for (const CopyCounts& counts : {toMbox, toApple, toEml}) {
            EXPECT_EQ(0, counts.failed);
            EXPECT_EQ(fromArchive.written, counts.written);
        }
        // mkstemp needs a writable char array and replaces the trailing six X characters in place.
        // The array then holds the real path used below.
        char scriptPath[] = "/tmp/velquist_roundtrip_XXXXXX";
        const int fd = mkstemp(scriptPath);
        // Only the unique name is needed. The descriptor is closed because WriteFile writes the
        // script by its path.
        close(fd);
        WriteFile(scriptPath, kCheckScript);
        std::string output;
        // 2>&1 sends Python tracebacks and DEFECTS lines into the captured output, so they show up
        // in the failure message of the test.
        const std::string command = std::string("/usr/bin/python3 ") + scriptPath + " " + eml1 + " " + mbox + " " +
                                    apple + " " + eml2 + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        std::size_t n;
        while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        if (pipe) pclose(pipe);
        // The temporary script is deleted once Python has finished with it.
        std::remove(scriptPath);
        return output;
    }

    // Builds an .olm archive with the project's generator script. An empty description selects the
    // generator's sample preset, and any other text is a JSON message list.
    std::string MakeArchive(const std::string& description) {
        const std::string json = scratch.Sub("archive.json"), archive = scratch.Sub("archive.olm");
        // The JSON file is written even when the description is empty, but in that case it is not
        // passed to the generator.
        WriteFile(json, description);
        // VELQUIST_SOURCE_DIR must expand to a string literal, because it is joined at compile
        // time with the literal that follows it.
        const std::string command = std::string("/usr/bin/python3 ") + VELQUIST_SOURCE_DIR "/tools/make_test_olm.py " +
                                    (description.empty() ? "--preset sample" : json) + " " + archive;
        // A zero status from std::system means the shell ran the generator and the generator
        // exited with 0.
        EXPECT_EQ(0, std::system(command.c_str()));
        return archive;
    }

    // Shared by MakeArchive and Run. Every stage folder, the JSON file and the archive are
    // sub-paths of this one folder.
    ScratchFolder scratch;
};

// Messages that stress every stage: nested folders, names that are no safe
// path, "From " lines in bodies, a stored source with Received-SPF, binary
// and text attachments, non-ASCII headers, HTML.
const char kStressArchive[] = R"JSON({
  "messages": [
    {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml",
     "subject": "From lines", "message_id": "f1@example.com", "sent": "2022-01-02T03:04:05",
     "from": {"name": "Zoë", "address": "zoe@example.com"}, "to": [{"address": "a@example.com"}],
     "plain": "From the top\n>From quoted\nFromage\n\nlast line\n"},
    {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00001.xml",
     "subject": "Anhänge", "message_id": "f2@example.com", "sent": "2022-01-03T00:00:00",
     "html": "<p>Grüße</p>", "has_html": "1E0",
     "attachments": [{"name": "bin.dat", "data_hex": "00ff0d0a0a0d46726f6d20", "content_type": "application/octet-stream"},
                     {"name": "text.txt", "data": "From inside an attachment\n", "content_type": "text/plain"}]},
    {"folder": "Local/com.microsoft.__Messages/Inbox/..", "file": "message_00000.xml",
     "subject": "dot dot", "message_id": "f3@example.com", "plain": "x"},
    {"folder": "Local/com.microsoft.__Messages/Inbox/ ..", "file": "message_00000.xml",
     "subject": "space dot dot", "message_id": "f4@example.com", "plain": "y"},
    {"folder": "Local/com.microsoft.__Messages/Deep/Er/Est", "file": "message_00000.xml",
     "subject": "deep", "message_id": "f5@example.com", "sent": "2022-02-02T02:02:02", "plain": "deep\n"},
    {"folder": "Local/com.microsoft.__Messages/Sources", "file": "message_00000.xml",
     "subject": "stored", "message_id": "f6@example.com",
     "source": "Received-SPF: pass\r\nReceived: from x by y; Tue, 01 Feb 2022 10:00:00 +0000\r\nFrom: s@example.com\r\nTo: t@example.com\r\nSubject: stored\r\nDate: Tue, 01 Feb 2022 10:00:00 +0000\r\nMessage-ID: <f6@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nFrom the stored source\r\nbye\r\n"}
  ]
})JSON";

}  // namespace

TEST_F(RoundTrip, GeneratorSampleArchive) {
    int messages = 0;
    // The script prints a summary line first, so a run with no problems shows "OK" right after a
    // newline.
    const std::string output = Run(MakeArchive(""), &messages);
    // The sample preset holds 4 messages, counted by the archive-to-EML copy.
    EXPECT_EQ(4, messages);
    EXPECT_NE(std::string::npos, output.find("\nOK")) << output;
}

// Runs the chain on the six messages of kStressArchive.
TEST_F(RoundTrip, GeneratorStressArchive) {
    int messages = 0;
    const std::string output = Run(MakeArchive(kStressArchive), &messages);
    // Two of the messages share the file name message_00000.xml in different folders, and both
    // must still be counted, giving 6.
    EXPECT_EQ(6, messages);
    EXPECT_NE(std::string::npos, output.find("\nOK")) << output;
}

TEST_F(RoundTrip, RealSampleArchive) {
    REQUIRE_SAMPLE_ARCHIVE();
    int messages = 0;
    const std::string output = Run(velquist_test::SampleArchivePath(), &messages);
    // The real sample archive must give 7 messages on its first copy.
    EXPECT_EQ(7, messages);
    EXPECT_NE(std::string::npos, output.find("\nOK")) << output;
}
