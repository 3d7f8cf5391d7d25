// Opening archives as stores: the folder tree built from the entry layout,
// the items each folder yields, and what damaged archives still give.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "assets/ICancelable.h"
#include "assets/IProgressPresenter.h"
#include "core/StringUtilities.h"
#include "olm/OLMAssets.h"
#include "olm/OLMFolderIterators.h"
#include "olm_test_support.h"
#include "support/SampleArchive.h"

using namespace KorvaneMIMEEngineCommon;
using velquist_test::ErrorCapture;
using velquist_test::ScratchFolder;

namespace {

// A presenter that drops totals, steps and labels and keeps two things: every message it is
// handed, in the order of the calls, and the last file path. The layout test reads messages[0] to
// see the first document the open reported, and filePath to see which archive it named; the
// entry-scan cancel test counts the messages to see how many documents were placed before the
// stop.
class RecordingPresenter : public IProgressPresenter {
public:
    void SetCurrentTotal(int64_t) override {}
    void SetOverallTotal(int64_t) override {}
    void Step(int64_t) override {}
    void SetCurrentLabel(const std::wstring&) override {}
    void SetOverallLabel(const std::wstring&) override {}
    // Appended, never replaced: a second Open on the same presenter adds its messages after the
    // first run's.
    void SetMessage(const std::wstring& message) override { messages.push_back(message); }
    // Only the last path is kept; an earlier one is overwritten.
    void SetFilePath(const std::wstring& path) override { filePath = path; }
    std::vector<std::wstring> messages;
    std::wstring filePath;
};

// Answers "not cancelled" to the first `calls` questions and "cancelled" to every question after
// them. With CancelAfter(3), m_left before each ask is 3, 2, 1, 0, so the answers are false,
// false, false, then true, and true from then on.
class CancelAfter : public ICancelable {
public:
    explicit CancelAfter(int calls) : m_left(calls) {}
    // The post-decrement compares the value from before the decrement, which is why exactly
    // `calls` questions are answered false rather than `calls` minus one.
    bool IsCancelled() override { return m_left-- <= 0; }
    // Setting zero makes the very next question compare 0 <= 0 and answer true.
    void Cancel() override { m_left = 0; }

private:
    int m_left;
};

// Counts the folder itself plus all of its descendants, by recursing once per subfolder. For a
// bare root with one child holding one grandchild it gives 3. The recursion depth follows the
// tree's depth, so the 200-level chain below recurses about 200 times.
int CountFolders(const boost::shared_ptr<IAssetFolder>& folder) {
    int count = 1;
    for (const auto& child : folder->GetSubFolders()) count += CountFolders(child);
    return count;
}

// Answers false until the store's folder tree is being built and has asked
// `checks` times, then true: what the tree held at that moment, and how
// often it asked again before giving up, are kept.
class CancelWhileBuilding : public ICancelable {
public:
    // m_left is the number of questions to answer false once the root folder exists; questions
    // asked before the tree has a root are not counted.
    explicit CancelWhileBuilding(int checks) : m_left(checks) {}
    // Must be called before Open, or IsCancelled never finds a store and keeps answering false.
    // Only a weak reference is kept, so this object does not keep the store alive.
    void Watch(const boost::shared_ptr<OLMArchiveStore>& store) { m_store = store; }
    // Once cancelled, every later ask is counted in asksAfter and answered true. Before that, the
    // ask answers false while the store is gone, while it has no root folder yet, or while the
    // countdown has not reached zero. With checks = 100, the 100th ask made after a root folder
    // exists brings m_left to 0 and trips the cancel.
    bool IsCancelled() override {
        if (cancelled) {
            ++asksAfter;
            return true;
        }
        boost::shared_ptr<OLMArchiveStore> store = m_store.lock();
        // The || short-circuits, so --m_left runs only when there is a store with a root folder.
        // Asks made during the entry scan, before the tree is begun, leave the countdown
        // untouched.
        if (!store || !store->GetRootFolder() || --m_left > 0) return false;
        cancelled = true;
        // Snapshots the tree at the moment the answer turns to yes. This is what the test bounds,
        // not the tree as it stands after Open returns.
        foldersThen = CountFolders(store->GetRootFolder());
        return true;
    }
    // A cancel from outside sets the flag but leaves foldersThen at 0, since no tree was counted.
    void Cancel() override { cancelled = true; }

