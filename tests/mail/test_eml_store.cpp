// The EML store as a source (directory tree of .eml files) and as a target.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "mail/EMLAssetStore.h"
#include "mail/EMLMessage.h"
#include "mail/MBOXMessage.h"
#include "mailstores_test_util.h"

using namespace KorvaneMIMEEngineCommon;
using namespace velquist_test;

namespace {

// A CRLF message with a Message-ID and a body line starting with From, which the mbox entry has to
// escape.
const char kMessage[] =
    "From: Ann <ann@example.com>\r\n"
    "To: bob@example.com\r\n"
    "Subject: Hello there\r\n"
    "Date: Tue, 02 Jan 2024 10:00:00 +0000\r\n"
    "Message-ID: <m1@example.com>\r\n"
    "\r\n"
    "Body line\r\n"
    "From the start of a line\r\n";

// Each test gets GMime set up, dates in UTC, and its own scratch folder, removed when the fixture
// is destroyed.
class EMLStore : public ::testing::Test {
protected:
    void SetUp() override {
        InitGMime();
        UseUTC();
    }

    boost::shared_ptr<EMLAssetStore> Open(const std::string& path, bool keepEmpty, bool create) {
        // A failed open is only recorded as a test failure. The store is returned either way, so
        // the test goes on.
        boost::shared_ptr<EMLAssetStore> store = boost::make_shared<EMLAssetStore>(path, L"", keepEmpty, ":memory:");
        EXPECT_EQ(0, OpenStore(store, create));
        return store;
    }

    boost::shared_ptr<IAssetFolderMutable> Child(const boost::shared_ptr<IAssetFolderMutable>& folder,
                                                 const std::wstring& name) {
        // Gives a null pointer when the folder has no subfolder of that name, which the tests
        // check with ASSERT_TRUE and EXPECT_FALSE.
        return folder->GetSubFolderMutableByName(name);
    }

    AddAssetResult Add(const boost::shared_ptr<IAssetFolderMutable>& folder, const boost::shared_ptr<IAsset>& asset) {
        // Adds with no progress, logger or cancel object, and an empty string as the last
        // argument.
        return folder->AddAsset(asset, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ILogger>(),
                                boost::shared_ptr<ICancelable>(), std::string());
    }

    ScratchFolder scratch;
};

}  // namespace

TEST_F(EMLStore, CountsAndYieldsTheMessageFilesOfAFolder) {
    // Only a.eml and B.EML are messages the store should yield: the extension matches in any case.
    // The file starting with ._, the dot file, the text file and the directory named like a
    // message are all passed over.
    WriteFile(scratch.Sub("Mail/a.eml"), kMessage);
    WriteFile(scratch.Sub("Mail/B.EML"), kMessage);
    WriteFile(scratch.Sub("Mail/._c.eml"), "apple double");
    WriteFile(scratch.Sub("Mail/.d.eml"), kMessage);
    WriteFile(scratch.Sub("Mail/notes.txt"), "not mail");
    fs::create_directories(scratch.Sub("Mail/dir.eml"));
    // Six links whose target does not exist, each to be skipped without ending the scan.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(0, symlink("missing.eml", scratch.Sub("Mail/dangling" + std::to_string(i) + ".eml").c_str()));

    boost::shared_ptr<EMLAssetStore> store = Open(scratch.Sub("Mail"), false, false);
    EXPECT_EQ(StoreTypeEML, store->GetStoreType());
    EXPECT_EQ(L"EML Store", store->GetDisplayName());
    // Messages at the top sit in a folder named after the directory, under a
    // nameless root.
    boost::shared_ptr<IAssetFolderMutable> root = store->GetRootFolderMutable();
    // The root has exactly one subfolder, named Mail after the opened directory.
    ASSERT_EQ(1u, root->GetSubFolderCount());
    boost::shared_ptr<IAssetFolderMutable> mail = Child(root, L"Mail");
    ASSERT_TRUE(mail);
    EXPECT_EQ(FolderTypeMail, mail->GetFolderType());

    // The count follows the iterator's rule, so it promises no more than the
    // iterator gives: a.eml and B.EML only.
    EXPECT_EQ(2, mail->GetAssetCount());
    // The iterator passes over hidden names, directories and dangling links
    // (some of which come before the messages) and still yields every message.
    std::vector<boost::shared_ptr<IAsset>> assets = ReadAssets(mail);
    ASSERT_EQ(2u, assets.size());
    for (const boost::shared_ptr<IAsset>& asset : assets) {
        ASSERT_TRUE(asset);
        EXPECT_EQ(AssetKindEmail, asset->GetAssetKind());
        EXPECT_EQ(L"Hello there", asset->GetName());
        // The summary lists From, Date and Subject, each as "Name : value", joined by CRLF. The
        // item key is the Message-ID without its angle brackets.
        EXPECT_EQ(L"From : Ann <ann@example.com>\r\nDate : Tue, 02 Jan 2024 10:00:00 +0000\r\nSubject : Hello there",
                  asset->GetSummary());
        EXPECT_EQ("m1@example.com", boost::dynamic_pointer_cast<IEmailAsset>(asset)->GetItemKey());
    }
    // Asking for an iterator with 1 in place of 0 gives a null pointer.
    EXPECT_FALSE(mail->CreateAssetIterator(1, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                                           boost::shared_ptr<ILogger>()));
}

