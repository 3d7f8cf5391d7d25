// The Entourage package's fixed part and its Contacts and Calendar folders:
// built-in templates, HFS codes, item file names, one item per file.
#include <fstream>

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "core/StringUtilities.h"
#include "mail/PythonCheck.h"
#include "output/EntourageItemFolders.h"
#include "output/EntouragePackageFiles.h"
#include "output/EntourageResources.h"
#include "test_entourage_fakes.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

// The name under which the 32 bytes of Finder information are kept as a user extended attribute on
// Linux.
const char kFinderInfo[] = "user.com.apple.FinderInfo";

// The 32 bytes of Finder information, or "" when the file system keeps none.
std::string FinderInfo(const std::string& path) {
    // The 64-byte buffer leaves room beyond the 32 expected bytes. A larger attribute makes
    // getxattr fail, and that reads as "" just like a missing one.
    char buffer[64];
    ssize_t n = getxattr(path.c_str(), kFinderInfo, buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// The temporary stream is destroyed at the end of the statement, so the file is closed and
// complete when the next line runs.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(EntouragePackageFiles, BuiltInTemplatesAreTheResourceFilesByteForByte) {
    struct Row {
        const char* name;
        const char* type;
        const char* file;
    } rows[] = {{"Entourage_Archive", "xml", "Entourage_Archive.xml"},
                {"Entourage_Info", "plist", "Entourage_Info.plist"},
                {"Entourage_PkgInfo", "", "Entourage_PkgInfo"}};
    // The resources are looked up by name and type. Type "" stands for a file with no extension,
    // like PkgInfo.
    for (const Row& row : rows) {
        const EmbeddedResource* resource = FindEntourageResource(row.name, row.type);
        ASSERT_NE(resource, nullptr) << row.name;
        std::string onDisk = ReadFile(std::string(VELQUIST_SOURCE_DIR "/app/resources/") + row.file);
        // Compares the size and every byte, so a truncated or re-encoded embedded copy fails.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(resource->data), resource->size), onDisk) << row.file;
    }
    // A matching name with the wrong type is not found.
    EXPECT_EQ(FindEntourageResource("Entourage_Info", "xml"), nullptr);
    EXPECT_EQ(FindEntourageResource("Entourage_Missing", ""), nullptr);
}

TEST(EntouragePackageFiles, WritesTheTemplatesThatIndependentReadersAccept) {
    TempDir dir;
    ASSERT_TRUE(WriteEntouragePackageFiles(dir.Path()));
    // Exactly these three files: the package files add no folders of their own.
    EXPECT_EQ(ListFiles(dir.Path()),
              (std::vector<std::string>{"Archive.xml", "Contents/Info.plist", "Contents/PkgInfo"}));
    // The plist's package type and signature are the PkgInfo's eight bytes.
    int exitCode = -1;
    // The root is spliced into the script source, so it is passed no stdin. A quote in the
    // temporary path would break the script.
    std::string out = RunPythonCheck(
        "import plistlib, sys, xml.dom.minidom\n"
        "root = '" +
            dir.Path() +
            "'\n"
            "p = plistlib.load(open(root + '/Contents/Info.plist', 'rb'))\n"
            "pkg = open(root + '/Contents/PkgInfo', 'rb').read().decode()\n"
            "assert pkg == p['CFBundlePackageType'] + p['CFBundleSignature'], pkg\n"
            "doc = xml.dom.minidom.parse(root + '/Archive.xml')\n"
            "print(sorted(s.getAttribute('name') for s in doc.getElementsByTagName('section')))\n",
        "", &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    // Archive.xml declares one section for each of the package's three folders.
    EXPECT_EQ(out, "['Calendar', 'Contacts', 'Mail']\n");
}

TEST(EntouragePackageFiles, KeepsFilesAlreadyThereAndFailsWhenItCannotWrite) {
    TempDir dir;
    fs::create_directories(Join(dir.Path(), "Contents"));
    WriteFile(Join(dir.Path(), "Archive.xml"), "mine");
    // Succeeds even though Archive.xml exists, and the user's file is left as it was.
    ASSERT_TRUE(WriteEntouragePackageFiles(dir.Path()));
    EXPECT_EQ(ReadFile(Join(dir.Path(), "Archive.xml")), "mine");

    // A file where "Contents" belongs: the package cannot be completed.
    TempDir blocked;
    // A plain file where a directory must go makes creating Contents fail.
    WriteFile(Join(blocked.Path(), "Contents"), "not a directory");
    ErrorLogCapture errors;
    EXPECT_FALSE(WriteEntouragePackageFiles(blocked.Path()));
    // The failure is also written to ErrorLogFile under the function's name.
    EXPECT_NE(errors.Text().find("ERROR: WriteEntouragePackageFiles"), std::string::npos);
}

TEST(EntouragePackageFiles, HFSCodesGoIntoTheFinderInformation) {
    TempDir dir;
    // The test skips rather than fails, because the Finder bytes can only be stored as extended
    // attributes.
    if (!FileSystemTakesUserAttributes(dir.Path())) GTEST_SKIP() << "no user extended attributes here";
    std::string mailbox = Join(dir.Path(), "Inbox.mbox");
    WriteFile(mailbox, "");
    // Bytes past the codes that a Mac put there stay as they were.
    std::string existing(32, '\0');
    // Byte 8 holds a nonzero marker past the first 8 bytes, which are type and creator.
    existing[8] = '\x40';
    ASSERT_EQ(setxattr(mailbox.c_str(), kFinderInfo, existing.data(), existing.size(), 0), 0);
    ASSERT_TRUE(SetMailboxFileHFSCodes(mailbox));
    std::string info = FinderInfo(mailbox);
    ASSERT_EQ(info.size(), 32u);
    // Type "MBOX" and creator "OPIM" fill bytes 0 to 7.
    EXPECT_EQ(info.substr(0, 8), "MBOXOPIM");
    EXPECT_EQ(info[8], '\x40');

    ASSERT_TRUE(WriteEntouragePackageFiles(dir.Path()));
    // The package's Archive.xml gets type "TEXT" and the same creator.
    EXPECT_EQ(FinderInfo(Join(dir.Path(), "Archive.xml")).substr(0, 8), "TEXTOPIM");
}

TEST(EntouragePackageFiles, MissingFileGivesFalseWithoutFailingTheCaller) {
    // A missing directory gives false rather than an exception or a failed assertion.
    EXPECT_FALSE(SetMailboxFileHFSCodes("/nonexistent/velquist/Inbox.mbox"));
}

TEST(EntourageItemFolders, ItemFileNamesCarryTheNumberAsLetters) {
    TempDir dir;
    struct Row {
        int64_t count;
        const wchar_t* expected;
    } rows[] = {{0, L"OUTLOOKEXPORTEDADR0000000A"},   {1, L"OUTLOOKEXPORTEDADR0000000B"},
                {9, L"OUTLOOKEXPORTEDADR0000000J"},   {10, L"OUTLOOKEXPORTEDADR000000BA"},
                {123, L"OUTLOOKEXPORTEDADR00000BCD"}, {-1, L"OUTLOOKEXPORTEDADR0000000A"}};
    // Each decimal digit becomes a letter, 'A' + digit, padded with '0' to eight characters: 10
    // becomes "BA", 123 becomes "BCD", and -1 gives the same as 0.
    for (const Row& row : rows)
        EXPECT_EQ(MakeEntourageItemFileName(dir.Path(), kEntourageContactFileTemplate, row.count), row.expected)
            << row.count;
    EXPECT_EQ(MakeEntourageItemFileName(dir.Path(), kEntourageCalendarFileTemplate, 2), L"OUTLOOKEXPORTEDCAL0000000C");
    // A gap in the numbering (an item file removed by hand) never makes two
    // items share a file.
    WriteFile(Join(dir.Path(), "OUTLOOKEXPORTEDCAL0000000C"), "x");
    WriteFile(Join(dir.Path(), "OUTLOOKEXPORTEDCAL0000000D"), "x");
    // Count 2 would give "C". "C" and "D" already exist, so the next free name, "E", is used.
    EXPECT_EQ(MakeEntourageItemFileName(dir.Path(), kEntourageCalendarFileTemplate, 2), L"OUTLOOKEXPORTEDCAL0000000E");
}

namespace {

// A package-like store for the item folders to belong to.
struct ItemFolderFixture {
    // A fake store named "Package" rooted at the temporary directory. It creates the two item
    // folders that the asset folders map onto.
    ItemFolderFixture() : store(MakeFakeStore(dir.Path(), L"Package", std::make_shared<std::vector<std::string>>())) {
        fs::create_directories(Join(dir.Path(), "Contacts"));
        fs::create_directories(Join(dir.Path(), "Calendar"));
    }
    boost::shared_ptr<MSEVCFAssetFolder> Contacts() {
        // The folder is loaded right away so that its count and next name reflect what is already
        // on disk.
        auto folder = boost::make_shared<MSEVCFAssetFolder>(Join(dir.Path(), "Contacts"), store, FakeRoot(store));
        folder->LoadContents();
        return folder;
    }
    boost::shared_ptr<MSEICSAssetFolder> Calendar() {
        auto folder = boost::make_shared<MSEICSAssetFolder>(Join(dir.Path(), "Calendar"), store, FakeRoot(store));
        folder->LoadContents();
        return folder;
    }
    AddAssetResult Add(const boost::shared_ptr<IAssetFolderMutable>& folder, boost::shared_ptr<IAsset> asset) {
        // Adds with empty options and an empty string for every argument after the asset.
        return folder->AddAsset(asset, {}, {}, {}, std::string());
    }
    TempDir dir;
    boost::shared_ptr<FakeStore> store;
};

}  // namespace

TEST(EntourageItemFolders, CountOfExistingEntriesPicksTheNextName) {
    ItemFolderFixture f;
    // Any visible entry counts (the package's files have no extension, and a
    // directory counts too); a hidden one does not.
    WriteFile(Join(f.dir.Path(), "Contacts/OUTLOOKEXPORTEDADR0000000A"), "x");
    fs::create_directories(Join(f.dir.Path(), "Contacts/sub"));
    WriteFile(Join(f.dir.Path(), "Contacts/.DS_Store"), "x");
    auto contacts = f.Contacts();
    // The file and the "sub" directory count, and ".DS_Store" does not, giving 2.
    EXPECT_EQ(contacts->GetAssetCount(), 2);
    // The next name comes from that count, 2 becoming "C", and no asset is needed to compute it.
    EXPECT_EQ(contacts->MapFileName(boost::shared_ptr<IAsset>()), L"OUTLOOKEXPORTEDADR0000000C");
    EXPECT_EQ(contacts->GetDefaultFolderFlag(), 1);
    EXPECT_EQ(contacts->GetDisplayName(true), L"Contacts");
    auto calendar = f.Calendar();
    EXPECT_EQ(calendar->GetFolderType(), FolderTypeCalendar);
    EXPECT_EQ(calendar->GetAssetCount(), 0);
    EXPECT_EQ(calendar->GetDisplayName(true), L"Calendar");
}

TEST(EntourageItemFolders, ContactsOnePerFileInEntourageStyleReadByVobject) {
    ItemFolderFixture f;
    auto contacts = f.Contacts();
    auto ann = boost::make_shared<ScriptedContact>("Ann", true);
    // Ann is written first and gets "A".
    EXPECT_EQ(f.Add(contacts, ann).status, AddAssetStatusWritten);
    // A contact that fails halfway leaves nothing behind and takes no number.
    EXPECT_NE(f.Add(contacts, boost::make_shared<ScriptedContact>("Broken", false)).status, AddAssetStatusWritten);
    EXPECT_EQ(f.Add(contacts, boost::make_shared<ScriptedContact>("Bob", true)).status, AddAssetStatusWritten);
    // Ann was converted once, with vCard style 2.
    EXPECT_EQ(ann->styles, std::vector<int>{2});
    // Broken took no number, so Bob got "B" right after Ann.
    EXPECT_EQ(ListFiles(Join(f.dir.Path(), "Contacts")),
              (std::vector<std::string>{"OUTLOOKEXPORTEDADR0000000A", "OUTLOOKEXPORTEDADR0000000B"}));
    EXPECT_EQ(contacts->GetAssetCount(), 2);

    int exitCode = -1;
    // Prints each file's name, how many cards it holds and the first card's full name.
    std::string out = RunPythonCheck(
        "import vobject, os, sys\n"
        "d = sys.stdin.read().strip()\n"
        "for name in sorted(os.listdir(d)):\n"
        "    cards = list(vobject.readComponents(open(os.path.join(d, name)).read()))\n"
        "    print(name, len(cards), cards[0].fn.value)\n",
        Join(f.dir.Path(), "Contacts"), &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_EQ(out, "OUTLOOKEXPORTEDADR0000000A 1 Ann\nOUTLOOKEXPORTEDADR0000000B 1 Bob\n");
}

TEST(EntourageItemFolders, EventsOnePerCalendarFileReadByIcalendar) {
    ItemFolderFixture f;
    auto calendar = f.Calendar();
    EXPECT_EQ(f.Add(calendar, boost::make_shared<ScriptedEvent>("e1", true)).status, AddAssetStatusWritten);
    // A failed conversion leaves no file, and the next event is not appended
    // to anything.
    EXPECT_NE(f.Add(calendar, boost::make_shared<ScriptedEvent>("bad", false)).status, AddAssetStatusWritten);
    // "B" is the name the failed event was about to use; nothing is left there.
    EXPECT_FALSE(Exists(Join(f.dir.Path(), "Calendar/OUTLOOKEXPORTEDCAL0000000B")));
    // e2 then takes "B", the same name the failed event would have had.
    EXPECT_EQ(f.Add(calendar, boost::make_shared<ScriptedEvent>("e2", true)).status, AddAssetStatusWritten);
    // The calendar folder takes events only.
    EXPECT_NE(f.Add(calendar, boost::make_shared<ScriptedTask>()).status, AddAssetStatusWritten);
    EXPECT_NE(f.Add(calendar, boost::make_shared<ScriptedMail>(1)).status, AddAssetStatusWritten);
    // Only the two good events are on disk; the task and the mail left nothing.
    EXPECT_EQ(ListFiles(Join(f.dir.Path(), "Calendar")),
              (std::vector<std::string>{"OUTLOOKEXPORTEDCAL0000000A", "OUTLOOKEXPORTEDCAL0000000B"}));

    int exitCode = -1;
    // Prints each file's name, its number of VEVENTs and the first event's UID.
    std::string out = RunPythonCheck(
        "import icalendar, os, sys\n"
        "d = sys.stdin.read().strip()\n"
        "for name in sorted(os.listdir(d)):\n"
        "    cal = icalendar.Calendar.from_ical(open(os.path.join(d, name), 'rb').read())\n"
        "    events = cal.walk('VEVENT')\n"
        "    print(name, len(events), events[0]['UID'])\n",
        Join(f.dir.Path(), "Calendar"), &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_EQ(out, "OUTLOOKEXPORTEDCAL0000000A 1 e1\nOUTLOOKEXPORTEDCAL0000000B 1 e2\n");
}
