// Archives as other ZIP tools leave them: unpacked and compressed again (one
// top folder, "\" separators, "./" and "/" names), names holding NUL bytes,
// encrypted entries, and ZIP files that hold nothing of an archive. Each is
// read as far as it can be, and what cannot be read is said in the notes the
// report opens with, never dropped in silence.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/StringUtilities.h"
#include "olm/OLMArchiveEntry.h"
#include "olm/OLMAssets.h"
#include "olm_test_support.h"

using namespace KorvaneMIMEEngineCommon;
using velquist_test::ErrorCapture;
using velquist_test::ScratchFolder;

namespace {

// Makes the tree independent of the archive's file name. The root line starts with the archive's
// display name, which these tests expect to be the name given to MakeArchive plus ".olm", and that
// name is replaced by "FILE" to match kGeneratedSampleTree. For example, "forms.olm [9] -1\n..."
// becomes "FILE [9] -1\n...". A root that does not start that way is returned unchanged, so a
// failing comparison shows the real name.
std::string TreeOf(const std::string& archiveName, const boost::shared_ptr<OLMArchiveStore>& store) {
    std::string tree = velquist_test::DumpTree(store->GetRootFolder());
    const std::string name = archiveName + ".olm";
    // compare(0, n, name) checks only the prefix, so whatever follows the name on the root line
    // (the type and count) is kept after "FILE".
    return tree.compare(0, name.size(), name) == 0 ? "FILE" + tree.substr(name.size()) : tree;
}

// The bytes of a message's attachment, read as the message names it.
std::string AttachmentData(const boost::shared_ptr<OLMArchiveStore>& store,
                           const boost::shared_ptr<IAssetQueryResult>& item) {
    // An item whose document failed has no asset, or an asset of another kind; either gives "(no
    // message)" rather than a crash. The parenthesised results are distinct strings that each test
    // compares against.
    auto asset = boost::dynamic_pointer_cast<OLMEmailAsset>(item->GetAsset());
    if (!asset) return "(no message)";
    boost::shared_ptr<OLMEmailMessage> message = asset->GetMessage();
    // The attachments are only reachable as a begin/end range, so they are copied into a vector to
    // test for emptiness and take the first. Only attachments[0] is ever examined.
    std::vector<OLMAttachment> attachments(message->AttachmentsBegin(), message->AttachmentsEnd());
    if (attachments.empty()) return "(no attachment)";
    // The message resolves its attachment's entry name to where that entry lies in the archive. An
    // offset of 0 is treated as "no such entry", which is different from an entry that exists but
    // cannot be read.
    const uint64_t offset = message->GetAttachmentEntryOffset(attachments[0].entryName);
    if (offset == 0) return "(not found)";
    std::vector<unsigned char> bytes;
    // Reading goes through the store's file proxy by offset. The encrypted-entries test relies on
    // this returning false for an encrypted attachment that was nevertheless located, giving
    // "(unreadable)" and not "(not found)".
    if (!store->GetFileProxy()->ReadEntryData(offset, bytes)) return "(unreadable)";
    return std::string(bytes.begin(), bytes.end());
}

// The notes, one line each: "lost <count>: ", "warning: " or "note: ", then
// the text with the archive's path replaced by ARCHIVE.
std::vector<std::string> Notes(const boost::shared_ptr<OLMArchiveStore>& store) {
    // Turns each opening note into one comparable line, so a test can assert the whole list, in
    // order, with one EXPECT_EQ.
    std::vector<std::string> lines;
    for (const StoreOpeningNote& note : store->GetOpeningNotes()) {
        // Note texts are wide strings; they are converted to UTF-8 so that the expected lines can
        // be written as narrow literals.
        std::string text = WideToUTF8(note.text);
        // Replaces every occurrence of the archive's path, not just the first, because a note may
        // name the archive more than once. Each pass searches again from the start of the text.
        for (size_t at = text.find(store->GetPath()); at != std::string::npos; at = text.find(store->GetPath()))
            text.replace(at, store->GetPath().size(), "ARCHIVE");
        // The prefix is chosen in order: itemsLost wins over warning, and warning wins over a
        // plain note. A note that flags lost items with a count of zero still reads "lost 0: ", as
        // the two-top-folders case expects.
        std::string line = note.itemsLost ? "lost " + std::to_string(note.lostCount) + ": "
                           : note.warning ? "warning: "
                                          : "note: ";
        // nothingToConvert overrides whatever prefix was chosen above, so a "nothing" note is
        // recognisable even if it also carries other flags.
        if (note.nothingToConvert) line = "nothing: ";
        lines.push_back(line + text);
    }
    return lines;
}

}  // namespace

// Each case pairs a stored ZIP entry name with the form the reader uses. "\" is a separator only
// in a name with no "/". Leading runs of "/" and "./" are dropped, but inner "./" and any "../"
// stay. A name of nothing but those becomes empty, and decomposed Unicode is composed.
TEST(ArchiveEntryNames, ReadInTheArchivesOwnForm) {
    const struct {
        const wchar_t* stored;
        const wchar_t* read;
    } cases[] = {
        {L"Local/com.microsoft.__Messages/Inbox/m.xml", L"Local/com.microsoft.__Messages/Inbox/m.xml"},
        {L"sample\\Local\\com.microsoft.__Messages\\Inbox\\m.xml",
         L"sample/Local/com.microsoft.__Messages/Inbox/m.xml"},
        {L"sample\\Local\\", L"sample/Local/"},
        // A "\" in a name that has "/" is part of a folder's name.
        {L"Local/com.microsoft.__Messages/a\\b/m.xml", L"Local/com.microsoft.__Messages/a\\b/m.xml"},
        {L"./Local/x.xml", L"Local/x.xml"},
        {L"/Local/x.xml", L"Local/x.xml"},
        {L"//.//./Local/x.xml", L"Local/x.xml"},
        {L".\\Local\\x.xml", L"Local/x.xml"},
        {L"Local/./x.xml", L"Local/./x.xml"},
        {L"../Local/x.xml", L"../Local/x.xml"},
        {L"/", L""},
        {L"./", L""},
        {L"", L""},
        // Names a Mac's disk and tools decompose are composed.
        {L"Local/com.microsoft.__Messages/Entwu\u0308rfe/m.xml", L"Local/com.microsoft.__Messages/Entw\u00FCrfe/m.xml"},
        {L"sample\\Caf\u00E9\\A\u030Angstro\u0308m", L"sample/Caf\u00E9/\u00C5ngstr\u00F6m"},
    };
    // The stored name is streamed into the failure message, so a failing case can be told apart
    // from the others in the table.
    for (const auto& c : cases) EXPECT_EQ(std::wstring(c.read), NormalizeArchiveEntryName(c.stored)) << c.stored;
}