    // Public so the test can read, after Open, whether the countdown ever finished.
    bool cancelled = false;
    int foldersThen = 0;
    int asksAfter = 0;

private:
    // Locked afresh at each ask, because the store may already be destroyed when the object is
    // asked.
    boost::weak_ptr<OLMArchiveStore> m_store;
    int m_left;
};

// Opens with the given presenter and cancel object, and empty pointers and false for every other
// argument. Returns the store's result code unchanged: in these tests 0 when opened, 1 when
// cancelled, 2 when the file cannot be read as an archive.
int Open(const boost::shared_ptr<OLMArchiveStore>& store, boost::shared_ptr<IProgressPresenter> presenter,
         boost::shared_ptr<ICancelable> cancel) {
    return store->Open(presenter, cancel, boost::shared_ptr<void>(), false, false, boost::shared_ptr<void>(),
                       boost::shared_ptr<void>());
}

// Gives an empty pointer both when the result holds no asset and when its asset is not an email.
// Callers can therefore test the message without checking the asset's kind first.
boost::shared_ptr<OLMEmailMessage> MessageOf(const boost::shared_ptr<IAssetQueryResult>& result) {
    auto asset = boost::dynamic_pointer_cast<OLMEmailAsset>(result->GetAsset());
    return asset ? asset->GetMessage() : boost::shared_ptr<OLMEmailMessage>();
}

// Empty when the result holds no message. Otherwise it is whatever GetStringProperty wrote for
// property 0x0037001F, and the return value of that call is not checked.
std::string Subject(const boost::shared_ptr<IAssetQueryResult>& result) {
    std::string subject;
    if (auto message = MessageOf(result)) message->GetStringProperty(0x0037001F, subject);
    return subject;
}

// Copies the message's attachment list into a vector so it can be indexed, looks up the
// attachment's entry offset, then reads that entry's bytes through the store's file proxy. Each
// failing step returns its own marker string, so a failed EXPECT_EQ shows which step failed rather
// than just a wrong value.
std::string AttachmentData(const boost::shared_ptr<OLMArchiveStore>& store, OLMEmailMessage& message, size_t index) {
    std::vector<OLMAttachment> attachments(message.AttachmentsBegin(), message.AttachmentsEnd());
    if (index >= attachments.size()) return "(no attachment)";
    // An offset of 0 is taken to mean the attachment's entry was not found in the archive.
    uint64_t offset = message.GetAttachmentEntryOffset(attachments[index].entryName);
    if (offset == 0) return "(not found)";
    std::vector<unsigned char> bytes;
    if (!store->GetFileProxy()->ReadEntryData(offset, bytes)) return "(unreadable)";
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Every form of the generator's sample gives the same tree and items,
// attachments listed after their message included.
TEST(OLMArchiveStore, GeneratedArchiveInEveryForm) {
    // The same sample written five ways: stored, deflated, without ZIP64, without a central
    // directory, without the ZIP64 locator. Every form must give the identical tree and items.
    for (const char* preset :
         {"sample", "sample-deflated", "sample-no-zip64", "sample-no-central-directory", "sample-no-zip64-locator"}) {
        SCOPED_TRACE(preset);
        ScratchFolder scratch;
        ErrorCapture errors;
        int result = -1;
        auto store = velquist_test::OpenStore(velquist_test::MakePresetArchive(scratch, preset), result);
        ASSERT_EQ(0, result);
        EXPECT_TRUE(store->IsOpen());
        // The root line of the expected tree names the archive file, so its first four characters
        // are replaced with this preset's name. For "sample-deflated", the root line then begins
        // "sample-deflated.olm".
        std::string tree = velquist_test::kGeneratedSampleTree;
        tree.replace(0, 4, std::string(preset) + ".olm");
        EXPECT_EQ(tree, velquist_test::DumpTree(store->GetRootFolder()));

        // Walk returns the folder's results in iteration order, so the indexes below follow the
        // order of the messages in the archive.
        auto inbox = velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Inbox"));
        ASSERT_EQ(2u, inbox.size());
        // A readable message has status 0 and counts one progress unit.
        EXPECT_EQ(0, inbox[0]->GetStatus());
        EXPECT_EQ(1u, inbox[0]->GetProgressUnits());
        // Checks that a non-ASCII UTF-8 subject comes through whole.
        EXPECT_EQ("Grüße aus Köln", Subject(inbox[0]));
        EXPECT_EQ("HTML only", Subject(inbox[1]));
        // The second attachment is 3000 bytes, so this checks a longer entry read back byte for
        // byte, not only a short one.
        EXPECT_EQ("attached text\n", AttachmentData(store, *MessageOf(inbox[0]), 0));
        EXPECT_EQ(std::string(3000, 'A'), AttachmentData(store, *MessageOf(inbox[1]), 0));
        // at(0) throws, rather than reading past the end, if the Sent Items folder yields nothing,
        // so an empty folder fails the test cleanly.
        EXPECT_EQ("sent one",
                  Subject(velquist_test::Walk(velquist_test::FolderAt(store, L"me@example.com/Sent Items")).at(0)));

        auto contacts = velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Address Book/Contacts"));
        ASSERT_EQ(2u, contacts.size());
        // The expected summary begins with a CRLF and labels the display name; accented letters
        // must survive.
        EXPECT_EQ(L"\r\nContact\r\nName : Zoë Ångström", contacts[0]->GetAsset()->GetSummary());
        auto events = velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Calendar/Calendar"));
        ASSERT_EQ(2u, events.size());
        auto weekly = boost::dynamic_pointer_cast<OLMCalendarAsset>(events[0]->GetAsset());
        ASSERT_TRUE(weekly);
        // The recurrence is read in GMT. The frequency code and a period of 2 are compared as the
        // archive stores them.
        auto pattern = weekly->GetAppointment()->GetRecurrencePattern(icu::TimeZone::getGMT());
        ASSERT_TRUE(pattern);
        EXPECT_EQ(0x200B, pattern->RecurrencePattern->RecurFrequency);
        EXPECT_EQ(2u, pattern->RecurrencePattern->Period);
    }
}

// Runs against a real archive found at SampleArchivePath. In each expected line, the bracketed
// number differs by folder kind: 4 for mail, 2 for contacts, 1 for calendars, 7 for plain
// containers. The last number is the item count, -1 for folders that only contain folders.
TEST(OLMArchiveStore, RealArchiveFolderTreeAndItems) {
    REQUIRE_SAMPLE_ARCHIVE();
    ErrorCapture errors;
    int result = -1;
    auto store = velquist_test::OpenStore(velquist_test::SampleArchivePath(), result);
    ASSERT_EQ(0, result);
    EXPECT_EQ(L"outlook_example.olm", store->GetDisplayName());
    EXPECT_EQ(
        "outlook_example.olm [9] -1\n"
        "  On My Computer [8] -1\n"
        "    Address Book [7] -1\n"
        "      Contacts [2] 5\n"
        "    Calendar [7] -1\n"
        "      Calendar [1] 8\n"
        "    Deleted Items [4] 0\n"
        "    Drafts [4] 2\n"
        "    Inbox [4] 0\n"
        "    Junk E-mail [4] 0\n"
        "    Outbox [4] 0\n"
        "    Outlook PST [4] 0\n"
        "      Archive [4] 1\n"
        "      Deleted Items [4] 0\n"
        "      Drafts [4] 3\n"
        "      Inbox [4] 1\n"
        "      Junk Email [4] 0\n"
        "      Outbox [4] 0\n"
        "      RSS Feeds [4] 0\n"
        "        Reuters: Company News [4] 0\n"
        "      Sent Items [4] 0\n"
        "    Sent Items [4] 0\n",
        velquist_test::DumpTree(store->GetRootFolder()));

    // Every message reads, and every attachment it lists is found in the archive.
    int messages = 0, attachments = 0;
    // These four are the mail folders with a nonzero count in the tree above: 2 + 1 + 3 + 1 = 7
    // messages, the total checked below.
    for (const wchar_t* path : {L"On My Computer/Drafts", L"On My Computer/Outlook PST/Archive",
                                L"On My Computer/Outlook PST/Drafts", L"On My Computer/Outlook PST/Inbox"}) {
        for (const auto& item : velquist_test::Walk(velquist_test::FolderAt(store, path))) {
            ASSERT_EQ(0, item->GetStatus());
            auto message = MessageOf(item);
            ASSERT_TRUE(message);
            ++messages;
            // attachments is counted in the loop header, once per attachment the message lists,
            // found or not.
            for (auto it = message->AttachmentsBegin(); it != message->AttachmentsEnd(); ++it, ++attachments) {
                // A zero offset would mean the listed attachment has no entry in the archive; the
                // entry name is streamed so a failure names it.
                EXPECT_NE(0u, message->GetAttachmentEntryOffset(it->entryName)) << it->entryName;
                EXPECT_NE(4, it->attachMethod);
            }
        }
    }
    EXPECT_EQ(7, messages);
    EXPECT_EQ(9, attachments);
    // Matches the counts in the tree dump: 5 contacts and 8 calendar events.
    EXPECT_EQ(5u, velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Address Book/Contacts")).size());
    EXPECT_EQ(8u, velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Calendar/Calendar")).size());
    // The whole open and every walk above must write no error line.
    EXPECT_EQ("", errors.Text());
}

// What is no archive fails to open and the store says why, for its caller
// to say with the path. A file that is no ZIP archive gets the reader's own
// line as well; a path that cannot be opened at all only its reason.
TEST(OLMArchiveStore, WhatIsNoArchiveFailsToOpen) {
    // Three inputs: a plain text file, a preset that is not a ZIP archive, and a path with no
    // file. The first two must also write the reader's error line; the missing path must not.
    ScratchFolder scratch;
    const struct {
        std::string path;
        std::wstring reason;
        bool errorLine;
    } cases[] = {
        {velquist_test::WriteFile(scratch, "text.olm", "hello, this is text\n"),
         L"it is not a ZIP archive, or one too damaged to read", true},
        {velquist_test::MakePresetArchive(scratch, "not-a-zip"), L"it is not a ZIP archive, or one too damaged to read",
         true},
        {scratch.Path("missing.olm"), L"it does not exist", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ErrorCapture errors;
        int result = -1;
        auto store = velquist_test::OpenStore(c.path, result);
        // 2 is the code for "could not open"; the store exists but stays closed and keeps its
        // reason.
        EXPECT_EQ(2, result);
        EXPECT_FALSE(store->IsOpen());
        EXPECT_EQ(c.reason, store->GetUnreadableReason());
        if (c.errorLine) {
            // find returning 0 means the captured text starts with the reader's line, not merely
            // that the line appears somewhere in it.
            EXPECT_EQ(0u, errors.Text().find("ERROR: OLMFileProxy : Open")) << errors.Text();
        } else {
            EXPECT_EQ("", errors.Text());
        }
    }
}

// The expected tree shows top-level names matched without regard to case ("local", "ACCOUNTS"). A
// near name ("Locals"), a document at the very top, and a mail folder nested under another folder
// ("local/Projects/…") give no folder. An account folder's calendar document becomes a folder
// named after the file without ".xml".
TEST(OLMArchiveStore, TopLevelLayoutDecidesWhatBecomesAFolder) {
    ScratchFolder scratch;
    std::string archive = velquist_test::MakeArchive(scratch, "layout", R"({
      "entries": [
        {"name": "local/com.microsoft.__Messages/Inbox/message_00000.xml",
         "data": "<emails><email><OPFMessageCopySubject>one</OPFMessageCopySubject></email></emails>"},
        {"name": "local/Projects/com.microsoft.__Messages/Inbox/message_00000.xml",
         "data": "<emails><email/></emails>"},
        {"name": "local/Empty/nothing.txt", "data": "not a document"},
        {"name": "local/Calendar", "data": ""},
        {"name": "Locals/com.microsoft.__Messages/Inbox/message_00000.xml", "data": "<emails><email/></emails>"},
        {"name": "ACCOUNTS/", "directory": true},
        {"name": "ACCOUNTS/a@b/Mine.xml", "data": "<appointments><appointment/><appointment/></appointments>"},
        {"name": "Top.xml", "data": "<contacts elementCount=\"1\"><contact/></contacts>"}
      ]})");
    auto presenter = boost::make_shared<RecordingPresenter>();
    // Built directly, rather than through OpenStore, so the open can be given a recording
    // presenter. The empty display name lets the root take the archive's file name.
    auto store = boost::make_shared<OLMArchiveStore>(archive, L"", "");
    // An empty cancel pointer: the open is never asked to stop.
    ASSERT_EQ(0, Open(store, presenter, boost::shared_ptr<ICancelable>()));
    EXPECT_EQ(
        "layout.olm [9] -1\n"
        "  On My Computer [8] -1\n"
        "    Inbox [4] 1\n"
        "  a@b [7] -1\n"
        "    Mine [1] 0\n",
        velquist_test::DumpTree(store->GetRootFolder()));
    // The presenter is given the archive path once, converted to wide text.
    EXPECT_EQ(UTF8ToWide(archive), presenter->filePath);
    ASSERT_FALSE(presenter->messages.empty());
    // The first message reported drops the mail-folder name and the ".xml". For example,
    // "local/com.microsoft.__Messages/Inbox/message_00000.xml" is reported as
    // "local/Inbox/message_00000".
    EXPECT_EQ(L"local/Inbox/message_00000", presenter->messages[0]);
    // A calendar document without elementCount still yields its appointments.
    EXPECT_EQ(2u, velquist_test::Walk(velquist_test::FolderAt(store, L"a@b/Mine")).size());
    // A zero-length file is a file: only a name ending in "/" names a folder.
    auto local = store->GetEntryRoot()->subdirectories.at(L"local");
    // GetEntryRoot holds the raw entry tree as the archive names it, apart from the folder tree
    // shown to the user.
    EXPECT_EQ(0u, local->subdirectories.count(L"Calendar"));
    EXPECT_EQ(1u, local->files.count(L"Calendar"));
    // Opening again changes nothing.
    EXPECT_EQ(0, Open(store, presenter, boost::shared_ptr<ICancelable>()));
}

// CancelAfter(3) answers false three times and then true, so the open stops early and returns 1.
TEST(OLMArchiveStore, CancelledOpenLeavesTheStoreClosed) {
    ScratchFolder scratch;
    auto store = boost::make_shared<OLMArchiveStore>(velquist_test::MakePresetArchive(scratch, "sample"), L"Mine", "");
    // A display name given to the constructor replaces the file's name.
    EXPECT_EQ(L"Mine", store->GetDisplayName());
    EXPECT_EQ(1, Open(store, boost::shared_ptr<IProgressPresenter>(), boost::make_shared<CancelAfter>(3)));
    EXPECT_FALSE(store->IsOpen());
    // A cancelled open leaves no partial tree behind: the root folder pointer is empty.
    EXPECT_FALSE(store->GetRootFolder());
}

// Cancel is heard within a folder of the tree build whatever the tree's
// shape: very many sibling mail folders, plain folders, a deep chain of
// mail folders. No more folders are made than questions asked, and once
// the answer is yes the build asks at most a few more times on its way out.
TEST(OLMArchiveStore, CancelDuringTheFolderTreeStopsWithinAFolder) {
    // A mail folder 200 levels deep, so the tree build is tested going down as well as across.
    std::string chain = "Local/com.microsoft.__Messages";
    for (int level = 0; level < 200; ++level) chain += "/Level";
    const struct {
        const char* name;
        std::string description;
    } shapes[] = {
        {"mail-siblings", R"({"many_folders": [{"parent": "Local/com.microsoft.__Messages", "count": 3000}]})"},
        {"plain-siblings", R"({"many_folders": [{"parent": "Local/Projects", "count": 3000}],
            "messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "subject": "s"}]})"},
        {"deep-chain", R"({"entries": [{"name": ")" + chain + R"(/", "directory": true}]})"},
    };
    // The countdown, in asks made once the root exists; each shape must ask at least this many
    // times.
    const int kChecks = 100;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ScratchFolder scratch;
        auto store = boost::make_shared<OLMArchiveStore>(
            velquist_test::MakeArchive(scratch, shape.name, shape.description), L"", "");
        // Watch must come before Open, or every ask answers false and the build is never stopped.
        auto cancel = boost::make_shared<CancelWhileBuilding>(kChecks);
        cancel->Watch(store);
        EXPECT_EQ(StoreOpenResultCancelled, Open(store, boost::shared_ptr<IProgressPresenter>(), cancel));
        // If a shape finishes its build in fewer than 100 asks, the cancel never trips; that fails
        // here rather than passing silently.
        ASSERT_TRUE(cancel->cancelled) << "the build asked fewer than " << kChecks << " times";
        // The root and "On My Computer" besides the folders asked about.
        EXPECT_LE(cancel->foldersThen, kChecks + 2);
        // After the answer turns to yes, the build may ask again only a few times while it
        // unwinds.
        EXPECT_LE(cancel->asksAfter, 4);
        EXPECT_FALSE(store->IsOpen());
    }
}

// The entry scan asks for every entry: a cancelled scan has placed no more
// documents than it was asked.
TEST(OLMArchiveStore, CancelDuringTheEntryScanStopsWithinAnEntry) {
    // 2000 message documents in one Inbox give the entry scan far more than 50 entries to place.
    ScratchFolder scratch;
    auto store = boost::make_shared<OLMArchiveStore>(
        velquist_test::MakeArchive(
            scratch, "many",
            R"({"many_messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "count": 2000}]})"),
        L"", "");
    auto presenter = boost::make_shared<RecordingPresenter>();
    // CancelAfter(50) answers false 50 times; the 51st ask stops the scan, so at most 50 documents
    // can have been reported.
    EXPECT_EQ(StoreOpenResultCancelled, Open(store, presenter, boost::make_shared<CancelAfter>(50)));
    EXPECT_LE(presenter->messages.size(), 50u);
}

