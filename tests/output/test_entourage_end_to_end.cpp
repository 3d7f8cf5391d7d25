// velquist convert --format entourage on the real sample archive: the package
// layout, and every mailbox, card and event read back by Python's own
// readers (mailbox, vobject, icalendar).
#include <fstream>

#include <gtest/gtest.h>

#include "mail/PythonCheck.h"
#include "support/SampleArchive.h"
#include "test_entourage_fakes.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

// Path of the built converter binary. The tests that use it run it through a shell, so the test
// that checks it first asserts that it exists before running anything.
const char kConverter[] = VELQUIST_BINARY_DIR "/velquist";

// The packages below dir.
std::vector<std::string> FindPackages(const std::string& dir) {
    // Walks dir recursively and keeps every directory whose extension is ".rge". The walk also
    // goes inside packages, so a nested ".rge" would be counted too, and the callers then expect
    // exactly one. The throwing iterator overload is used, so dir must exist.
    std::vector<std::string> packages;
    // Directory order is unspecified, so callers with more than one result must not rely on the
    // order.
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it)
        if (fs::is_directory(it->status()) && it->path().extension() == ".rge") packages.push_back(it->path().string());
    return packages;
}

// What Python's readers find in a package: one line per kind.
const char kReadPackage[] =
    "import mailbox, os, sys, vobject, icalendar\n"
    "root = sys.stdin.read().strip()\n"
    "messages = mailboxes = 0\n"
    "for d, subdirs, files in os.walk(os.path.join(root, 'Mail')):\n"
    "    for f in files:\n"
    "        assert f == os.path.basename(d) + '.mbox', (d, f)\n"
    "        mailboxes += 1\n"
    "        for m in mailbox.mbox(os.path.join(d, f), create=False):\n"
    "            assert m['From'] is not None or m['Subject'] is not None\n"
    "            messages += 1\n"
    "cards = 0\n"
    "for f in sorted(os.listdir(os.path.join(root, 'Contacts'))):\n"
    "    assert f.startswith('OUTLOOKEXPORTEDADR') and len(f) == 26, f\n"
    "    found = list(vobject.readComponents(open(os.path.join(root, 'Contacts', f), encoding='utf-8').read()))\n"
    "    assert len(found) == 1, f\n"
    "    cards += 1\n"
    "events = 0\n"
    "for f in sorted(os.listdir(os.path.join(root, 'Calendar'))):\n"
    "    assert f.startswith('OUTLOOKEXPORTEDCAL') and len(f) == 26, f\n"
    "    cal = icalendar.Calendar.from_ical(open(os.path.join(root, 'Calendar', f), 'rb').read())\n"
    "    assert len(cal.walk('VEVENT')) == 1, f\n"
    "    events += 1\n"
    "print('messages', messages)\n"
    "print('cards', cards)\n"
    "print('events', events)\n";

}  // namespace

// Runs the real converter on the sample archive and checks the package's fixed layout. It then has
// Python's readers count what landed in the package.
TEST(EntourageEndToEnd, SampleArchiveBecomesAPackageThatReadsBack) {
    REQUIRE_SAMPLE_ARCHIVE();
    // Stops here with a hint, since every later check needs the binary.
    ASSERT_TRUE(fs::exists(kConverter)) << "build the velquist target";
    TempDir out;
    std::string output;
    // "2>&1" folds stderr into output, so both streams appear in each failure message below and in
    // the success check at the end.
    int status = RunCommand(std::string(kConverter) + " convert " + ShellQuote(SampleArchivePath()) +
                                " --format entourage --output " + ShellQuote(out.Path()) + " 2>&1",
                            output);
    // This is EXPECT, not ASSERT, so a non-zero exit still lets the layout checks below show what
    // was written.
    EXPECT_EQ(status, 0) << output;

    std::vector<std::string> packages = FindPackages(out.Path());
    ASSERT_EQ(packages.size(), 1u) << output;
    const std::string package = packages[0];
    // The default archive name with the ".rge" extension added; no counter is expected because out
    // starts empty.
    EXPECT_EQ(fs::path(package).filename().string(), "Converted Entourage Archive.rge");
    for (const char* file : {"Archive.xml", "Contents/Info.plist", "Contents/PkgInfo"})
        EXPECT_TRUE(fs::is_regular_file(Join(package, file))) << file;
    for (const char* folder : {"Mail", "Contacts", "Calendar"})
        EXPECT_TRUE(fs::is_directory(Join(package, folder))) << folder;
    // Nothing beside the three folders and the template files.
    std::vector<std::string> top;
    // Only the top level is listed, so "Contents" counts as one entry however many files it holds.
    for (fs::directory_iterator it(package), end; it != end; ++it) top.push_back(it->path().filename().string());
    // Sorted because directory_iterator yields entries in no fixed order.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"Archive.xml", "Calendar", "Contacts", "Contents", "Mail"}));

    // Starts at -1, so only a 0 written by RunPythonCheck lets the assertion pass.
    int exitCode = -1;
    // The package path is handed over as the script's standard input, which the script reads as
    // root.
    std::string read = RunPythonCheck(kReadPackage, package, &exitCode);
    ASSERT_EQ(exitCode, 0) << read;
    // The archive holds 7 messages, 5 contacts and 8 appointments.
    EXPECT_EQ(read, "messages 7\ncards 5\nevents 8\n") << output;
    // Success also has to be reported in the converter's own output, not only through its exit
    // status.
    EXPECT_NE(output.find("Operation completed successfully."), std::string::npos) << output;
}