// A folder's name in either Unicode form is one name, shown composed: the
// entries a Mac's tools wrote decomposed and a message's attachment URL
// written composed (or the other way round) find each other, and two
// directories that differ only by form are one folder with the messages of
// both. Every attachment is found, none taken for another.
TEST(OLMArchiveStore, NamesInEitherUnicodeFormAreOneName) {
    const std::string composed = "Local/com.microsoft.__Messages/Entw\\u00fcrfe";
    const std::string decomposed = "Local/com.microsoft.__Messages/Entwu\\u0308rfe";
    // A message of the folder written in one form, its attachment file
    // named in `entry` and its URL in `url`.
    auto message = [](const std::string& folder, const std::string& id, const std::string& entry,
                      const std::string& url) {
        return R"({"folder": ")" + folder + R"(", "file": "message_0000)" + id + R"(.xml", "subject": "Bericht )" + id +
               R"(", "message_id": ")" + id + R"(@example.com", "plain": "siehe Anhang", "attachments": [
                 {"name": "Bericht.txt", "data": "Inhalt )" +
               id + R"(", "entry_name": ")" + entry + "/com.microsoft.__Attachments/" + id + R"(_0000", "url": ")" +
               url + "/com.microsoft.__Attachments/" + id + R"(_0000"}]})";
    };
    // The first case writes every name composed and sets "finder_shown", which has the generator
    // decompose the names it stores. The other two choose the form of each folder, entry and URL
    // directly.
    const struct {
        const char* name;
        std::string description;
    } cases[] = {
        {"entries decomposed, URLs composed", R"({"finder_shown": true, "messages": [)" +
                                                  message(composed, "1", composed, composed) + "," +
                                                  message(composed, "2", composed, composed) + "]}"},
        {"entries composed, URLs decomposed", R"({"messages": [)" + message(composed, "1", composed, decomposed) + "," +
                                                  message(composed, "2", composed, decomposed) + "]}"},
        {"a directory in each form, URLs in the other", R"({"messages": [)" +
                                                            message(composed, "1", composed, decomposed) + "," +
                                                            message(decomposed, "2", decomposed, composed) + "]}"},
    };
    // Each case gets its own scratch folder and error capture, so archives and logged errors of
    // one case cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        ErrorCapture errors;
        int result = -1;
        auto store = velquist_test::OpenStore(velquist_test::MakeArchive(scratch, "forms", c.description), result);
        ASSERT_EQ(0, result);
        // Whatever the forms, there is one folder, shown composed ("\xC3\xBC" is the UTF-8 of
        // U+00FC), holding both messages. In the third case, two directories that differ only by
        // form have been merged.
        EXPECT_EQ("FILE [9] -1\n  On My Computer [8] -1\n    Entw\xC3\xBCrfe [4] 2\n", TreeOf("forms", store));
        // The folder is looked up by its composed name only; finding it in every case shows that
        // the shown name is always the composed one.
        auto items = velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Entw\u00FCrfe"));
        ASSERT_EQ(2u, items.size());
        // Items come in message order, and each attachment's text carries its message's id. An
        // attachment found for the wrong message, or not found at all, therefore fails here.
        EXPECT_EQ("Inhalt 1", AttachmentData(store, items[0]));
        EXPECT_EQ("Inhalt 2", AttachmentData(store, items[1]));
        // Matching forms must not be reported as errors: nothing may have been written to the
        // error log.
        EXPECT_EQ("", errors.Text());
    }
}

// The sample, unpacked and compressed again by different tools, gives the
// same folders, items and attachments as the sample itself, in both reading
// modes; only one top folder is said to have been read as the top.
TEST(OLMArchiveStore, ArchivesZippedAgainAreReadFromTheirTopFolder) {
    // "cut": "end_record" removes the ZIP end record, so that archive can only be read by walking
    // the local headers. Each re-zipped preset appears in both reading modes.
    const struct {
        const char* name;
        const char* description;
        bool topFolderNote;
        bool finderMetadata;  // Finder's "__MACOSX" beside, which is said
    } cases[] = {
        {"sample", R"({"preset": "sample"})", false, false},
        {"zipped-again", R"({"preset": "sample-zipped-again"})", true, true},
        {"zipped-again-local", R"({"preset": "sample-zipped-again", "cut": "end_record"})", true, true},
        {"windows", R"({"preset": "sample-windows-zip"})", true, false},
        {"windows-local", R"({"preset": "sample-windows-zip", "cut": "end_record"})", true, false},
        {"dot-slash", R"({"preset": "sample-dot-slash"})", false, false},
        {"absolute", R"({"preset": "sample", "name_prefix": "/"})", false, false},
        {"zipped-dot-slash", R"({"preset": "sample", "name_prefix": "./sample/"})", true, false},
    };
    // For every layout the same checks run: same tree, same Inbox items and attachments, and only
    // the notes the case's flags call for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        ErrorCapture errors;
        int result = -1;
        auto store = velquist_test::OpenStore(velquist_test::MakeArchive(scratch, c.name, c.description), result);
        ASSERT_EQ(0, result);
        // Every form must give exactly the tree of the plain sample; a top folder read as the root
        // would otherwise show up as an extra level.
        EXPECT_EQ(velquist_test::kGeneratedSampleTree, TreeOf(c.name, store));
        auto inbox = velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Inbox"));
        // The sample's Inbox holds two messages; the first attachment entry is listed before its
        // message and the second after it, so attachment lookup must not depend on entry order.
        ASSERT_EQ(2u, inbox.size());
        // Listed before and after their message.
        EXPECT_EQ("attached text\n", AttachmentData(store, inbox[0]));
        // The second attachment is 3000 bytes of 'A', large enough that a truncated or misplaced
        // read shows up in the comparison.
        EXPECT_EQ(std::string(3000, 'A'), AttachmentData(store, inbox[1]));
        std::vector<std::string> expected;
        // Expected notes are built in the order the store reports them: the top-folder note before
        // the Finder metadata note.
        if (c.topFolderNote)
            expected.push_back(
                "note: All entries of the archive \"ARCHIVE\" lie in its folder \"sample\", as when an "
                "unpacked archive is compressed again: that folder was read as the top of the archive.");
        if (c.finderMetadata)
            expected.push_back(
                "note: The archive \"ARCHIVE\" holds Finder's metadata of the files it compressed in its folder "
                "\"__MACOSX\" (11 entries), which holds no items and was skipped.");
        std::vector<std::string> notes = Notes(store);
        // What the local header walk says of itself is not the point here.
        if (!notes.empty() && notes[0].find("central directory") != std::string::npos) notes.erase(notes.begin());
        EXPECT_EQ(expected, notes);
    }
}