// A mail folder named "Calendar" and the calendar container of that name sit at the same level.
// The mail folder is kept under the name "Calendar (1)", and the container's calendar keeps its
// single event.
TEST(OLMArchiveStore, FoldersOfOneNameAtOneLevelAreAllKept) {
    ScratchFolder scratch;
    int result = -1;
    auto store = velquist_test::OpenStore(velquist_test::MakeArchive(scratch, "clash", R"({
      "messages": [{"folder": "Local/com.microsoft.__Messages/Calendar", "subject": "mail in Calendar"}],
      "calendars": [{"path": "Local/Calendar/Calendar.xml", "items": [{"OPFCalendarEventCopySummary": "event"}]}]
    })"),
                                          result);
    ASSERT_EQ(0, result);
    EXPECT_EQ(
        "clash.olm [9] -1\n"
        "  On My Computer [8] -1\n"
        "    Calendar (1) [4] 1\n"
        "    Calendar [7] -1\n"
        "      Calendar [1] 1\n",
        velquist_test::DumpTree(store->GetRootFolder()));

    // Mail subfolders whose names clean up alike: making one name unique
    // looks the parent's children up while the parent builds them.
    auto mail = velquist_test::OpenStore(velquist_test::MakeArchive(scratch, "clean", R"({
      "messages": [{"folder": "Local/com.microsoft.__Messages/Inbox/a\u0001", "subject": "one"},
                   {"folder": "Local/com.microsoft.__Messages/Inbox/a\u0002", "subject": "two"}]
    })"),
                                         result);
    ASSERT_EQ(0, result);
    EXPECT_EQ(
        "clean.olm [9] -1\n"
        "  On My Computer [8] -1\n"
        "    Inbox [4] 0\n"
        "      a_ (1) [4] 1\n"
        "      a_ [4] 1\n",
        velquist_test::DumpTree(mail->GetRootFolder()));
}

