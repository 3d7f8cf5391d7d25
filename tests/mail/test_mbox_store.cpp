// Mbox mailboxes and Apple Mail mailbox archives, as sources and as targets.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "PythonCheck.h"
#include "mail/MBOXAssetStore.h"
#include "mail/MBOXMessage.h"
#include "mailstores_test_util.h"
#include "support/Sanitizers.h"
#include "support/SystemCallCount.h"

using namespace KorvaneMIMEEngineCommon;
using namespace velquist_test;

namespace {

// Each test gets GMime and UTC from SetUp, so separator dates are fixed, and works under its own
// scratch folder, whose Sub gives the paths it uses.
class MBOXStore : public ::testing::Test {
protected:
    void SetUp() override {
        InitGMime();
        UseUTC();
    }

    // Builds a store over path with an empty wide string, ":memory:" and the store type. OpenStore
    // must return 0; create is passed through, true where the test writes a target and false where
    // it reads a source.
    boost::shared_ptr<MBOXAssetStore> Open(const std::string& path, int type, bool create) {
        boost::shared_ptr<MBOXAssetStore> store = boost::make_shared<MBOXAssetStore>(path, L"", ":memory:", type);
        EXPECT_EQ(0, OpenStore(store, create));
        return store;
    }

    // The messages of one mailbox file, as the folder's iterator yields them.
    std::vector<std::string> Split(const std::string& text) {
        // A single mailbox file opens as a root with that mailbox as its one subfolder (see
        // OpensASingleMailboxFile). Each asset is read back as the bytes the MBOXEmailAsset
        // stores.
        WriteFile(scratch.Sub("split/box.mbox"), text);
        boost::shared_ptr<MBOXAssetStore> store = Open(scratch.Sub("split/box.mbox"), StoreTypeMBOX, false);
        boost::shared_ptr<IAssetFolder> box = store->GetRootFolder()->GetSubFolders().at(0);
        std::vector<std::string> messages;
        for (const boost::shared_ptr<IAsset>& asset : ReadAssets(box)) {
            const std::vector<unsigned char>& bytes = boost::dynamic_pointer_cast<MBOXEmailAsset>(asset)->GetBytes();
            messages.push_back(std::string(bytes.begin(), bytes.end()));
        }
        return messages;
    }

    // Adds with empty progress, logger and cancel objects and an empty string, returning the
    // result so tests can check its status.
    AddAssetResult Add(const boost::shared_ptr<IAssetFolderMutable>& folder, const boost::shared_ptr<IAsset>& asset) {
        return folder->AddAsset(asset, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ILogger>(),
                                boost::shared_ptr<ICancelable>(), std::string());
    }

    ScratchFolder scratch;
};

typedef std::vector<std::string> Messages;

}  // namespace

// The "From " separator line itself is dropped. A message ends at the blank line before the next
// separator, and that one blank line is dropped too. A last line without an end gets one, and CR
// LF becomes LF. Two separators in a row give no entry, and text before the first separator is
// kept as a message.
TEST_F(MBOXStore, SplitsAMailboxIntoMessages) {
    struct Case {
        const char* name;
        std::string mailbox;
        Messages expected;
    } cases[] = {
        {"two messages", "From a\nl1\nl2\n\nFrom b\nl3\n", {"l1\nl2\n", "l3\n"}},
        {"no line end at the end", "From a\nl1\n\nFrom b\nl3", {"l1\n", "l3\n"}},
        {"CR LF becomes LF", "From a\r\nSubject: x\r\n\r\nbody\r\n\r\n", {"Subject: x\n\nbody\n"}},
        {"two separators in a row are an empty entry",
         "From a\nm1\n\nFrom b\nFrom c\nm2\n\nFrom d\nm3\n",
         {"m1\n", "m2\n", "m3\n"}},
        {"separators only", "From a\nFrom b\n", {}},
        {"an unquoted From line splits", "From a\nx\nFrom here on\ny\n", {"x\n", "y\n"}},
        {"a quoted one does not", "From a\nx\n>From here on\nFromage\nFrom\n", {"x\n>From here on\nFromage\nFrom\n"}},
        {"a first line that is no separator is kept",
         "Subject: s\n\nbody\n\nFrom b\nm2\n",
         {"Subject: s\n\nbody\n", "m2\n"}},
        {"blank lines inside stay", "From a\nh\n\n\n\nb\n\n", {"h\n\n\n\nb\n"}},
        {"empty file", "", {}},
    };
    // Each case rewrites the same file and opens a fresh store over it.
    for (const Case& c : cases) EXPECT_EQ(c.expected, Split(c.mailbox)) << c.name;
}