TEST_F(EMLStore, EmptyFoldersAreKeptOnlyWhenAsked) {
    fs::create_directories(scratch.Sub("Store/Empty"));
    WriteFile(scratch.Sub("Store/Outer/Inner/m.eml"), kMessage);
    // The same tree is opened twice. Empty is listed only when keepEmpty is true. Outer holds no
    // message itself but stays in both runs, because Inner below it holds one.
    for (bool keep : {true, false}) {
        boost::shared_ptr<EMLAssetStore> store = Open(scratch.Path() + "/Store", keep, false);
        boost::shared_ptr<IAssetFolderMutable> root = store->GetRootFolderMutable();
        EXPECT_EQ(keep, static_cast<bool>(Child(root, L"Empty"))) << keep;
        boost::shared_ptr<IAssetFolderMutable> outer = Child(root, L"Outer");
        ASSERT_TRUE(outer) << keep;
        ASSERT_TRUE(Child(outer, L"Inner"));
        EXPECT_EQ(1, Child(outer, L"Inner")->GetAssetCount());
    }
}

TEST_F(EMLStore, LinksIntoACycleAreSkippedNotFollowed) {
    WriteFile(scratch.Sub("Store/A/m.eml"), kMessage);
    // The link up points at A's parent and self at A itself. A ends with no subfolders and just
    // its one message.
    ASSERT_EQ(0, symlink("..", scratch.Sub("Store/A/up").c_str()));
    ASSERT_EQ(0, symlink(".", scratch.Sub("Store/A/self").c_str()));
    boost::shared_ptr<EMLAssetStore> store = Open(scratch.Sub("Store"), true, false);
    boost::shared_ptr<IAssetFolderMutable> a = Child(store->GetRootFolderMutable(), L"A");
    ASSERT_TRUE(a);
    EXPECT_EQ(0u, a->GetSubFolderCount());
    EXPECT_EQ(1u, ReadAssets(a).size());
}