// Contacts and calendar documents may each take hundreds of megabytes
// parsed: the open store holds none of them, a folder's document is parsed
// when its walk begins and let go when the walk and its records are done.
TEST(OLMArchiveStore, DocumentsAreHeldOnlyWhileTheirFolderIsWalked) {
    // The sample preset holds two contacts and two calendar events, which the walk below steps
    // through.
    ScratchFolder scratch;
    int result = -1;
    auto store = velquist_test::OpenStore(velquist_test::MakePresetArchive(scratch, "sample"), result);
    ASSERT_EQ(0, result);
    for (const wchar_t* path : {L"On My Computer/Address Book/Contacts", L"On My Computer/Calendar/Calendar"}) {
        SCOPED_TRACE(WideToUTF8(path));
        auto folder = boost::dynamic_pointer_cast<OLMDocumentFolder>(velquist_test::FolderAt(store, path));
        ASSERT_TRUE(folder);
        EXPECT_EQ(2, folder->GetAssetCount());  // counted at open all the same
        // Opening the store counted the items without holding the parsed document.
        EXPECT_FALSE(folder->IsDocumentHeld());
        auto iterator = folder->CreateAssetIterator(0, boost::shared_ptr<IProgressPresenter>(),
                                                    boost::shared_ptr<ICancelable>(), boost::shared_ptr<ILogger>());
        ASSERT_TRUE(iterator);
        // Creating an iterator alone does not parse; the document is parsed only at Begin.
        EXPECT_FALSE(folder->IsDocumentHeld());
        iterator->Begin();
        EXPECT_TRUE(folder->IsDocumentHeld());
        boost::shared_ptr<IAssetQueryResult> first = iterator->GetCurrent();
        ASSERT_TRUE(first->GetAsset());
        // Two increments step past both items, to the end.
        iterator->Increment();
        iterator->Increment();
        EXPECT_FALSE(iterator->HasNext());
        EXPECT_TRUE(folder->IsDocumentHeld()) << "a record handed out keeps its document";
        const std::wstring summary = first->GetAsset()->GetSummary();
        EXPECT_FALSE(summary.empty());
        // Dropping the last record handed out is what lets the folder release its document.
        first.reset();
        EXPECT_FALSE(folder->IsDocumentHeld());
        // A second walk parses it again and yields the same items.
        EXPECT_EQ(2u, velquist_test::Walk(folder).size());
        EXPECT_FALSE(folder->IsDocumentHeld());
    }
}