// The folder that holds the layout is read wherever it lies (at the top, or
// below one or more wrapping folders); what lies beside it is named once,
// and a second layout (two archives zipped together) is a flagged note,
// never dropped in silence. Folders inside a layout are its own, whatever
// their names, and what they hold that is not read is named.
TEST(OLMArchiveStore, TheFolderHoldingTheLayoutIsReadWhereverItLies) {
    // A minimal message document given as raw entry data, with no generator message fields, so
    // that only the entry's path decides where it lands.
    const std::string message =
        R"("data": "<emails><email><OPFMessageCopySubject>s</OPFMessageCopySubject></email></emails>")";
    // The tree below the root that most cases expect: one Inbox with its one message under "On My
    // Computer".
    const std::string inbox = "  On My Computer [8] -1\n    Inbox [4] 1\n";
    // The top-folder note is split around the folder's name, so each case can insert its own path,
    // such as "x" or "outer/a".
    const std::string topNote = "note: All entries of the archive \"ARCHIVE\" lie in its folder \"";
    const std::string topNoteEnd =
        "\", as when an unpacked archive is compressed again: that folder was read as the top of the archive.";
    // Each case lists raw entries, the tree expected below the root line, and every note in order.
    // "categories-only-layout" shows that a folder holding Categories.xml and Accounts counts as a
    // layout even without Local.
    const struct {
        const char* name;
        std::string entries;
        std::string tree;  // below the archive's root
        std::vector<std::string> notes;
    } cases[] = {
        {"categories-only-layout",
         R"({"name": "x/Categories.xml", "data": "<categories/>"},
            {"name": "x/Accounts/a@b/com.microsoft.__Messages/Inbox/m.xml", )" +
             message + "}",
         "  a@b [7] -1\n    Inbox [4] 1\n",
         {topNote + "x" + topNoteEnd}},
        {"finder-metadata-beside",
         R"({"name": "x/Local/com.microsoft.__Messages/Inbox/m.xml", )" + message + R"(},
            {"name": "__MACOSX/x/Local/com.microsoft.__Messages/Inbox/._m.xml", "data": "meta"})",
         inbox,
         {topNote + "x" + topNoteEnd,
          "note: The archive \"ARCHIVE\" holds Finder's metadata of the files it compressed in its folder "
          "\"__MACOSX\" (1 entry), which holds no items and was skipped."}},
        {"two-levels-down",
         R"({"name": "outer/a/Local/com.microsoft.__Messages/Inbox/m.xml", )" + message + "}",
         inbox,
         {topNote + "outer/a" + topNoteEnd}},
        {"strays-at-the-top",
         R"({"name": "a/Local/com.microsoft.__Messages/Inbox/m.xml", )" + message + R"(},
            {"name": ".DS_Store", "data": "ds"}, {"name": "Thumbs.db", "data": "th"},
            {"name": "readme.txt", "data": "hello"}, {"name": "old/", "directory": true},
            {"name": "notes/todo.txt", "data": "todo"})",
         inbox,
         {"note: The Outlook for Mac folders of the archive \"ARCHIVE\" lie in its folder \"a\": that folder was "
          "read as the top of the archive.",
          "note: The archive \"ARCHIVE\" holds 5 files or folders beside its Outlook for Mac folders that were not "
          "read: \".DS_Store\", \"Thumbs.db\", \"readme.txt\", \"notes\", \"old\"."}},
        {"stray-in-the-wrapping-folder",
         R"({"name": "w/a/Local/com.microsoft.__Messages/Inbox/m.xml", )" + message +
             R"(}, {"name": "w/.DS_Store", "data": "ds"})",
         inbox,
         {"note: The Outlook for Mac folders of the archive \"ARCHIVE\" lie in its folder \"w/a\": that folder was "
          "read as the top of the archive.",
          "note: The archive \"ARCHIVE\" holds 1 file or folder beside its Outlook for Mac folders that was not "
          "read: \"w/.DS_Store\"."}},
        {"stray-inside-the-folder-read",
         R"({"name": "a/Local/com.microsoft.__Messages/Inbox/m.xml", )" + message +
             R"(}, {"name": "a/Thumbs.db", "data": "th"})",
         inbox,
         {topNote + "a" + topNoteEnd,
          "note: The archive \"ARCHIVE\" holds 1 file or folder beside its Outlook for Mac folders that was not "
          "read: \"a/Thumbs.db\"."}},
        {"many-strays",
         R"({"name": "Local/com.microsoft.__Messages/Inbox/m.xml", )" + message + R"(},
            {"name": "1", "data": "x"}, {"name": "2", "data": "x"}, {"name": "3", "data": "x"},
            {"name": "4", "data": "x"}, {"name": "5", "data": "x"}, {"name": "6", "data": "x"},
            {"name": "7", "data": "x"})",
         inbox,
         {"note: The archive \"ARCHIVE\" holds 7 files or folders beside its Outlook for Mac folders that were not "
          "read: \"1\", \"2\", \"3\", \"4\", \"5\" and 2 more."}},
        {"two-top-folders",
         R"({"name": "a/Local/com.microsoft.__Messages/Inbox/m.xml", )" + message + R"(},
            {"name": "b/Local/com.microsoft.__Messages/Other/m.xml", )" +
             message + "}",
         inbox,
         {"note: The Outlook for Mac folders of the archive \"ARCHIVE\" lie in its folder \"a\": that folder was "
          "read as the top of the archive.",
          "lost 0: The archive \"ARCHIVE\" holds the Outlook for Mac folders of another archive in its folder "
          "\"b\": they were not converted."}},
        {"second-archive-beside-the-top",
         R"({"name": "Local/com.microsoft.__Messages/Inbox/m.xml", )" + message + R"(},
            {"name": "Categories.xml", "data": "<categories/>"},
            {"name": "copy/old/Accounts/a@b/com.microsoft.__Messages/Inbox/m.xml", )" +
             message + "}",
         inbox,
         {"lost 0: The archive \"ARCHIVE\" holds the Outlook for Mac folders of another archive in its folder "
          "\"copy/old\": they were not converted."}},
        {"layout-at-the-top-too",
         R"({"name": "Local/com.microsoft.__Messages/Inbox/m.xml", )" + message + R"(},
            {"name": "Local/x/Local/com.microsoft.__Messages/Other/m.xml", )" +
             message + "}",
         inbox,
         {"note: The archive \"ARCHIVE\" holds 1 file in its folder \"Local/x/Local/com.microsoft.__Messages/Other\" "
          "that was not read as items: \"m.xml\"."}},
    };
    // Each case's entries are wrapped in {"entries": [ ... ]} here, so the cases list only the
    // entry objects themselves.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        ErrorCapture errors;
        int result = -1;
        auto store = velquist_test::OpenStore(
            velquist_test::MakeArchive(scratch, c.name, "{\"entries\": [" + c.entries + "]}"), result);
        ASSERT_EQ(0, result);
        // The root line is common to every case and is prefixed here; c.tree holds only what lies
        // below it.
        EXPECT_EQ("FILE [9] -1\n" + c.tree, TreeOf(c.name, store));
        // Unlike the re-zipped test, no note is dropped here: every note, including those for
        // strays and second layouts, must match exactly and in order.
        EXPECT_EQ(c.notes, Notes(store));
        // Every case holds a layout, so none may be flagged as holding nothing to convert,
        // whatever it also holds.
        EXPECT_TRUE(NothingToConvertText(*store).empty());
    }
}