TEST_F(EMLStore, WritesEveryMessageToANewFileAndNeverOverAnExistingOne) {
    // Passing create as true makes the missing Out/Mails directories.
    boost::shared_ptr<EMLAssetStore> store = Open(scratch.Sub("Out/Mails"), true, true);
    ASSERT_TRUE(fs::is_directory(scratch.Sub("Out/Mails")));
    boost::shared_ptr<IAssetFolderMutable> root = store->GetDefaultFolderMutable(AssetKindEmail, true);
    ASSERT_TRUE(root);
    boost::shared_ptr<IAssetFolderMutable> inbox = root->CreateAssetFolder(L"Inbox", FolderTypeMail, "");
    ASSERT_TRUE(inbox);
    // Creating a folder that already exists returns the same folder object.
    EXPECT_EQ(inbox, root->CreateAssetFolder(L"Inbox", FolderTypeMail, ""));

    const std::string dir = scratch.Sub("Out/Mails/Inbox");
    // Hi_1.eml is taken before any write, so the second message has to pass it by.
    WriteFile(dir + "/Hi_1.eml", "already here");
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        AddAssetResult result = Add(inbox, boost::make_shared<StandInMail>("message " + std::to_string(i), false));
        ASSERT_EQ(AddAssetStatusWritten, result.status);
        // File names are the item's name (Hi here), an underscore and a number.
        names.push_back(fs::path(result.outputName).filename().string());
    }
    // A new folder numbers from 0; the file that was there is passed by.
    EXPECT_EQ((std::vector<std::string>{"Hi_0.eml", "Hi_2.eml", "Hi_3.eml"}), names);
    EXPECT_EQ("already here", ReadFile(dir + "/Hi_1.eml"));
    EXPECT_EQ("message 0", ReadFile(dir + "/Hi_0.eml"));

    // A failed write leaves no half message behind and counts as an error.
    AddAssetResult failed = Add(inbox, boost::make_shared<StandInMail>("broken message", true));
    EXPECT_EQ(AddAssetStatusError, failed.status);
    EXPECT_EQ((std::vector<std::string>{"Hi_0.eml", "Hi_1.eml", "Hi_2.eml", "Hi_3.eml"}), ListFiles(dir));

    // Anything but mail is not supported, and nothing is written or counted.
    const int64_t before = inbox->GetAssetCount();
    EXPECT_EQ(AddAssetStatusNotSupported, Add(inbox, boost::make_shared<StandInContact>()).status);
    EXPECT_EQ(before, inbox->GetAssetCount());
    EXPECT_FALSE(store->GetDefaultFolderMutable(AssetKindContact, true));
    EXPECT_FALSE(store->IsFolderTypeSupported(FolderTypeContacts));
    EXPECT_TRUE(store->IsFolderTypeSupported(FolderTypeMail));
}

TEST_F(EMLStore, NumbersContinueAfterTheMessagesAFolderHeld) {
    WriteFile(scratch.Sub("Mails/Inbox/x.eml"), kMessage);
    WriteFile(scratch.Sub("Mails/Inbox/y.eml"), kMessage);
    // Inbox already holds two messages when the store is opened, and the new files are numbered 3
    // to 5.
    boost::shared_ptr<EMLAssetStore> store = Open(scratch.Sub("Mails"), true, true);
    boost::shared_ptr<IAssetFolderMutable> inbox = Child(store->GetRootFolderMutable(), L"Inbox");
    ASSERT_TRUE(inbox);
    for (int i = 3; i <= 5; ++i) {
        AddAssetResult result = Add(inbox, boost::make_shared<StandInMail>("m", false));
        EXPECT_EQ("Hi_" + std::to_string(i) + ".eml", fs::path(result.outputName).filename().string());
    }
}