// A contacts document that cannot be read, whatever the cause (its entry,
// its bytes, its root), keeps its folder, named by its place, and its
// iterator gives one failed result for the items it declares, or at least
// one, with the cause; a count it declares beyond what its bytes can hold is
// no count. A misspelt root around whole contacts gives them, with a note.
// A broken document whose kind cannot be told is named as lost. An archive
// written over after it was opened is said as such, not as the damage it
// seems to show.
TEST(OLMArchiveStore, DamagedDocumentsFailTheirItems) {
    // Two contacts, Ann and Bob, at the usual contacts path; spliced into the cases below that
    // build a whole contacts document.
    const std::string contacts =
        R"("path": "Local/Address Book/Contacts.xml", "items": [{"OPFContactCopyDisplayName": "Ann"},
           {"OPFContactCopyDisplayName": "Bob"}])";
    // One plain Inbox message, included in every archive of this test.
    const std::string message = R"("messages": [{"folder": "Local/com.microsoft.__Messages/Inbox", "plain": "x"}])";
    // Builds an archive with one entry whose data is given literally. The data is placed inside a
    // JSON string, so any quote in it must already be escaped.
    auto raw = [&message](const std::string& name, const std::string& data) {
        return "{" + message + R"(, "entries": [{"name": ")" + name + R"(", "data": ")" + data + "\"}]}";
    };
    // A contacts document of two, encrypted: its count cannot be read.
    auto encrypted = [&message](const std::string& method, const std::string& fields) {
        return "{" + message + R"(, "entries": [{"name": "Local/Address Book/Contacts.xml", "encrypted": ")" + method +
               "\"" + fields + R"(, "data": "<contacts elementCount=\"2\"><contact/><contact/></contacts>"}]})";
    };
    // One whole contact, used inside misspelt or damaged roots.
    const std::string bob = R"(<contact><OPFContactCopyDisplayName>Bob</OPFContactCopyDisplayName></contact>)";
    // The start of every failure text naming the contacts document.
    const std::string document = "The item's document \"Local/Address Book/Contacts.xml\" ";
    // Each case gives the expected folder line, or null for no folder, in which case the notes
    // must say items were lost. It also gives the last result's failure text, its failed count,
    // and how many intact contacts precede it.
    const struct {
        const char* name;
        std::string description;
        bool writtenOver;  // the archive is written over once opened
        const char* folderLine;
        std::string failure;  // of the folder's last result; empty: no failure
        int64_t failed;
        int contacts;  // the items before it
        std::string note;
    } cases[] = {
        {"CRC mismatch", "{" + message + R"(, "contacts": [{"bad_crc": true, )" + contacts + "}]}", false,
         "      Contacts [2] 2\n", document + "has a CRC mismatch: its 2 items were not converted.", 2, 0, ""},
        {"CRC mismatch, with a count beyond what its bytes can hold",
         "{" + message + R"(, "contacts": [{"bad_crc": true, "element_count": "9223372036854775807", )" + contacts +
             "}]}",
         false, "      Contacts [2] 0\n", document + "has a CRC mismatch: its 2 items were not converted.", 2, 0, ""},
        {"unknown compression method", "{" + message + R"(, "contacts": [{"method": 12, )" + contacts + "}]}", false,
         "      Contacts [2] 0\n",
         document + "uses compression method 12, which cannot be read: its items were not converted.", 1, 0, ""},
        {"archive written over", "{" + message + R"(, "contacts": [{)" + contacts + "}]}", true,
         "      Contacts [2] 2\n",
         document + "cannot be read, as the archive was changed after it was opened: its 2 items were not converted.",
         2, 0, ""},
        {"no byte", raw("Local/Address Book/Contacts.xml", ""), false, "      Contacts [2] 0\n",
         document + "is empty: its items were not converted.", 1, 0, ""},
        {"plain text", raw("Local/Address Book/Contacts.xml", "Ann, Bob"), false, "      Contacts [2] 0\n",
         document + "could not be parsed as XML (No document element found at byte 8): its items were not converted.",
         1, 0, ""},
        {"cut inside its XML declaration", raw("Local/Address Book/Contacts.xml", "<?xml vers"), false,
         "      Contacts [2] 0\n",
         document +
             "could not be parsed as XML (Error parsing document declaration/processing instruction at byte 9): its "
             "items were not converted.",
         1, 0, ""},
        {"a NUL in its XML declaration",
         raw("Local/Address Book/Contacts.xml",
             R"(<?xml ver\u0000sion=\"1.0\"?><contacts elementCount=\"1\">)" + bob + "</contacts>"),
         false, "      Contacts [2] 0\n",
         document +
             "could not be parsed as XML (Error parsing document declaration/processing instruction at byte 9): its "
             "items were not converted.",
         1, 0, ""},
        {"damaged before its first item, declaring 3",
         raw("Local/Address Book/Contacts.xml", R"(<contacts elementCount=\"3\"><<contact>)"), false,
         "      Contacts [2] 3\n",
         document + "is damaged (Could not determine tag type at byte 28) before its first item: its 3 items were "
                    "not converted.",
         3, 0, ""},
        {"misspelt root and items, told by its place",
         raw("Local/Address Book/Contacts.xml", R"(<contactz elementCount=\"2\"><contactx/><contactx/></contactz>)"),
         false, "      Contacts [2] 2\n",
         document +
             "has the root element \"contactz\" where \"contacts\" belongs, and no item in it: its 2 items were not "
             "converted.",
         2, 0, ""},
        {"misspelt root around whole contacts",
         raw("Local/Address Book/Contacts.xml", R"(<contactz elementCount=\"1\">)" + bob + "</contactz>"), false,
         "      Contacts [2] 1\n", "", 0, 1,
         "The archive entry \"Local/Address Book/Contacts.xml\" of \"ARCHIVE\" has the root element \"contactz\" "
         "where \"contacts\" belongs: the 1 \"contact\" element in it was taken as its item."},
        {"misspelt root around whole contacts, in a folder of another name",
         raw("Local/Address Book/People.xml", "<contactz>" + bob + "</contactz>"), false, "      People [2] 0\n", "", 0,
         1,
         "The archive entry \"Local/Address Book/People.xml\" of \"ARCHIVE\" has the root element \"contactz\" "
         "where \"contacts\" belongs: the 1 \"contact\" element in it was taken as its item."},
        {"encrypted, the traditional way", encrypted("zipcrypto", ""), false, "      Contacts [2] 0\n",
         document + "is encrypted: encrypted entries cannot be read: its items were not converted.", 1, 0, ""},
        {"encrypted with AES", encrypted("aes", R"(, "method": "deflated")"), false, "      Contacts [2] 0\n",
         document + "is encrypted: encrypted entries cannot be read: its items were not converted.", 1, 0, ""},
        {"records that give 4 GB",
         "{" + message + R"(, "entries": [{"name": "Local/Address Book/Contacts.xml", "declared_size": 4294967593,
            "data": "<contacts elementCount=\"2\"><contact/><contact/></contacts>"}]})",
         false, "      Contacts [2] 0\n",
         document + "is too large (4294967593 bytes; the limit is 536870912 bytes): its items were not converted.", 1,
         0, ""},
        {"no XML, in a place that tells nothing", raw("Local/Projects/Plan.xml", "Ann, Bob"), false, nullptr, "", 0, 0,
         "The archive entry \"Local/Projects/Plan.xml\" of \"ARCHIVE\" could not be parsed as XML (No document "
         "element found at byte 8): what kind of document it is cannot be told, and its items were not converted."},
    };
    // A fresh folder and error capture for each case, so nothing carries over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        ErrorCapture errors;
        const std::string archive = velquist_test::MakeArchive(scratch, "damaged", c.description);
        int result = -1;
        auto store = velquist_test::OpenStore(archive, result);
        ASSERT_EQ(0, result);
        // The tree is dumped at once, before any written-over archive is changed.
        const std::string tree = velquist_test::DumpTree(store->GetRootFolder());
        if (c.folderLine) {
            EXPECT_NE(std::string::npos, tree.find(c.folderLine)) << tree;
        }
        std::vector<std::string> notes;
        for (const StoreOpeningNote& note : store->GetOpeningNotes()) {
            std::string text = WideToUTF8(note.text);
            // Only the first occurrence of the archive path is replaced by ARCHIVE, so the
            // expected note does not depend on where the scratch folder lies.
            const std::size_t at = text.find(archive);
            if (at != std::string::npos) text.replace(at, archive.size(), "ARCHIVE");
            notes.push_back(text);
            // A note marks items as lost exactly when the case expects no folder: a document that
            // keeps its folder fails through its items instead.
            EXPECT_EQ(note.itemsLost, !c.folderLine) << text;
        }
        // Each case expects at most one opening note.
        EXPECT_EQ(c.note.empty() ? std::vector<std::string>() : std::vector<std::string>{c.note}, notes);
        // The archive is cut to 100 bytes after the store opened it and before the walk, so the
        // walk reads a file that has changed under it.
        if (c.writtenOver) {
            std::ofstream(archive, std::ios::binary | std::ios::trunc) << std::string(100, 'x');
        }
        // Cases without a folder have nothing more to walk.
        if (!c.folderLine) continue;
        const std::string line(c.folderLine);
        // Takes the name from the folder line: skip the six spaces of indent, stop before " [".
        // For example, "      People [2] 0" gives "People".
        const std::string name = line.substr(6, line.find(" [") - 6);
        auto folder = velquist_test::FolderAt(store, L"On My Computer/Address Book/" + UTF8ToWide(name));
        ASSERT_TRUE(folder);
        auto results = velquist_test::Walk(folder);
        // Results expected: the intact contacts, plus one failed result if a failure is expected.
        // The CRC case expects 0 + 1 = 1; the misspelt root around Bob expects 1 + 0 = 1.
        ASSERT_EQ(static_cast<std::size_t>(c.contacts + (c.failure.empty() ? 0 : 1)), results.size());
        for (int i = 0; i < c.contacts; ++i) {
            auto contact = boost::dynamic_pointer_cast<OLMContactAsset>(results[i]->GetAsset());
            ASSERT_TRUE(contact);
            EXPECT_TRUE(contact->GetLostParts().empty());
        }
        if (c.failure.empty()) continue;
        // The failed result has status 2 and no asset, counts the items it stands for (2 for the
        // CRC mismatch, 1 when no count can be told), and gives its cause as the refusal text.
        EXPECT_EQ(2, results.back()->GetStatus());
        EXPECT_FALSE(results.back()->GetAsset());
        EXPECT_EQ(c.failed, results.back()->GetFailedItemCount());
        EXPECT_EQ(UTF8ToWide(c.failure), results.back()->GetRefusal());
    }
}