// Beside a wrapping folder, things that are no archive do not make one: a
// ZIP without the layout anywhere still holds no folders, and says nothing
// else.
TEST(OLMArchiveStore, NoLayoutAnywhereHoldsNoFolders) {
    // "Locals" is not "Local", so no folder anywhere, however deep, is taken as the layout. The
    // stray .DS_Store at the top adds no note of its own: the single "nothing" note is all that is
    // said.
    ScratchFolder scratch;
    ErrorCapture errors;
    int result = -1;
    auto store = velquist_test::OpenStore(velquist_test::MakeArchive(scratch, "no-layout", R"({"entries": [
        {"name": "outer/inner/Locals/com.microsoft.__Messages/Inbox/m.xml", "data": "<emails/>"},
        {"name": ".DS_Store", "data": "ds"}]})"),
                                          result);
    ASSERT_EQ(0, result);
    EXPECT_EQ(std::vector<std::string>{"nothing: The file \"ARCHIVE\" holds no Outlook for Mac folders."},
              Notes(store));
}

// A ZIP file with nothing of an archive in it opens (it is a ZIP archive),
// and says it holds no folders; what holds something, if only documents that
// are not converted or empty mail folders, does not.
TEST(OLMArchiveStore, ZipFilesWithoutFoldersSaySo) {
    // nothing marks archives that must report no folders. "tasks-only" and "empty-mail-folder"
    // hold something of the layout and must report nothing at all.
    const struct {
        const char* name;
        const char* description;
        bool nothing;
    } cases[] = {
        {"text-files", R"({"preset": "text-files"})", true},
        {"empty", R"({"preset": "empty"})", true},
        {"empty-local", R"({"entries": [{"name": "Local/", "directory": true}]})", true},
        {"near-miss", R"({"entries": [{"name": "Locals/com.microsoft.__Messages/Inbox/m.xml", "data": "<emails/>"}]})",
         true},
        {"tasks-only", R"({"tasks": [{"path": "Local/Tasks/Tasks.xml", "items": [{"OPFTaskCopyName": "t"}]}]})", false},
        {"empty-mail-folder", R"({"entries": [{"name": "Local/com.microsoft.__Messages/Inbox/", "directory": true}]})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        ErrorCapture errors;
        int result = -1;
        auto store = velquist_test::OpenStore(velquist_test::MakeArchive(scratch, c.name, c.description), result);
        ASSERT_EQ(0, result);
        // An archive without folders still counts as opened: Open answered 0 and the store stays
        // open.
        EXPECT_TRUE(store->IsOpen());
        const std::vector<std::string> notes = Notes(store);
        if (c.nothing) {
            // The root has no subfolders: no empty "On My Computer" or other folder is made for a
            // ZIP without the layout.
            EXPECT_EQ(0u, store->GetRootFolder()->GetSubFolderCount());
            EXPECT_EQ(std::vector<std::string>{"nothing: The file \"ARCHIVE\" holds no Outlook for Mac folders."},
                      notes);
            // NothingToConvertText gives the same sentence as the note, with the archive's real
            // path in place of ARCHIVE.
            EXPECT_EQ(WideToUTF8(NothingToConvertText(*store)),
                      "The file \"" + store->GetPath() + "\" holds no Outlook for Mac folders.");
        } else {
            // The streamed message is evaluated only when the expectation fails, that is when
            // notes is not empty, so front() then has an element and shows the first unexpected
            // note.
            EXPECT_TRUE(notes.empty()) << notes.front();
        }
    }
}

// Names that hold a NUL byte are read whole, and said: a folder's NUL is
// cleaned like any control character, and what lies outside the folders is
// said as such; a name that gives no path at all loses its entry, which is
// counted; a leading "/" is read from the top. Both reading modes.
TEST(OLMArchiveStore, EntryNamesThatCannotBeReadAsStoredAreReported) {
    // The cut is inserted as a raw JSON value: null keeps the end record, and "end_record" removes
    // it so the local headers are walked. The same names must give the same result in both modes.
    for (const char* cut : {"null", "\"end_record\""}) {
        SCOPED_TRACE(std::string("cut ") + cut);
        ScratchFolder scratch;
        ErrorCapture errors;
        int result = -1;
        auto store = velquist_test::OpenStore(
            velquist_test::MakeArchive(scratch, "names", std::string(R"({"cut": )") + cut + R"(, "entries": [
              {"name": "\u0000hidden", "data": "lost bytes"},
              {"name": "/", "data": "more lost bytes"},
              {"name": "\u0000", "data": ""},
              {"name": "Local/com.microsoft.__Messages/Inbox/message_00000.xml\u0000.junk",
               "data": "<emails><email><OPFMessageCopySubject>cut</OPFMessageCopySubject></email></emails>"},
              {"name": "/Local/com.microsoft.__Messages/Inbox/message_00001.xml",
               "data": "<emails><email><OPFMessageCopySubject>rooted</OPFMessageCopySubject></email></emails>"},
              {"name": "Local/com.microsoft.__Messages/Fol\u0000der/message_00000.xml",
               "data": "<emails><email><OPFMessageCopySubject>in Fol_der</OPFMessageCopySubject></email></emails>"}]})"),
            result);
        ASSERT_EQ(0, result);
        // "Fol\0der" becomes "Fol_der", with the NUL cleaned like a control character. Inbox holds
        // 2: the name cut after ".xml" by a NUL is read whole, and the name with a leading "/" is
        // read from the top.
        EXPECT_EQ("FILE [9] -1\n  On My Computer [8] -1\n    Fol_der [4] 1\n    Inbox [4] 2\n", TreeOf("names", store));
        std::vector<std::string> notes = Notes(store);
        // As in the re-zipped test, a leading note about the central directory, which only the
        // local header walk may add, is set aside.
        if (!notes.empty() && notes[0].find("central directory") != std::string::npos) notes.erase(notes.begin());
        // The summary of names beside the folders comes first and sorted ("\0" before "\0hidden").
        // Then one note per entry follows, in the archive's order, each showing the NUL as the two
        // characters "\0". The entry named "/" has no usable name and is the one lost item.
        EXPECT_EQ(
            (std::vector<std::string>{
                "note: The archive \"ARCHIVE\" holds 2 files or folders beside its Outlook for Mac folders that were "
                "not read: \"\\0\", \"\\0hidden\".",
                "note: The archive entry \"\\0hidden\" of \"ARCHIVE\" has a name holding a NUL byte: it was read "
                "whole, the NUL byte included.",
                "lost 1: The archive entry \"/\" of \"ARCHIVE\" has no usable name: it was not converted.",
                "note: The archive entry \"\\0\" of \"ARCHIVE\" has a name holding a NUL byte: it was read whole, "
                "the NUL byte included.",
                "note: The archive entry \"Local/com.microsoft.__Messages/Inbox/message_00000.xml\\0.junk\" of "
                "\"ARCHIVE\" has a name holding a NUL byte: it was read whole, the NUL byte included.",
                "note: The archive entry \"Local/com.microsoft.__Messages/Fol\\0der/message_00000.xml\" of "
                "\"ARCHIVE\" has a name holding a NUL byte: it was read whole, the NUL byte included.",
            }),
            notes);
    }
}