TEST_F(EMLStore, HostileFolderAndItemNamesStayInsideTheStore) {
    const std::string root = scratch.Sub("Out/Mails");
    boost::shared_ptr<EMLAssetStore> store = Open(root, true, true);
    boost::shared_ptr<IAssetFolderMutable> top = store->GetRootFolderMutable();
    // The names cover parent references, separators, an empty name, control characters, non-ASCII
    // text, a 300-character name, and backslash, colon, star and question mark.
    const std::wstring names[] = {L"..",           L" ..",
                                  L"a/b",          L"",
                                  L"\x01\x02",     L"../../escape",
                                  L"/etc",         L".",
                                  L"\x4E2D\x6587", std::wstring(300, L'x'),
                                  L"a\\b:c*?"};
    for (const std::wstring& name : names) {
        boost::shared_ptr<IAssetFolderMutable> folder = top->CreateAssetFolder(name, FolderTypeMail, "");
        ASSERT_TRUE(folder);
        // One level below the root, whatever the name.
        EXPECT_EQ(fs::path(root), fs::path(folder->GetStoragePath()).parent_path());
        boost::shared_ptr<IAssetFolderMutable> nested = folder->CreateAssetFolder(name, FolderTypeMail, "");
        ASSERT_TRUE(nested);
        EXPECT_EQ(fs::path(folder->GetStoragePath()), fs::path(nested->GetStoragePath()).parent_path());
        // The message also takes the name, so item names are put into file names too.
        EXPECT_EQ(AddAssetStatusWritten, Add(nested, boost::make_shared<StandInMail>("m", false, name)).status);
    }
    // Everything that was made lies below the store's directory.
    std::vector<std::string> outside;
    // Every path below the scratch folder is made relative to the store root. One starting with ..
    // lies outside it, except Out, the root's own parent.
    for (fs::recursive_directory_iterator it(scratch.Path()), end; it != end; ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (relative.compare(0, 2, "..") == 0 && it->path() != fs::path(scratch.Sub("Out")))
            outside.push_back(relative);
    }
    // outside.front() is only evaluated when the expectation fails, that is, when the vector is
    // not empty.
    EXPECT_TRUE(outside.empty()) << outside.front();
    // Names that come out alike share a folder; every message has its file.
    EXPECT_EQ(11u, ListFiles(root).size());
}

TEST_F(EMLStore, TopMessagesWrittenIntoANamelessRootGoToTheStoreDirectory) {
    WriteFile(scratch.Sub("Mails/old.eml"), kMessage);
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // Running from the scratch folder, a relative path resolved against the working directory
    // would land there rather than in Mails.
    ASSERT_EQ(0, chdir(scratch.Path().c_str()));
    boost::shared_ptr<EMLAssetStore> store = Open(scratch.Sub("Mails"), true, true);
    boost::shared_ptr<IAssetFolderMutable> root = store->GetDefaultFolderMutable(AssetKindEmail, true);
    // The default mail folder here is the nameless root, whose storage path is empty.
    ASSERT_EQ("", root->GetStoragePath());
    AddAssetResult result = Add(root, boost::make_shared<StandInMail>("m", false));
    boost::shared_ptr<IAssetFolderMutable> child = root->CreateAssetFolder(L"Sub", FolderTypeMail, "");
    // The working directory is restored before the checks, so later tests run from where they
    // started.
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_EQ(AddAssetStatusWritten, result.status);
    // The message is still written into the store directory, and a child of the root is made
    // directly below that directory.
    EXPECT_EQ(fs::path(scratch.Sub("Mails")), fs::path(result.outputName).parent_path());
    ASSERT_TRUE(child);
    EXPECT_EQ(fs::path(scratch.Sub("Mails/Sub")), fs::path(child->GetStoragePath()));
}

TEST_F(EMLStore, MessageConversions) {
    WriteFile(scratch.Sub("m.eml"), kMessage);
    EMLEmailAsset asset(scratch.Sub("m.eml"));
    std::string eml;
    EXPECT_TRUE(asset.ConvertToEML(boost::shared_ptr<KVDataStreamOut>(new KVStringData(&eml))));
    // The EML conversion returns the file's bytes unchanged.
    EXPECT_EQ(kMessage, eml);
    std::ostringstream mbox;
    EXPECT_TRUE(asset.ConvertToMBOX(mbox));
    // The mbox entry starts with a From line built from the Date header in UTC. It turns CRLF into
    // LF, escapes the body's From line as >From, and ends with an empty line.
    EXPECT_EQ(
        "From - Tue Jan 02 10:00:00 2024\n"
        "From: Ann <ann@example.com>\nTo: bob@example.com\nSubject: Hello there\n"
        "Date: Tue, 02 Jan 2024 10:00:00 +0000\nMessage-ID: <m1@example.com>\n\n"
        "Body line\n>From the start of a line\n\n",
        mbox.str());
}