// The separator date comes from the Date header, written in the "From - Tue Jan 02 10:00:00 2024"
// form. EML output turns each LF into CR LF and takes one '>' off escaped From lines. MBOX output
// is the separator, then the synthesized Received line (the first header is Received-SPF), then
// the stored bytes.
TEST_F(MBOXStore, MessageConversionsKeepTheBytes) {
    const std::string bytes =
        "Received-SPF: pass\nFrom: a@example.com\nSubject: s\nDate: Tue, 02 Jan 2024 10:00:00 +0000\n\n"
        "body\n>From quoted\n>>From twice\n";
    MBOXEmailAsset asset(std::vector<unsigned char>(bytes.begin(), bytes.end()));
    EXPECT_EQ("From - Tue Jan 02 10:00:00 2024", asset.GetSeparatorLine());
    std::string eml;
    ASSERT_TRUE(asset.ConvertToEML(boost::shared_ptr<KVDataStreamOut>(new KVStringData(&eml))));
    EXPECT_EQ(
        "Received-SPF: pass\r\nFrom: a@example.com\r\nSubject: s\r\nDate: Tue, 02 Jan 2024 10:00:00 +0000\r\n\r\n"
        "body\r\nFrom quoted\r\n>From twice\r\n",
        eml);
    std::ostringstream mbox;
    ASSERT_TRUE(asset.ConvertToMBOX(mbox));
    const std::string entry = mbox.str();
    EXPECT_EQ(0u, entry.find("From - Tue Jan 02 10:00:00 2024\nReceived: (Synthesized"));
    // The stored bytes appear unchanged between a line end and the closing blank line, so lines
    // already quoted are not quoted again.
    EXPECT_NE(std::string::npos, entry.find("\n" + bytes + "\n"));

    // Bytes stored with CR LF come out with one CR LF per line.
    const std::string crlf = "Subject: c\r\n\r\nline\r\n";
    // Bytes already stored with CR LF convert to EML without a doubled CR.
    MBOXEmailAsset crlfAsset(std::vector<unsigned char>(crlf.begin(), crlf.end()));
    eml.clear();
    ASSERT_TRUE(crlfAsset.ConvertToEML(boost::shared_ptr<KVDataStreamOut>(new KVStringData(&eml))));
    EXPECT_EQ(crlf, eml);

    // A stream that takes nothing is a failure, not a message written.
    EXPECT_FALSE(asset.ConvertToEML(boost::make_shared<FailingOut>()));
    std::ostringstream broken;
    // The stream is put into a failed state before the call, and ConvertToMBOX must report that as
    // false.
    broken.setstate(std::ios::badbit);
    EXPECT_FALSE(asset.ConvertToMBOX(broken));

    // Text that is no message is still an item, without date or names.
    const std::string junk = "\x01\x02 not a message";
    MBOXEmailAsset junkAsset(std::vector<unsigned char>(junk.begin(), junk.end()));
    EXPECT_EQ(0u, junkAsset.GetSeparatorLine().find("From - "));
}