// Encrypted entries are never read: an encrypted message or contacts or
// calendar document of the archive's folders keeps its place, and fails
// there when it is read, said as encrypted (a document as at least one item,
// as its count cannot be read); an encrypted attachment is said, and its
// message says it cannot open it; what lies outside the folders is only
// said. A folder of encrypted messages stays, counting them.
TEST(OLMArchiveStore, EncryptedEntriesAreReportedAsEncrypted) {
    // The description has no opening brace: each form's fields begin the JSON object with "{" and,
    // where present, end with a comma, and "}" is appended when the archive is made.
    const std::string description = R"(
      "entries": [
        {"name": "Categories.xml", "data": "<categories/>", "encrypted": "aes"},
        {"name": "Local/Address Book/Contacts.xml", "data": "<contacts elementCount=\"1\"><contact/></contacts>",
         "encrypted": "zipcrypto"},
        {"name": "Local/Calendar/Calendar.xml", "method": "deflated", "encrypted": "aes",
         "data": "<appointments elementCount=\"2\"><appointment/><appointment/></appointments>"}],
      "messages": [
        {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00000.xml", "subject": "good",
         "message_id": "g@example.com", "plain": "ok"},
        {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00001.xml", "subject": "zipcrypto",
         "message_id": "z@example.com", "plain": "secret", "encrypted": "zipcrypto"},
        {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00002.xml", "subject": "aes",
         "message_id": "a@example.com", "plain": "secret", "method": "deflated", "encrypted": "aes"},
        {"folder": "Local/com.microsoft.__Messages/Secret", "file": "message_00000.xml", "subject": "hidden",
         "message_id": "h@example.com", "plain": "secret", "encrypted": "zipcrypto"},
        {"folder": "Local/com.microsoft.__Messages/Inbox", "file": "message_00003.xml", "subject": "attached",
         "message_id": "w@example.com", "plain": "see",
         "attachments": [{"name": "hidden.txt", "data": "secret", "url": "Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/w_0000", "encrypted": "aes"}]}])";
    // The same entries are read from the central directory, by the local header walk, and from a
    // re-zipped copy whose names all start with "sample/" and which has directory entries.
    const struct {
        const char* name;
        std::string fields;
    } forms[] = {
        {"central", "{"},
        {"local", R"({"cut": "end_record",)"},
        {"zipped-again", R"({"name_prefix": "sample/", "directory_entries": true,)"},
    };
    // Shared by the notes, the items' refusals and the error log, so all three must word the
    // encryption the same way.
    const std::string encrypted = "\" is encrypted: encrypted entries cannot be read";
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        ScratchFolder scratch;
        ErrorCapture errors;
        int result = -1;
        auto store = velquist_test::OpenStore(
            velquist_test::MakeArchive(scratch, form.name, form.fields + description + "}"), result);
        ASSERT_EQ(0, result);
        // The contacts and calendar folders show 0 because an encrypted document's item count
        // cannot be read. Inbox counts all four of its messages, encrypted ones included, and the
        // encrypted-only Secret folder still exists with 1.
        EXPECT_EQ(
            "FILE [9] -1\n  On My Computer [8] -1\n    Address Book [7] -1\n      Contacts [2] 0\n"
            "    Calendar [7] -1\n      Calendar [1] 0\n    Inbox [4] 4\n    Secret [4] 1\n",
            TreeOf(form.name, store));
        // Only the re-zipped form keeps its "sample/" prefix in the entry names its notes and
        // refusals give.
        const std::string prefix = std::string(form.name) == "zipped-again" ? "sample/" : "";
        const std::string tail = "\" of \"ARCHIVE" + encrypted + ".";
        // Only two encrypted entries are named as notes: Categories.xml, which lies outside the
        // folders, and the attachment. The encrypted messages and documents are reported later, at
        // their items.
        std::vector<std::string> expected = {
            "note: The archive entry \"" + prefix + "Categories.xml" + tail,
            "note: The archive entry \"" + prefix +
                "Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/w_0000" + tail,
        };
        std::vector<std::string> notes = Notes(store);
        while (!notes.empty() && notes[0].find("The archive entry") == std::string::npos) notes.erase(notes.begin());
        EXPECT_EQ(expected, notes);

        // The readable messages read; the encrypted ones fail in their
        // folder; the encrypted attachment is found, and does not open.
        const std::string document = "The item's document \"" + prefix;
        auto inbox = velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Inbox"));
        ASSERT_EQ(4u, inbox.size());
        // Items 0 and 3 are the two unencrypted messages and read with status 0.
        for (size_t i : {size_t(0), size_t(3)}) EXPECT_EQ(0, inbox[i]->GetStatus());
        for (size_t i : {size_t(1), size_t(2)}) {
            EXPECT_FALSE(inbox[i]->GetAsset());
            EXPECT_EQ(1, inbox[i]->GetFailedItemCount());
            // Index i doubles as the file number, since messages 1 and 2 are message_00001.xml and
            // message_00002.xml in this Inbox.
            EXPECT_EQ(UTF8ToWide(document + "Local/com.microsoft.__Messages/Inbox/message_0000" + std::to_string(i) +
                                 ".xml" + encrypted + "."),
                      inbox[i]->GetRefusal());
        }
        // The attachment's entry is found, so AttachmentData does not say "(not found)", but it
        // cannot be read because it is encrypted.
        EXPECT_EQ("(unreadable)", AttachmentData(store, inbox[3]));
        EXPECT_EQ(1u, velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/Secret")).size());
        // A document's count cannot be read: it fails as one item.
        for (const char* path : {"Address Book/Contacts", "Calendar/Calendar"}) {
            auto items = velquist_test::Walk(velquist_test::FolderAt(store, L"On My Computer/" + UTF8ToWide(path)));
            ASSERT_EQ(1u, items.size()) << path;
            EXPECT_FALSE(items[0]->GetAsset());
            EXPECT_EQ(1, items[0]->GetFailedItemCount());
            EXPECT_EQ(UTF8ToWide(document + "Local/" + path + ".xml" + encrypted + ": its items were not converted."),
                      items[0]->GetRefusal());
        }
        // The error log must not blame encrypted entries on another cause such as an unsupported
        // compression method, damage or a CRC mismatch.
        for (const char* misleading : {"compression method", "truncated or damaged", "CRC", "cannot be read as"})
            EXPECT_EQ(std::string::npos, errors.Text().find(misleading)) << errors.Text();
        EXPECT_NE(std::string::npos, errors.Text().find("is encrypted: encrypted entries cannot be read"));
    }
}