TEST_F(EMLStore, MessageWithoutDateOrUnreadable) {
    WriteFile(scratch.Sub("nodate.eml"), "Subject: no date\r\n\r\nbody\r\n");
    EMLEmailAsset asset(scratch.Sub("nodate.eml"));
    // Without a Date header the summary shows the epoch date, but the mbox From line does not use
    // it.
    EXPECT_NE(std::wstring::npos, asset.GetSummary().find(L"Date : Thu, 01 Jan 1970 00:00:00"));
    std::ostringstream mbox;
    ASSERT_TRUE(asset.ConvertToMBOX(mbox));
    EXPECT_EQ(std::string::npos, mbox.str().find("1970"));

    // A file that cannot be read is yielded, but converting it fails instead
    // of writing an empty message.
    EXPECT_FALSE(asset.ConvertToEML(boost::make_shared<FailingOut>()));
    EMLEmailAsset missing(scratch.Sub("missing.eml"));
    std::string eml;
    // A missing file gives false from both conversions.
    EXPECT_FALSE(missing.ConvertToEML(boost::shared_ptr<KVDataStreamOut>(new KVStringData(&eml))));
    std::ostringstream entry;
    EXPECT_FALSE(missing.ConvertToMBOX(entry));
    // An empty file is an empty message.
    WriteFile(scratch.Sub("empty.eml"), "");
    EMLEmailAsset empty(scratch.Sub("empty.eml"));
    // An empty file converts to nothing and still reports success.
    EXPECT_TRUE(empty.ConvertToEML(boost::shared_ptr<KVDataStreamOut>(new KVStringData(&eml))));
    EXPECT_EQ("", eml);
}

TEST_F(EMLStore, CancelLeavesTheStoreClosed) {
    for (int i = 0; i < 4; ++i) fs::create_directories(scratch.Sub("S/d" + std::to_string(i)));
    // Seen during the scan: the tree built so far stays.
    boost::shared_ptr<EMLAssetStore> store = boost::make_shared<EMLAssetStore>(scratch.Sub("S"), L"", true, "");
    // CancelAfter(2) answers false twice and true on the third check (2 to 1, 1 to 0, then 0 to
    // -1, below zero). Open then returns 1 with two of the four folders in the tree.
    EXPECT_EQ(1, OpenStore(store, false, boost::make_shared<CancelAfter>(2)));
    EXPECT_FALSE(store->IsOpen());
    ASSERT_TRUE(store->GetRootFolderMutable());
    EXPECT_EQ(2u, store->GetRootFolderMutable()->GetSubFolderCount());
    // Seen only after loading: the root is cleared.
    boost::shared_ptr<EMLAssetStore> late = boost::make_shared<EMLAssetStore>(scratch.Sub("S"), L"", true, "");
    // CancelAfter(4) first answers true on the fifth check. Open still returns 1 and leaves no
    // root folder.
    EXPECT_EQ(1, OpenStore(late, false, boost::make_shared<CancelAfter>(4)));
    EXPECT_FALSE(late->IsOpen());
    EXPECT_FALSE(late->GetRootFolderMutable());
}