// A whole document whose root declares more items than it holds gives the
// items it holds and says the difference in a warning naming it, so that
// the count the listing shows is explained; a count it keeps, or exceeds,
// says nothing.
TEST(OLMArchiveStore, DocumentsDeclaringMoreItemsThanTheyHoldSaySo) {
    // Two contacts, Ann and Bob, spliced into several cases.
    const std::string two = R"([{"OPFContactCopyDisplayName": "Ann"}, {"OPFContactCopyDisplayName": "Bob"}])";
    // The start of every warning naming a Local document.
    const std::string entry = "The archive entry \"Local/";
    const struct {
        const char* name;
        std::string description;
        const wchar_t* folder;  // its folder, with the count it lists, and the items walked
        // listed is the count the folder shows; walked is the number of items the walk yields.
        int64_t listed;
        size_t walked;
        std::string warning;
    } cases[] = {
        {"contacts declaring 5, holding 2",
         R"({"contacts": [{"path": "Local/Address Book/Contacts.xml", "element_count": 5, "items": )" + two + "}]}",
         L"On My Computer/Address Book/Contacts", 5, 2,
         entry + "Address Book/Contacts.xml\" of \"ARCHIVE\" declares 5 items but holds only 2."},
        {"a calendar declaring 1, holding none",
         R"({"calendars": [{"path": "Local/Calendar/Calendar.xml", "element_count": 1, "items": []}]})",
         L"On My Computer/Calendar/Calendar", 1, 0,
         entry + "Calendar/Calendar.xml\" of \"ARCHIVE\" declares 1 item but holds none."},
        {"tasks declaring 4, holding 2",
         R"({"tasks": [{"path": "Local/Tasks/Tasks.xml", "element_count": 4, "items": [{"OPFTaskCopyName": "a"},
            {"OPFTaskCopyName": "b"}]}]})",
         nullptr, 0, 0, entry + "Tasks/Tasks.xml\" of \"ARCHIVE\" declares 4 items but holds only 2."},
        {"contacts declaring what they hold",
         R"({"contacts": [{"path": "Local/Address Book/Contacts.xml", "items": )" + two + "}]}",
         L"On My Computer/Address Book/Contacts", 2, 2, ""},
        {"contacts declaring fewer than they hold",
         R"({"contacts": [{"path": "Local/Address Book/Contacts.xml", "element_count": 1, "items": )" + two + "}]}",
         L"On My Computer/Address Book/Contacts", 1, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const std::string archive = velquist_test::MakeArchive(scratch, "declared", c.description);
        int result = -1;
        auto store = velquist_test::OpenStore(archive, result);
        ASSERT_EQ(0, result);
        std::vector<std::string> warnings;
        for (const StoreOpeningNote& note : store->GetOpeningNotes()) {
            EXPECT_FALSE(note.itemsLost);
            std::string text = WideToUTF8(note.text);
            // Every note in these cases names the archive path, which is replaced by ARCHIVE so
            // the expected text does not depend on where the archive lies.
            text.replace(text.find(archive), archive.size(), "ARCHIVE");
            // Only warnings are compared; other notes may appear, but none may mark items as lost.
            if (note.warning) warnings.push_back(text);
        }
        EXPECT_EQ(c.warning.empty() ? std::vector<std::string>() : std::vector<std::string>{c.warning}, warnings);
        // Tasks get no folder, so for them only the warning is checked.
        if (!c.folder) continue;
        auto folder = velquist_test::FolderAt(store, c.folder);
        ASSERT_TRUE(folder);
        // The count shown follows the document's own declaration: 5 in the first case, though the
        // walk yields 2; 1 in the last, though it yields 2.
        EXPECT_EQ(c.listed, folder->GetAssetCount());
        auto items = velquist_test::Walk(folder);
        EXPECT_EQ(c.walked, items.size());
        // Every item the walk yields must be readable; a shortfall gives fewer results, not failed
        // ones.
        for (const auto& item : items) EXPECT_EQ(0, item->GetStatus());
    }
}

// Tasks, notes and contact groups are only counted. A document of them that
// cannot be read, or lost items to damage, is named as lost with its cause,
// and none of its items is counted as if it had been read; one damaged only
// after its last item is counted, with a note.
TEST(OLMArchiveStore, UnconvertedDocumentsThatLostItemsAreNamedNotCounted) {
    // Six documents of kinds that are only counted. The Local tasks are whole; the Local notes
    // have a bad CRC; the Local groups are not XML. The account's tasks never close their root
    // after two whole tasks; the account's notes are cut inside their second note; the account's
    // groups are empty.
    ScratchFolder scratch;
    const std::string task = "<task><OPFTaskCopyName>t</OPFTaskCopyName></task>";
    const std::string note = "<note><OPFNoteCopyTitle>n</OPFNoteCopyTitle></note>";
    // The task and note strings are spliced into JSON strings, which is why they hold no quote of
    // their own.
    const std::string archive = velquist_test::MakeArchive(scratch, "unconverted",
                                                           R"({
      "tasks": [{"path": "Local/Tasks/Tasks.xml", "items": [{"OPFTaskCopyName": "a"}, {"OPFTaskCopyName": "b"}]}],
      "notes": [{"path": "Local/Notes/Notes.xml", "bad_crc": true, "items": [{"OPFNoteCopyTitle": "n"}]}],
      "entries": [
        {"name": "Local/Address Book/Groups.xml", "data": "group one, group two"},
        {"name": "Accounts/me@example.com/Tasks/Tasks.xml", "data": "<tasks elementCount=\"2\">)" +
                                                               task + task +
                                                               R"("},
        {"name": "Accounts/me@example.com/Notes/Notes.xml", "data": "<notes>)" +
                                                               note +
                                                               R"(<note><OPFNoteCopyTitle>cu"},
        {"name": "Accounts/me@example.com/Address Book/Groups.xml", "data": ""}]})");
    ErrorCapture errors;
    int result = -1;
    auto store = velquist_test::OpenStore(archive, result);
    ASSERT_EQ(0, result);
    std::vector<std::string> unconverted;
    // Each counted document becomes "path count" text, for a single comparison below.
    for (const UnconvertedDocument& document : store->GetUnconvertedDocuments())
        unconverted.push_back(WideToUTF8(document.path) + " " + std::to_string(document.itemCount));
    // Sorted, so the check does not depend on the order the store lists documents.
    std::sort(unconverted.begin(), unconverted.end());
    // Only the two task documents are counted, 2 items each. The account's tasks are damaged only
    // after their last item, so they still count.
    EXPECT_EQ((std::vector<std::string>{"/On My Computer/Tasks/Tasks.xml 2", "/me@example.com/Tasks/Tasks.xml 2"}),
              unconverted);
    std::vector<std::string> lost, said;
    // Notes are split by whether they report lost items. None may carry a lost count, since no
    // item of an uncounted kind was counted.
    for (const StoreOpeningNote& found : store->GetOpeningNotes()) {
        std::string text = WideToUTF8(found.text);
        text.replace(text.find(archive), archive.size(), "ARCHIVE");
        (found.itemsLost ? lost : said).push_back(text);
        EXPECT_EQ(0, found.lostCount) << text;
    }
    // Sorted so the four lost notes compare in a fixed order.
    std::sort(lost.begin(), lost.end());
    const std::string entry = "The archive entry \"";
    const std::string of = "\" of \"ARCHIVE\" ";
    EXPECT_EQ(
        (std::vector<std::string>{
            entry + "Accounts/me@example.com/Address Book/Groups.xml" + of + "is empty: its items were not converted.",
            entry + "Accounts/me@example.com/Notes/Notes.xml" + of +
                "is damaged (Start-end tags mismatch at byte 83): its items were not converted.",
            entry + "Local/Address Book/Groups.xml" + of +
                "could not be parsed as XML (No document element found at byte 20): its items were not "
                "converted.",
            entry + "Local/Notes/Notes.xml" + of + "has a CRC mismatch: its items were not converted."}),
        lost);
    // The one note without lost items is the account's tasks, damaged after the last item.
    EXPECT_EQ((std::vector<std::string>{entry + "Accounts/me@example.com/Tasks/Tasks.xml" + of +
                                        "is damaged (Start-end tags mismatch at byte 121) after its last item, "
                                        "which was read whole."}),
              said);
}