// Every file of the archive's folders is an item, a document, or named once
// in a plain line: a document named in capitals is read as any other, a
// file that is no document is named with its folder, AppleDouble metadata
// (a "._" name and its magic) is skipped and said, and a whole XML document
// that holds no item makes no folder. A "._" name alone, or a document of a
// folder of items that is cut, is still read and fails as before.
TEST(OLMArchiveStore, EveryFileOfTheFoldersIsReadOrNamed) {
    const std::string sampleTree = std::string(velquist_test::kGeneratedSampleTree);
    // Inserts a line right after the first occurrence of `after` in the sample tree. For example,
    // after "    Address Book [7] -1\n" the "._Contacts" line is placed ahead of "      Contacts
    // [2] 2\n".
    auto withLine = [&sampleTree](const std::string& after, const std::string& line) {
        const size_t at = sampleTree.find(after) + after.size();
        return sampleTree.substr(0, at) + line + sampleTree.substr(at);
    };
    // The sample's tree with another count of items in its Inbox.
    auto inboxOf = [&sampleTree](const std::string& count) {
        std::string tree = sampleTree;
        const std::string line = "    Inbox [4] 2\n";
        // replace edits the local copy and returns it by reference, which is then returned by
        // value.
        return tree.replace(tree.find(line), line.size(), "    Inbox [4] " + count + "\n");
    };
    // The common start of every note that names files not read, whether they lie beside the
    // folders or within one.
    const std::string notRead = "note: The archive \"ARCHIVE\" holds ";
    const struct {
        const char* name;
        std::string description;
        std::string tree;
        std::vector<std::string> notes;
    } cases[] = {
        {"contacts in capitals",
         R"({"preset": "sample", "contacts": [{"path": "Local/Address Book/Contacts.XML", "items": [
            {"OPFContactCopyDisplayName": "Ann"}, {"OPFContactCopyDisplayName": "Bob"}]}]})",
         sampleTree,
         {}},
        {"files that are no documents beside the contacts",
         R"({"preset": "sample", "entries": [{"name": "Local/Address Book/Contacts.bak", "data": "<contacts/>"},
            {"name": "Local/Address Book/Thumbs.db", "data": "th"}]})",
         sampleTree,
         {notRead + "2 files in its folder \"Local/Address Book\" that were not read as items: \"Contacts.bak\", "
                    "\"Thumbs.db\"."}},
        {"files where no folder reads them",
         R"({"preset": "sample", "entries": [{"name": "Accounts/readme.txt", "data": "r"},
            {"name": "Local/com.microsoft.__Messages/index.txt", "data": "i"},
            {"name": "Local/Projects/com.microsoft.__Messages/Inbox/message_00000.xml",
             "data": "<emails><email><OPFMessageCopySubject>s</OPFMessageCopySubject></email></emails>"}]})",
         sampleTree,
         {notRead + "1 file in its folder \"Accounts\" that was not read as items: \"readme.txt\".",
          "lost 1: The archive \"ARCHIVE\" holds 1 message document in its folder "
          "\"Local/Projects/com.microsoft.__Messages/Inbox\" that was not read, as no mail folder reads the folder "
          "it lies in: \"message_00000.xml\".",
          notRead + "1 file in its folder \"Local/com.microsoft.__Messages\" that was not read as items: "
                    "\"index.txt\"."}},
        {"a view's settings in the calendar's folder",
         R"({"preset": "sample", "entries": [
            {"name": "Local/Calendar/Settings.xml", "data": "<settings><view/></settings>"}]})",
         sampleTree,
         {notRead + "1 file in its folder \"Local/Calendar\" that was not read as items: \"Settings.xml\"."}},
        {"AppleDouble files beside every file",
         R"({"preset": "sample", "apple_double": true})",
         sampleTree,
         {notRead +
          "11 AppleDouble files, the metadata that copies to FAT or exFAT disks and some ZIP tools write beside a "
          "file, which were skipped: \"Accounts/me@example.com/com.microsoft.__Messages/Sent Items/"
          "._message_00000.xml\", \"Local/Address Book/._Contacts.xml\", \"Local/Address Book/._Groups.xml\", "
          "\"Local/Calendar/._Calendar.xml\", \"Local/Notes/._Notes.xml\" and 6 more."}},
        {"a \"._\" name that holds contacts",
         R"({"preset": "sample", "entries": [{"name": "Local/Address Book/._Contacts.xml",
            "data": "<contacts elementCount=\"1\"><contact/></contacts>"}]})",
         withLine("    Address Book [7] -1\n", "      ._Contacts [2] 1\n"),
         {}},
        {"a cut document in the calendar's folder",
         R"({"preset": "sample", "entries": [{"name": "Local/Calendar/Settings.xml", "data": "<settings><vi"}]})",
         withLine("      Calendar [1] 2\n", "      Settings [1] 0\n"),
         {}},
        {"files of mail folders that hold no message, and two that hold one",
         R"({"preset": "sample", "entries": [
            {"name": "Local/com.microsoft.__Messages/Inbox/.DS_Store", "data": "no magic"},
            {"name": "Local/com.microsoft.__Messages/Inbox/Thumbs.db", "data_hex": "d0cf11e0a1b11ae1"},
            {"name": "Local/com.microsoft.__Messages/Inbox/readme.txt", "data": "read me"},
            {"name": "Local/com.microsoft.__Messages/Inbox/stray.eml", "data": "Subject: s\r\n\r\nbody\r\n"},
            {"name": "Local/com.microsoft.__Messages/Inbox/Settings.xml", "data": "<settings><view/></settings>"},
            {"name": "Local/com.microsoft.__Messages/Inbox/copy.xml",
             "data": "<emails><email><OPFMessageCopySubject>copy</OPFMessageCopySubject></email></emails>"},
            {"name": "Local/com.microsoft.__Messages/Inbox/message_00009",
             "data": " <emails><email><OPFMessageCopySubject>bare</OPFMessageCopySubject></email></emails>"},
            {"name": "Local/com.microsoft.__Messages/Inbox/Sub folder/notes.txt", "data": "n"}]})",
         inboxOf("4"),
         {notRead + "5 files in its folder \"Local/com.microsoft.__Messages/Inbox\" that were not read as items: "
                    "\".DS_Store\", \"Settings.xml\", \"Thumbs.db\", \"readme.txt\", \"stray.eml\".",
          notRead + "1 file in its folder \"Local/com.microsoft.__Messages/Inbox/Sub folder\" that was not read "
                    "as items: \"notes.txt\"."}},
        {"empty files: no folder made of one, an empty document a failed message",
         R"({"preset": "sample", "entries": [
            {"name": "Local/com.microsoft.__Messages/Inbox/empty.txt", "data": ""},
            {"name": "Local/com.microsoft.__Messages/Inbox/Icon\r", "data": ""},
            {"name": "Local/com.microsoft.__Messages/Inbox/message_00005.xml", "data": ""},
            {"name": "Local/com.microsoft.__Messages/Inbox/blank.xml", "data": ""},
            {"name": "Local/Address Book/empty.txt", "data": ""}]})",
         inboxOf("4"),
         {notRead + "1 file that Finder leaves in the folders it shows (\".DS_Store\", its view settings, and "
                    "\"Icon\r\", the empty file of a folder's own icon), which hold no items; it was skipped: "
                    "\"Local/com.microsoft.__Messages/Inbox/Icon\r\".",
          notRead + "1 file in its folder \"Local/Address Book\" that was not read as items: \"empty.txt\".",
          notRead + "1 file in its folder \"Local/com.microsoft.__Messages/Inbox\" that was not read as items: "
                    "\"empty.txt\"."}},
        // A layout file's name, or a folder of attachment files no item
        // reads, exempts only what such a file is for: a document of the
        // archive's items is lost there, and its items are counted.
        {"the archive's categories as its top Categories.xml",
         R"({"preset": "sample", "entries": [{"name": "Categories.xml",
            "data": "<categories><category OPFCategoryCopyName=\"Blue\"></category></categories>"}]})",
         sampleTree,
         {}},
        {"a calendar document as the archive's top Categories.xml",
         R"({"preset": "sample", "entries": [{"name": "Categories.xml",
            "data": "<appointments><appointment/><appointment/><appointment/></appointments>"}]})",
         sampleTree,
         {"lost 3: The archive \"ARCHIVE\" holds 1 document of the archive's items beside its Outlook for Mac "
          "folders that was not read, as no folder of the archive reads it there: \"Categories.xml\"; its 3 items "
          "were not converted."}},
        {"a file of no categories as the archive's top categories.XML, a message beside it",
         R"({"preset": "sample", "entries": [{"name": "categories.XML", "data": "Blue"},
            {"name": "message_00000.xml", "data": "<emails><email/></emails>"}]})",
         sampleTree,
         {notRead + "1 file or folder beside its Outlook for Mac folders that was not read: \"categories.XML\".",
          "lost 1: The archive \"ARCHIVE\" holds 1 document of the archive's items beside its Outlook for Mac "
          "folders that was not read, as no folder of the archive reads it there: \"message_00000.xml\"; its item "
          "was not converted."}},
        {"documents of no items, and a contacts document in a folder beside the archive's folders",
         R"({"preset": "sample", "entries": [{"name": "Calendar.xml", "data": "<appointments/>"},
            {"name": "old/Address Book/Contacts.xml", "data": "<contacts><contact/><contact/></contacts>"}]})",
         sampleTree,
         {notRead + "2 files or folders beside its Outlook for Mac folders that were not read: \"Calendar.xml\", "
                    "\"old\".",
          "lost 2: The archive \"ARCHIVE\" holds 1 document of the archive's items beside its Outlook for Mac "
          "folders that was not read, as no folder of the archive reads it there: \"old/Address Book/Contacts.xml\"; "
          "its 2 items were not converted."}},
        {"files of the folders of attachment files of the calendar and the address book",
         R"({"preset": "sample", "entries": [
            {"name": "Local/Calendar/com.microsoft.__Attachments/export.xml",
             "data": "<appointments><appointment/><appointment/><appointment/></appointments>"},
            {"name": "Local/Calendar/com.microsoft.__Attachments/photo.jpg", "data": "jpg"},
            {"name": "Local/Address Book/com.microsoft.__Attachments/book", "data": "<contacts><contact/></contacts>"},
            {"name": "Local/Address Book/com.microsoft.__Attachments/none.xml", "data": "<contacts/>"}]})",
         sampleTree,
         {notRead + "1 file in its folder \"Local/Address Book/com.microsoft.__Attachments\" that was not read as "
                    "items: \"none.xml\".",
          "lost 1: The archive \"ARCHIVE\" holds 1 document of the archive's items in its folder \"Local/Address "
          "Book/com.microsoft.__Attachments\" that was not read, as no folder of the archive reads it there: "
          "\"book\"; its item was not converted.",
          notRead + "1 file in its folder \"Local/Calendar/com.microsoft.__Attachments\" that was not read as "
                    "items: \"photo.jpg\".",
          "lost 3: The archive \"ARCHIVE\" holds 1 document of the archive's items in its folder "
          "\"Local/Calendar/com.microsoft.__Attachments\" that was not read, as no folder of the archive reads it "
          "there: \"export.xml\"; its 3 items were not converted."}},
        {"folders' own entries written without their closing \"/\"",
         R"({"preset": "sample", "entries": [{"name": "Accounts", "data": ""},
            {"name": "Local/Address Book", "data": ""}]})",
         sampleTree,
         {}},
        {"Finder's files in every folder, every name decomposed",
         R"({"preset": "sample", "finder_shown": true})",
         sampleTree,
         {notRead + "28 files that Finder leaves in the folders it shows (\".DS_Store\", its view settings, and "
                    "\"Icon\r\", the empty file of a folder's own icon), which hold no items; they were skipped: "
                    "\".DS_Store\", \"Icon\r\", \"Accounts/.DS_Store\", \"Accounts/Icon\r\", "
                    "\"Accounts/me@example.com/.DS_Store\" and 23 more."}},
    };
    // Every case is built on the sample preset plus its extra entries, so the tree and note
    // differences come only from what the case adds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        ErrorCapture errors;
        int result = -1;
        // The same archive name serves every case, as each case has its own scratch folder.
        auto store = velquist_test::OpenStore(velquist_test::MakeArchive(scratch, "every-file", c.description), result);
        ASSERT_EQ(0, result);
        EXPECT_EQ(c.tree, TreeOf("every-file", store));
        EXPECT_EQ(c.notes, Notes(store));
        // The store's list of unconverted documents must hold 3 in every case, so none of the
        // files a case adds may be added to it.
        EXPECT_EQ(3u, store->GetUnconvertedDocuments().size());
        // Every mail folder gives as many items as it lists, each a message
        // (or a failed one), none of them a file that holds no message.
        for (const wchar_t* path : {L"On My Computer/Inbox", L"On My Computer/Inbox/Sub folder"}) {
            auto folder = velquist_test::FolderAt(store, path);
            ASSERT_TRUE(folder);
            // The count a folder reports must match the items its iterator yields. In
            // "inboxOf("4")" cases the two extra items are the files that do hold a message
            // (copy.xml, message_00009, message_00005.xml or blank.xml), while the other files are
            // only named in the notes.
            EXPECT_EQ(static_cast<size_t>(folder->GetAssetCount()), velquist_test::Walk(folder).size());
        }
    }
}