// A plain store writes mailbox A as the file "A.mbox" and A's children under a directory "A". An
// Apple Mail archive writes each mailbox as a directory "A.mbox" holding a file named "mbox".
// Creating A twice returns the same folder, and a child keeps the folder type it was created with.
TEST_F(MBOXStore, TargetLayoutOfPlainAndPackageMailboxes) {
    struct Case {
        int type;
        const char* inbox;
        const char* child;
    } cases[] = {
        {StoreTypeMBOX, "P/A.mbox", "P/A/B.mbox"},
        {StoreTypeAppleMailArchive, "P/A.mbox/mbox", "P/A/B.mbox/mbox"},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        boost::shared_ptr<MBOXAssetStore> store =
            boost::make_shared<MBOXAssetStore>(folder.Sub("P"), L"", ":memory:", c.type);
        ASSERT_EQ(0, OpenStore(store, true));
        boost::shared_ptr<IAssetFolderMutable> root = store->GetRootFolderMutable();
        EXPECT_EQ(FolderTypeStoreRoot, root->GetFolderType());
        boost::shared_ptr<IAssetFolderMutable> a = root->CreateAssetFolder(L"A", FolderTypeMail, "");
        ASSERT_TRUE(a);
        EXPECT_EQ(a, root->CreateAssetFolder(L"A", FolderTypeMail, ""));
        boost::shared_ptr<IAssetFolderMutable> b = a->CreateAssetFolder(L"B", FolderTypeGeneric, "");
        ASSERT_TRUE(b);
        EXPECT_EQ(FolderTypeGeneric, b->GetFolderType());
        // Both mailboxes exist at once, empty.
        EXPECT_EQ((std::vector<std::string>{c.inbox, c.child}), ListFiles(folder.Path())) << c.type;

        // Contacts are not mail.
        EXPECT_EQ(AddAssetStatusNotSupported, Add(a, boost::make_shared<StandInContact>()).status);
    }
    // These stores are built without being opened and with an empty third argument. Per type they
    // give their display names, and a plain MBOX store answers false for FolderTypeMail from
    // IsFolderTypeSupported.
    EXPECT_EQ(L"Apple Mail Mailbox Archive",
              MBOXAssetStore(scratch.Path(), L"", "", StoreTypeAppleMailArchive).GetDisplayName());
    EXPECT_EQ(L"MBOX Store", MBOXAssetStore(scratch.Path(), L"", "", StoreTypeMBOX).GetDisplayName());
    EXPECT_FALSE(MBOXAssetStore(scratch.Path(), L"", "", StoreTypeMBOX).IsFolderTypeSupported(FolderTypeMail));
}

// An existing mailbox is opened as a target. Its old entry stays first and new entries go after
// it, each as a "From - " separator (the epoch date here, for these messages), the message, then a
// blank line.
TEST_F(MBOXStore, AppendsWholeEntriesOnlyAndKeepsWhatWasThere) {
    WriteFile(scratch.Sub("P/Inbox.mbox"), "From old\nSubject: old\n\nold body\n\n");
    boost::shared_ptr<MBOXAssetStore> store = Open(scratch.Sub("P"), StoreTypeMBOX, true);
    boost::shared_ptr<IAssetFolderMutable> inbox = store->GetRootFolderMutable()->GetSubFolderMutableByName(L"Inbox");
    ASSERT_TRUE(inbox);
    // Adds are bracketed by BeginAddAssets and EndAddAssets, and the file is read only after
    // EndAddAssets.
    ASSERT_TRUE(inbox->BeginAddAssets(boost::shared_ptr<IAssetFolder>(), boost::shared_ptr<IProgressPresenter>(),
                                      boost::shared_ptr<ILogger>()));
    EXPECT_EQ(AddAssetStatusWritten,
              Add(inbox, boost::make_shared<StandInMail>("Subject: one\n\nfirst\n", false)).status);
    // A conversion that fails half-way leaves no separator and no half message.
    EXPECT_EQ(AddAssetStatusNotSupported,
              Add(inbox, boost::make_shared<StandInMail>("Subject: two\n\nsecond\n", true)).status);
    EXPECT_EQ(AddAssetStatusWritten,
              Add(inbox, boost::make_shared<StandInMail>("Subject: three\n\nthird\n", false)).status);
    inbox->EndAddAssets(boost::shared_ptr<IAssetFolder>(), boost::shared_ptr<IProgressPresenter>(),
                        boost::shared_ptr<ILogger>());
    EXPECT_EQ(
        "From old\nSubject: old\n\nold body\n\n"
        "From - Thu Jan 01 00:00:00 1970\nSubject: one\n\nfirst\n\n"
        "From - Thu Jan 01 00:00:00 1970\nSubject: three\n\nthird\n\n",
        ReadFile(scratch.Sub("P/Inbox.mbox")));
}