// The sample's Inbox, used to check the folder and iterator calls in the order a caller makes
// them.
TEST(OLMArchiveStore, MailFolderAndIteratorProtocol) {
    ScratchFolder scratch;
    int result = -1;
    auto store = velquist_test::OpenStore(velquist_test::MakePresetArchive(scratch, "sample"), result);
    auto inbox = boost::dynamic_pointer_cast<OLMEmailFolder>(velquist_test::FolderAt(store, L"On My Computer/Inbox"));
    ASSERT_TRUE(inbox);
    // Loading twice succeeds both times.
    EXPECT_EQ(0, inbox->LoadContents());
    EXPECT_EQ(0, inbox->LoadContents());
    EXPECT_EQ(1u, inbox->GetSubFolders().size());
    // These two calls throw std::runtime_error on a mail folder of this store.
    EXPECT_THROW(inbox->MapFileName(L"x"), std::runtime_error);
    EXPECT_THROW(inbox->ShouldHandleThisFile("x"), std::runtime_error);
    // Only an iterator of kind 0 is given here; asking for kind 1 gives an empty pointer.
    EXPECT_FALSE(inbox->CreateAssetIterator(1, boost::shared_ptr<IProgressPresenter>(),
                                            boost::shared_ptr<ICancelable>(), boost::shared_ptr<ILogger>()));

    auto iterator = inbox->CreateAssetIterator(0, boost::shared_ptr<IProgressPresenter>(),
                                               boost::shared_ptr<ICancelable>(), boost::shared_ptr<ILogger>());
    ASSERT_TRUE(iterator);
    // Before Begin, the iterator reports no next item.
    EXPECT_FALSE(iterator->HasNext());
    EXPECT_EQ(0, iterator->Begin());
    int64_t count = 0;
    // The item count is known once Begin has run: 2 for the sample's Inbox.
    EXPECT_EQ(0, iterator->GetItemCount(count));
    EXPECT_EQ(2, count);
    EXPECT_TRUE(iterator->HasNext());
    iterator->Increment();
    // Calling Begin again returns 0 and leaves the position where it was, so the current item is
    // still the second message.
    EXPECT_EQ(0, iterator->Begin());  // does not move
    EXPECT_EQ("HTML only", Subject(iterator->GetCurrent()));
    iterator->Increment();
    // Past the last item, GetCurrent gives a failed result: status 2, no asset, no progress units.
    EXPECT_FALSE(iterator->HasNext());
    auto after = iterator->GetCurrent();
    EXPECT_EQ(2, after->GetStatus());
    EXPECT_FALSE(after->GetAsset());
    EXPECT_EQ(0u, after->GetProgressUnits());
}

// A message names its attachment files as it is read, whether or not it is
// written, and however it would be: walking the folder without converting
// anything (as a run whose filter skips every message) leaves only the file
// no message names for the closing note. The messages: one written from its
// stored source, one written from its record, one whose attachment gives no
// size, one whose entry name is decomposed.
TEST(OLMArchiveStore, EveryMessageReadNamesItsAttachmentFiles) {
    // Two files in the attachments folder are named by no attachment record: "orphan", and
    // "résumé" with precomposed é. Message 3 names the second one only by its URL, in decomposed
    // form, with no entry of its own.
    ScratchFolder scratch;
    const std::string inbox = "Local/com.microsoft.__Messages/Inbox";
    const std::string attachments = inbox + "/com.microsoft.__Attachments/";
    // Builds message n as JSON in the shared Inbox, with its own file and message id, plus the
    // extra fields given.
    auto message = [&inbox](int n, const std::string& fields) {
        return R"({"folder": ")" + inbox + R"(", "file": "message_0000)" + std::to_string(n) +
               R"(.xml", "message_id": "m)" + std::to_string(n) + R"(@example.com", )" + fields + "}";
    };
    const std::string archive = velquist_test::MakeArchive(
        scratch, "named",
        R"({"entries": [{"name": ")" + attachments + R"(orphan", "data": "orphan"},
                        {"name": ")" +
            attachments + "r\u00e9sum\u00e9" + R"(", "data": "cv"}],
            "messages": [)" +
            message(0, R"("source": "From: a@example.com\r\nSubject: Stored\r\n\r\nbody\r\n",
                          "attachments": [{"name": "a.txt", "data": "alpha"}, {"name": "b.txt", "data": "bravo"}])") +
            "," + message(1, R"("plain": "body", "attachments": [{"name": "c.txt", "data": "charlie"}])") + "," +
            message(2,
                    R"("plain": "body", "attachments": [{"name": "d.txt", "data": "delta", "file_size": "absent"}])") +
            "," +
            message(3, R"("plain": "body", "attachments": [{"name": "cv.txt", "entry": false, "url": ")" + attachments +
                           "re\u0301sume\u0301" + R"("}])") +
            "]}");
    int result = -1;
    auto store = velquist_test::OpenStore(archive, result);
    ASSERT_EQ(0, result);
    // Walking all four messages is what lets each name its attachment files.
    ASSERT_EQ(4u, velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Inbox")).size());
    const std::vector<StoreOpeningNote> notes = store->GetClosingNotes();
    // Exactly one closing note: the decomposed name must match the precomposed entry, leaving only
    // "orphan" unnamed.
    ASSERT_EQ(1u, notes.size());
    // The folder is named without its trailing "/": substr drops the last character of
    // attachments.
    EXPECT_EQ(L"The archive \"" + UTF8ToWide(archive) + L"\" holds 1 attachment file in its folder \"" +
                  UTF8ToWide(attachments.substr(0, attachments.size() - 1)) +
                  L"\" that was named by no message of its mail folder: \"orphan\".",
              notes[0].text);
}