TEST_F(EMLStore, FoldersThatCannotBeMadeAreFailures) {
    WriteFile(scratch.Sub("file"), "x");
    boost::shared_ptr<EMLAssetStore> blocked =
        boost::make_shared<EMLAssetStore>(scratch.Sub("file/Mails"), L"", true, "");
    // A regular file sits where a parent directory must be made, and opening with create returns
    // 2.
    EXPECT_EQ(2, OpenStore(blocked, true));

    boost::shared_ptr<EMLAssetStore> store = Open(scratch.Sub("Mails"), true, true);
    // A regular file and a link to another directory take the names Inbox and Linked. Creating
    // either folder fails, and the root stays without subfolders.
    WriteFile(scratch.Sub("Mails/Inbox"), "a file where the folder would go");
    ASSERT_EQ(0, symlink("/tmp", scratch.Sub("Mails/Linked").c_str()));
    EXPECT_FALSE(store->GetRootFolderMutable()->CreateAssetFolder(L"Inbox", FolderTypeMail, ""));
    EXPECT_FALSE(store->GetRootFolderMutable()->CreateAssetFolder(L"Linked", FolderTypeMail, ""));
    EXPECT_EQ(0u, store->GetRootFolderMutable()->GetSubFolderCount());
}

TEST_F(EMLStore, BrokenMessagesStillConvertWhole) {
    // A line of 1 MiB with no break in it.
    const std::string longLine(1 << 20, 'L');
    // The cases are: NUL and high bytes, an unterminated multipart, bad base64, an unknown
    // charset, a very long line, no header, a boundary reused by a nested part, and an empty file.
    const std::string cases[] = {
        std::string("\0\0\0binary\0\xff\xfe", 12),
        "Subject: unterminated multipart\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\nContent-Type: "
        "text/plain\r\n\r\nno end",
        "Subject: bad base64\r\nContent-Transfer-Encoding: base64\r\n\r\n!!!!@@@@====\r\n",
        "Subject: =?x-unknown?B?AAAA?=\r\nContent-Type: text/plain; charset=x-no-such-charset\r\n\r\n\xe9\xe8\r\n",
        "Subject: long\r\n\r\n" + longLine + "\r\nFrom a line\r\n",
        "no header at all, just text\nFrom here\n",
        "Subject: nested\r\nContent-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\nContent-Type: multipart/mixed; "
        "boundary=a\r\n\r\n--a\r\n--a--\r\n--a--\r\n",
        "",
    };
    int index = 0;
    for (const std::string& text : cases) {
        // index is raised before the checks, so failure messages name case n as n+1.
        const std::string path = scratch.Sub("broken" + std::to_string(index++) + ".eml");
        WriteFile(path, text);
        EMLEmailAsset asset(path);
        std::string eml;
        EXPECT_TRUE(asset.ConvertToEML(boost::shared_ptr<KVDataStreamOut>(new KVStringData(&eml)))) << index;
        // The EML output is the file byte for byte, however malformed the message.
        EXPECT_EQ(text, eml) << index;
        std::ostringstream mbox;
        EXPECT_TRUE(asset.ConvertToMBOX(mbox)) << index;
        // The entry reads back as the same message, with line ends made LF.
        const std::string entry = mbox.str();
        ASSERT_EQ(0u, entry.find("From - ")) << index;
        // Drops the From line and then the final newline the entry adds after the message, leaving
        // the message text.
        std::string body = entry.substr(entry.find('\n') + 1);
        body = body.substr(0, body.size() - 1);
        // Reads that text back as an mbox message and converts it to EML again.
        MBOXEmailAsset back(std::vector<unsigned char>(body.begin(), body.end()));
        std::string again;
        EXPECT_TRUE(back.ConvertToEML(boost::shared_ptr<KVDataStreamOut>(new KVStringData(&again)))) << index;
        // The round trip is compared only for text that has no NUL bytes, has CRLF line ends and
        // is not empty. The result must equal the text, with CRLF added if it did not end in a
        // newline, so an escaped >From must read back as From.
        if (text.find('\0') == std::string::npos && text.find("\r\n") != std::string::npos && !text.empty()) {
            EXPECT_EQ(text.back() == '\n' ? text : text + "\r\n", again) << index;
        }
    }
}