// Files ending ".mbox" and ".mbox" directories become mailboxes, and a plain directory of the same
// base name ("Inbox") holds that mailbox's children. "notes.txt", the hidden file and a ".mbox"
// file whose text does not start with "From " are left out, while an empty ".mbox" file is kept.
// Paths are sorted before comparing because the scan order is not checked.
TEST_F(MBOXStore, ScansADirectoryOfMailboxesAndPackages) {
    WriteFile(scratch.Sub("S/Inbox.mbox/mbox"), "From a\nSubject: in\n\nx\n");
    WriteFile(scratch.Sub("S/Inbox/Work.mbox"), "From a\nSubject: work\n\ny\n");
    WriteFile(scratch.Sub("S/notes.txt"), "From a\n");
    WriteFile(scratch.Sub("S/.hidden.mbox"), "From a\n");
    WriteFile(scratch.Sub("S/Empty.mbox"), "");
    WriteFile(scratch.Sub("S/NotMail.mbox"), "Hello\n");
    WriteFile(scratch.Sub("S/Archive/Old.mbox"), "From a\nSubject: old\n\nz\n");
    // A link from S/Archive back to S: the scan must not follow it, so no path repeats and the
    // walk ends.
    ASSERT_EQ(0, symlink("..", scratch.Sub("S/Archive/loop").c_str()));

    boost::shared_ptr<MBOXAssetStore> store = Open(scratch.Sub("S"), StoreTypeMBOX, false);
    std::vector<std::pair<std::wstring, boost::shared_ptr<IAssetFolder>>> folders;
    CollectFolders(store->GetRootFolder(), L"", folders);
    std::vector<std::wstring> paths;
    for (const auto& entry : folders) paths.push_back(entry.first);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::wstring>{L"", L"/Archive", L"/Archive/Old", L"/Empty", L"/Inbox", L"/Inbox/Work"}),
              paths);
    for (const auto& entry : folders) {
        if (entry.first == L"/Inbox") {
            EXPECT_EQ(1u, ReadAssets(entry.second).size());
        }
        if (entry.first == L"/Inbox/Work") {
            EXPECT_EQ(1u, ReadAssets(entry.second).size());
        }
        if (entry.first == L"/Empty") {
            // An empty mailbox counts zero messages.
            EXPECT_EQ(0, entry.second->GetAssetCount());
        }
        // A directory without a mailbox of its name is a folder whose mailbox
        // does not exist.
        if (entry.first == L"/Archive") {
            // -1 marks a folder with no mailbox file of its own.
            EXPECT_EQ(-1, entry.second->GetAssetCount());
        }
    }
}

// The root is named after the file and has that one mailbox as its only subfolder. The iterator's
// GetItemCount gives the file's size in bytes, not the two messages.
TEST_F(MBOXStore, OpensASingleMailboxFile) {
    WriteFile(scratch.Sub("dir/Saved.mbox"), "From a\nSubject: 1\n\n1\n\nFrom b\nSubject: 2\n\n2\n");
    boost::shared_ptr<MBOXAssetStore> store = Open(scratch.Sub("dir/Saved.mbox"), StoreTypeMBOX, false);
    boost::shared_ptr<IAssetFolder> root = store->GetRootFolder();
    EXPECT_EQ(L"Saved.mbox", root->GetDisplayName(true));
    ASSERT_EQ(1u, root->GetSubFolderCount());
    boost::shared_ptr<IAssetFolder> box = root->GetSubFolders()[0];
    EXPECT_EQ(2u, ReadAssets(box).size());
    int64_t count = 0;
    box->CreateAssetIterator(0, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                             boost::shared_ptr<ILogger>())
        ->GetItemCount(count);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(scratch.Sub("dir/Saved.mbox"))), count);
}

// Each name is used for a top folder and for a folder inside it, and a message is written into the
// inner one. The names are "..", " ..", "a/b", an empty name, a control character, "../../x" and a
// 400-character name. Every path created anywhere in the scratch folder must then lie inside root.
TEST_F(MBOXStore, HostileFolderNamesStayInsideTheStore) {
    for (int type : {StoreTypeMBOX, StoreTypeAppleMailArchive}) {
        ScratchFolder folder;
        const std::string root = folder.Sub("Out/Mails");
        boost::shared_ptr<MBOXAssetStore> store = boost::make_shared<MBOXAssetStore>(root, L"", ":memory:", type);
        ASSERT_EQ(0, OpenStore(store, true));
        boost::shared_ptr<IAssetFolderMutable> top = store->GetRootFolderMutable();
        for (const std::wstring& name :
             {std::wstring(L".."), std::wstring(L" .."), std::wstring(L"a/b"), std::wstring(), std::wstring(L"\x01"),
              std::wstring(L"../../x"), std::wstring(400, L'n')}) {
            boost::shared_ptr<IAssetFolderMutable> box = top->CreateAssetFolder(name, FolderTypeMail, "");
            ASSERT_TRUE(box);
            boost::shared_ptr<IAssetFolderMutable> inner = box->CreateAssetFolder(name, FolderTypeMail, "");
            ASSERT_TRUE(inner);
            EXPECT_EQ(AddAssetStatusWritten,
                      Add(inner, boost::make_shared<StandInMail>("Subject: x\n\nx\n", false)).status);
        }
        for (fs::recursive_directory_iterator it(folder.Path()), end; it != end; ++it) {
            const std::string relative = fs::relative(it->path(), root).string();
            // "Out" is root's parent, so it is the one entry whose relative path rightly starts
            // with "..".
            if (it->path() != fs::path(folder.Sub("Out"))) {
                EXPECT_NE(0u, relative.find("..")) << relative;
            }
        }
    }
}