namespace {

// Converts archive into out with --format entourage; the converter's exit
// status, its output in log.
int ConvertToEntourage(const std::string& archive, const std::string& out, std::string& log) {
    // Builds the same command line as the first test. stderr is merged into log so that failure
    // messages show it.
    return RunCommand(std::string(kConverter) + " convert " + ShellQuote(archive) + " --format entourage --output " +
                          ShellQuote(out) + " 2>&1",
                      log);
}

// Runs kReadPackage on one package. A failed script gets the "python failed: " prefix, so it can
// never equal an expected count string, and its traceback shows in the mismatch.
std::string ReadPackage(const std::string& package) {
    int exitCode = -1;
    std::string read = RunPythonCheck(kReadPackage, package, &exitCode);
    return exitCode == 0 ? read : "python failed: " + read;
}

}  // namespace

// The generator's sample, whole and without the end record of its central
// directory: both convert completely (the reader finds the entries from
// their local headers, up to the directory).
TEST(EntourageEndToEnd, GeneratedArchivesConvertWhole) {
    // Each preset is expected to yield the same counts: 4 messages, 2 cards and 2 events.
    for (const char* preset : {"sample", "sample-deflated", "sample-no-end-record"}) {
        // Tags every failure in this iteration with the preset's name.
        SCOPED_TRACE(preset);
        TempDir dir;
        std::string archive = Join(dir.Path(), std::string(preset) + ".olm");
        // Ends the test if the generator hit a fatal assertion, rather than converting a missing
        // archive.
        ASSERT_NO_FATAL_FAILURE(GenerateArchiveFromPreset(preset, archive));
        std::string log;
        EXPECT_EQ(ConvertToEntourage(archive, Join(dir.Path(), "out"), log), 0) << log;
        std::vector<std::string> packages = FindPackages(Join(dir.Path(), "out"));
        ASSERT_EQ(packages.size(), 1u) << log;
        EXPECT_EQ(ReadPackage(packages[0]), "messages 4\ncards 2\nevents 2\n") << log;
        // A nested folder becomes a directory path, and its mailbox file is named after the
        // innermost directory.
        EXPECT_TRUE(fs::is_regular_file(Join(packages[0], "Mail/On My Computer/Inbox/Sub folder/Sub folder.mbox")));
    }
}

// Folder names from the archive become directories: none leads out of the
// package, and every message arrives.
TEST(EntourageEndToEnd, HostileFolderNamesStayInsideThePackage) {
    TempDir dir;
    std::string archive = Join(dir.Path(), "hostile.olm");
    // Four folder names that could escape or hide: "..", " ..", ".hidden" and "v1.2". All share
    // one file name, so each one must map to its own mailbox.
    ASSERT_NO_FATAL_FAILURE(GenerateArchiveFromDescription(
        "{\"messages\": ["
        "{\"folder\": \"Local/com.microsoft.__Messages/..\", \"file\": \"message_00000.xml\", \"subject\": \"a\","
        " \"message_id\": \"a@x\", \"plain\": \"a\"},"
        "{\"folder\": \"Local/com.microsoft.__Messages/ ..\", \"file\": \"message_00000.xml\", \"subject\": \"b\","
        " \"message_id\": \"b@x\", \"plain\": \"b\"},"
        "{\"folder\": \"Local/com.microsoft.__Messages/.hidden\", \"file\": \"message_00000.xml\","
        " \"subject\": \"c\", \"message_id\": \"c@x\", \"plain\": \"c\"},"
        "{\"folder\": \"Local/com.microsoft.__Messages/v1.2\", \"file\": \"message_00000.xml\", \"subject\": \"d\","
        " \"message_id\": \"d@x\", \"plain\": \"d\"}]}",
        archive));
    std::string log;
    std::string out = Join(dir.Path(), "out");
    EXPECT_EQ(ConvertToEntourage(archive, out, log), 0) << log;
    std::vector<std::string> packages = FindPackages(out);
    ASSERT_EQ(packages.size(), 1u) << log;
    // All four messages are found, so none of the names swallowed a message or merged into an
    // unreadable path.
    EXPECT_EQ(ReadPackage(packages[0]), "messages 4\ncards 0\nevents 0\n") << log;
    // canonical resolves ".." and symlinks on both sides, so the prefix test below compares real
    // locations.
    const std::string package = fs::canonical(packages[0]).string();
    for (fs::recursive_directory_iterator it(out), end; it != end; ++it) {
        // The report is expected beside the package in out, not inside it. Directories are skipped
        // because only written files matter here.
        if (it->path().filename() == "Detailed Conversion Report.txt" || fs::is_directory(it->status())) continue;
        const std::string path = fs::canonical(it->path()).string();
        // The trailing "/" in the prefix stops a sibling such as "X.rge2/..." from passing as
        // inside "X.rge".
        EXPECT_EQ(path.compare(0, package.size() + 1, package + "/"), 0) << path;
    }
}