// Hostile archives open, keep every item that can be read, give failed
// items an error status with an "ERROR: " line, and never escape upward.
TEST(OLMArchiveStore, HostileArchiveKeepsWhatCanBeRead) {
    // One archive mixing good and hostile entries: damaged, non-XML and bad-CRC messages; a
    // "../.." path; control characters; a 200-character folder name; a cut calendar; binary noise;
    // and a message declaring 99999999 bytes.
    ScratchFolder scratch;
    // A 200-character folder name, which must be kept whole in the tree.
    std::string longName(200, 'n');
    std::string archive = velquist_test::MakeArchive(scratch, "hostile",
                                                     R"({
      "entries": [
        {"name": "Local/com.microsoft.__Messages/Inbox/message_00000.xml",
         "data": "<emails><email><OPFMessageCopySubject>fine</OPFMessageCopySubject></email></emails>"},
        {"name": "Local/com.microsoft.__Messages/Inbox/message_00001.xml", "data": "<emails><email><unclosed"},
        {"name": "Local/com.microsoft.__Messages/Inbox/message_00002.xml", "data": "not XML at all"},
        {"name": "Local/com.microsoft.__Messages/Inbox/message_00003.xml", "data": "<emails/>", "bad_crc": true},
        {"name": "Local/com.microsoft.__Messages/../../escape/message_00000.xml",
         "data": "<emails><email><OPFMessageCopySubject>up</OPFMessageCopySubject></email></emails>"},
        {"name": "Local/com.microsoft.__Messages/ctl\u0001\u001f/message_00000.xml", "data": "<emails><email/></emails>"},
        {"name": "Local/com.microsoft.__Messages/)" + longName +
                                                         R"(/message_00000.xml", "data": "<emails><email/></emails>"},
        {"name": "Local/Cal/Broken.xml",
         "data": "<appointments><appointment><OPFCalendarEventCopySummary>kept</OPFCalendarEventCopySummary></appointment><appointment><OPF"},
        {"name": "Local/Cal/Noise.xml", "data": "\u0000\u0001binary"},
        {"name": "Local/com.microsoft.__Messages/Inbox/message_00004.xml", "data": "<emails><email/></emails>",
         "declared_size": 99999999}
      ]})");
    ErrorCapture errors;
    int result = -1;
    auto store = velquist_test::OpenStore(archive, result);
    ASSERT_EQ(0, result);
    // In the expected tree, ".." becomes "__", the two control characters become "ctl__", and
    // Noise.xml gives no folder.
    std::string tree = velquist_test::DumpTree(store->GetRootFolder());
    EXPECT_EQ(
        "hostile.olm [9] -1\n"
        "  On My Computer [8] -1\n"
        "    Cal [7] -1\n"
        "      Broken [1] 0\n"
        "    Inbox [4] 5\n"
        "    __ [4] 0\n"
        "      __ [4] 0\n"
        "        escape [4] 1\n"
        "    ctl__ [4] 1\n"
        "    " +
            longName + " [4] 1\n",
        tree);
    auto inbox = velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Inbox"));
    ASSERT_EQ(5u, inbox.size());
    // A document damaged before any header of its message gives no message.
    const int statuses[] = {0, 2, 2, 2, 2};
    for (size_t i = 0; i < inbox.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(statuses[i], inbox[i]->GetStatus());
        // An asset is present exactly when the status is 0.
        EXPECT_EQ(statuses[i] == 0, bool(inbox[i]->GetAsset()));
    }
    EXPECT_EQ("fine", Subject(inbox[0]));
    // The calendar whose second appointment is cut off.
    auto broken = velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Cal/Broken"));
    // What was read before the damage is kept, the cut-off item too, named
    // incomplete; nothing is said to follow it, as the document declares no
    // count.
    ASSERT_EQ(2u, broken.size());
    EXPECT_NE(std::string::npos, broken[0]->GetAsset()->GetSummary().find(L"kept"));
    EXPECT_TRUE(broken[0]->GetAsset()->GetLostParts().empty());
    ASSERT_TRUE(broken[1]->GetAsset());
    EXPECT_EQ(std::vector<std::wstring>{L"The item's document \"Local/Cal/Broken.xml\" is damaged (Error parsing "
                                        L"start element tag at byte 120) in this item: what follows the damage was "
                                        L"not read"},
              broken[1]->GetAsset()->GetLostParts());
    std::string log = errors.Text();
    // Each failure names its cause in the error log: an unreadable message document, a CRC
    // mismatch, a declared size the bytes do not match, and the damaged calendar.
    for (const char* expected : {"message_00002.xml\" is not a readable message document", "CRC mismatch",
                                 "declares 99999999 bytes", "Broken.xml\" is damaged"}) {
        EXPECT_NE(std::string::npos, log.find(expected)) << expected << "\n" << log;
    }
}

// A document whose listed size is beyond what an XML document may be is
// refused from that size alone, before the archive is asked for its bytes
// (which would otherwise be held whole in memory first).
TEST(OLMArchiveStore, OversizedDocumentsAreRefusedBeforeReading) {
    // 600000000 bytes is above the 536870912-byte limit seen in the damaged-documents test. By
    // contrast, the 99999999 declared in the hostile test is below it, so that entry was read and
    // found short.
    ScratchFolder scratch;
    std::string archive = velquist_test::MakeArchive(scratch, "oversized", R"({
      "entries": [
        {"name": "Local/com.microsoft.__Messages/Inbox/message_00000.xml",
         "data": "<emails><email><OPFMessageCopySubject>fine</OPFMessageCopySubject></email></emails>"},
        {"name": "Local/com.microsoft.__Messages/Inbox/message_00001.xml", "data": "<emails><email/></emails>",
         "declared_size": 600000000},
        {"name": "Local/Cal/Huge.xml", "data": "<appointments><appointment/></appointments>",
         "declared_size": 600000000}
      ]})");
    ErrorCapture errors;
    int result = -1;
    auto store = velquist_test::OpenStore(archive, result);
    ASSERT_EQ(0, result);
    // A calendar document refused for its size gives no folder at all.
    EXPECT_FALSE(velquist_test::FolderAt(store, L"On My Computer/Cal/Huge"));
    auto inbox = velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Inbox"));
    // The oversized message still takes its place as a result, without an asset, beside the
    // readable one.
    ASSERT_EQ(2u, inbox.size());
    EXPECT_EQ("fine", Subject(inbox[0]));
    EXPECT_FALSE(inbox[1]->GetAsset());
    std::string log = errors.Text();
    for (const char* expected :
         {"Huge.xml\" is too large (600000000 bytes)", "message_00001.xml\" is too large (600000000 bytes)"}) {
        EXPECT_NE(std::string::npos, log.find(expected)) << expected << "\n" << log;
    }
    // No "declares" line for 600000000: the size alone refused both entries before their bytes
    // were asked for, so the mismatch check never ran.
    EXPECT_EQ(std::string::npos, log.find("declares 600000000 bytes")) << log;
}