// Python's mailbox.mbox reads the written file and must find all three messages, in order, by
// Subject. The ">From" lines in the bodies must not start new messages.
TEST_F(MBOXStore, PythonMailboxReadsEveryWrittenMessage) {
    boost::shared_ptr<MBOXAssetStore> store = Open(scratch.Sub("P"), StoreTypeMBOX, true);
    boost::shared_ptr<IAssetFolderMutable> box = store->GetRootFolderMutable()->CreateAssetFolder(L"Box", 4, "");
    const char* bodies[] = {"Subject: 1\n\n>From here\n", "Subject: 2\n\n\n\n", "Subject: 3\n\nx\n>From y\n"};
    for (const char* body : bodies) {
        MBOXEmailAsset asset(std::vector<unsigned char>(body, body + std::strlen(body)));
        boost::shared_ptr<IAsset> shared(new MBOXEmailAsset(asset));
        EXPECT_EQ(AddAssetStatusWritten, Add(box, shared).status);
    }
    box->EndAddAssets(boost::shared_ptr<IAssetFolder>(), boost::shared_ptr<IProgressPresenter>(),
                      boost::shared_ptr<ILogger>());
    // The script takes the mailbox path from its argument or, without one, from the path built
    // into its text; standard input is empty.
    const std::string out = RunPythonCheck(
        "import mailbox, sys\n"
        "box = mailbox.mbox(sys.argv[1] if len(sys.argv) > 1 else '" +
            scratch.Sub("P/Box.mbox") +
            "')\n"
            "print(len(box), '|'.join(m['Subject'] for m in box))\n",
        "");
    EXPECT_EQ("3 1|2|3\n", out);
}

TEST_F(MBOXStore, AFailedWriteIsReportedAndCutBack) {
    boost::shared_ptr<MBOXAssetStore> store = Open(scratch.Sub("P"), StoreTypeMBOX, true);
    boost::shared_ptr<IAssetFolderMutable> box = store->GetRootFolderMutable()->CreateAssetFolder(L"Box", 4, "");
    ASSERT_TRUE(box);
    EXPECT_EQ(AddAssetStatusWritten, Add(box, boost::make_shared<StandInMail>("Subject: small\n\nok\n", false)).status);
    const std::string before = ReadFile(scratch.Sub("P/Box.mbox"));

    // The file system refuses to let the mailbox grow past what it holds.
    struct rlimit saved;
    // Keeps the current file-size limit so it can be put back after the one Add it is meant to
    // constrain.
    getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of ending the
    // process.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // Ten bytes above the current size cannot hold the 5,000-character message, so the write fails
    // partway.
    limit.rlim_cur = before.size() + 10;
    setrlimit(RLIMIT_FSIZE, &limit);
    AddAssetResult result =
        Add(box, boost::make_shared<StandInMail>("Subject: big\n\n" + std::string(5000, 'x') + "\n", false));
    // The limit and the signal handler are restored before any check, so later reads and the next
    // Add run without them.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_NE(AddAssetStatusWritten, result.status);
    // The partly written entry is cut back: the file equals its contents from before the failed
    // Add.
    EXPECT_EQ(before, ReadFile(scratch.Sub("P/Box.mbox")));
    // The mailbox takes the next message again.
    EXPECT_EQ(AddAssetStatusWritten, Add(box, boost::make_shared<StandInMail>("Subject: after\n\nok\n", false)).status);
    EXPECT_NE(std::string::npos, ReadFile(scratch.Sub("P/Box.mbox")).find("Subject: after"));
}

// The message writer hands over an entry in many pieces, flushing after
// each; the mailbox still receives it in a few large writes.
TEST_F(MBOXStore, AnEntryReachesTheMailboxInFewWrites) {
    // Skipped under sanitizers, because their own writes would inflate the process's count of
    // write calls.
    if (velquist_test::kUnderSanitizers)
        GTEST_SKIP() << "the sanitizers' runtime writes to a pipe of its own to check memory, and the process's "
                        "count of writes takes those in";
    // Writes a 49-byte separator and header, then 2,000 lines of 76 bytes and 500 lines of 4,001
    // bytes, flushing after each, then one closing LF.
    class PieceByPieceMail : public StandInMail {
    public:
        PieceByPieceMail() : StandInMail("", false) {}
        bool ConvertToMBOX(std::ostream& out) override {
            out << "From - Thu Jan 01 00:00:00 1970\nSubject: pieces\n\n";
            const std::string line(75, 'x');
            for (int i = 0; i < 2000; ++i) out << line << "\n" << std::flush;
            const std::string block(4000, 'y');
            for (int i = 0; i < 500; ++i) out << block << "\n" << std::flush;
            out << "\n";
            return static_cast<bool>(out);
        }
    };
    boost::shared_ptr<MBOXAssetStore> store = Open(scratch.Sub("P"), StoreTypeMBOX, true);
    boost::shared_ptr<IAssetFolderMutable> box = store->GetRootFolderMutable()->CreateAssetFolder(L"Box", 4, "");
    ASSERT_TRUE(box);
    // WriteCallCount counts the process's write calls, so the difference covers only this Add.
    const std::uint64_t before = velquist_test::WriteCallCount();
    EXPECT_EQ(AddAssetStatusWritten, Add(box, boost::make_shared<PieceByPieceMail>()).status);
    const std::uint64_t writes = velquist_test::WriteCallCount() - before;
    // 2.2 MB: three writes of the mailbox's buffer; piece by piece it took
    // more than 2,500.
    EXPECT_LE(writes, 8u);
    const std::string text = ReadFile(scratch.Sub("P/Box.mbox"));
    // The file holds exactly what the mail wrote, 2,152,550 bytes; the store adds nothing around
    // the entry.
    EXPECT_EQ(49u + 2000u * 76 + 500u * 4001 + 1, text.size());
}

// A store whose root would lie under a regular file cannot be made, and OpenStore returns 2.
TEST_F(MBOXStore, MailboxesThatCannotBeMadeAreFailures) {
    WriteFile(scratch.Sub("file"), "x");
    boost::shared_ptr<MBOXAssetStore> blocked =
        boost::make_shared<MBOXAssetStore>(scratch.Sub("file/Mails"), L"", "", StoreTypeMBOX);
    EXPECT_EQ(2, OpenStore(blocked, true));

    boost::shared_ptr<MBOXAssetStore> store = Open(scratch.Sub("P"), StoreTypeMBOX, true);
    // A directory named "Inbox.mbox" and a link "Linked.mbox" to /dev/null occupy the mailbox
    // names. CreateAssetFolder must return null for both, and the root must list neither.
    fs::create_directories(scratch.Sub("P/Inbox.mbox"));
    ASSERT_EQ(0, symlink("/dev/null", scratch.Sub("P/Linked.mbox").c_str()));
    EXPECT_FALSE(store->GetRootFolderMutable()->CreateAssetFolder(L"Inbox", FolderTypeMail, ""));
    EXPECT_FALSE(store->GetRootFolderMutable()->CreateAssetFolder(L"Linked", FolderTypeMail, ""));
    EXPECT_EQ(0u, store->GetRootFolderMutable()->GetSubFolderCount());
}

// With four mailboxes and cancellation after two, OpenStore returns 1 and the store is not open,
// though its root still holds the two mailboxes scanned before the cancel.
TEST_F(MBOXStore, CancelLeavesTheStoreClosed) {
    for (int i = 0; i < 4; ++i) WriteFile(scratch.Sub("S/box" + std::to_string(i) + ".mbox"), "From a\n\nx\n");
    boost::shared_ptr<MBOXAssetStore> store = boost::make_shared<MBOXAssetStore>(scratch.Sub("S"), L"", "", 6);
    EXPECT_EQ(1, OpenStore(store, false, boost::make_shared<CancelAfter>(2)));
    EXPECT_FALSE(store->IsOpen());
    ASSERT_TRUE(store->GetRootFolderMutable());
    EXPECT_EQ(2u, store->GetRootFolderMutable()->GetSubFolderCount());
    // With CancelAfter(4) the open also returns 1, and this store keeps no root at all.
    boost::shared_ptr<MBOXAssetStore> late = boost::make_shared<MBOXAssetStore>(scratch.Sub("S"), L"", "", 6);
    EXPECT_EQ(1, OpenStore(late, false, boost::make_shared<CancelAfter>(4)));
    EXPECT_FALSE(late->IsOpen());
    EXPECT_FALSE(late->GetRootFolderMutable());
}
