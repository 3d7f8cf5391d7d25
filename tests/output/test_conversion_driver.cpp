// The conversion run over scripted source folders and recording targets: the
// report lines, the Begin/End pairs around each stretch, the status ladder,
// cancellation, exceptions and the bounded retry.
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/KVAppInfo.h"
#include "core/Limits.h"
#include "output/ConversionDriver.h"
#include "output_test_support.h"

using namespace velquist_test;

namespace {

// Seventy copies of one block character. The expected reports show it before each store's
// "Processing Content From" header and again before the closing lines.
const std::wstring kStoreRule(70, L'\u25A0');
// In the detailed report this rule frames the "Begin processing Folder" line; the brief report
// keeps only the first one, the one under the store header.
const std::wstring kEqualsRule(70, L'=');
// One dash rule comes before each "Saved As" line, that is, one per stretch of items sent to a
// single target. One more comes before each "End processing Folder" line.
const std::wstring kDashRule(70, L'-');
// The line for an item the iterator could not hand out. Tests append " Item: " and the name the
// iterator gave that item, such as "name2". That name is not the asset's GetName.
const std::wstring kReadError =
    L"ERROR : Failed to retrieve item from data source. Please check if backup location is accessible or network "
    L"issue in case backup is stored at cloud.";
// The line for an item the target refused. It names the asset's summary ("Item 1") and ends in
// CRLF, so it matches only item 1; the test checking item 3 spells its own line.
const std::wstring kItemError = L"ERROR : Error occurred while converting this item. Item: Item 1\r\n";

// Gives fixed answers to the app-info holder for the fixture's lifetime. Its support address
// appears in the "Total number of items failed" closing line that tests compare.
class TestAppInfo : public IAppInfo {
public:
    std::string GetProductName() override { return "Velquist"; }
    std::string GetWebDomain() override { return "example.org"; }
    std::string GetVersion() override { return "1"; }
    int GetBuildNumber() override { return 1; }
    std::string GetAppDataFolder() override { return "/tmp"; }
    time_t GetBuildDate() override { return 0; }
    std::string GetSupportEmail() override { return "help@example.org"; }
};

// Counts events that start with prefix. It matches on the start only, so "add 1" would also count
// "add 12"; these tests keep ids below ten.
int Count(const std::vector<std::string>& events, const std::string& prefix) {
    int n = 0;
    for (const std::string& e : events)
        if (e.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

// Counts whole-line matches. A line that only contains text is not counted.
int CountLines(const std::vector<std::wstring>& lines, const std::wstring& text) {
    int n = 0;
    for (const std::wstring& l : lines)
        if (l == text) ++n;
    return n;
}

// True when any line starts with prefix; false for an empty list.
bool HasPrefix(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    for (const std::wstring& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Source and target stores share one event log. Source fetches and target begin/add/end events
// therefore interleave in the order they happened, which the sequence tests compare exactly.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before any run because the closing lines read the support address through this
        // holder. TearDown resets it so no test leaks it.
        GetAppInfoHolder() = boost::make_shared<TestAppInfo>();
        events = std::make_shared<std::vector<std::string>>();
        source = MakeFakeStore("/src/archive.olm", L"archive.olm", events);
        target = MakeFakeStore("/out/Mails", L"Mails", events);
        // Each fake folder hangs under its store's root, so its report path is "/<name>/" and its
        // "Saved As" path is the store path plus "/<name>/".
        inbox = AddFakeFolder(FakeRoot(source), L"Inbox");
        outA = AddFakeFolder(FakeRoot(target), L"A");
        outB = AddFakeFolder(FakeRoot(target), L"B");
        provider = boost::make_shared<FakeProvider>();
        // By default every item is sent to outA. Tests replace this function to switch targets, to
        // return none, or to throw.
        provider->target = [this](int) { return outA; };
        logger = boost::make_shared<CapturingLogger>();
        presenter = boost::make_shared<RecordingPresenter>();
    }
    void TearDown() override { GetAppInfoHolder().reset(); }

    // The overall total is the number of folders. withPresenter=false only drops the first
    // presenter argument; the same presenter is still passed again later in the call.
    ConversionResult Run(std::vector<boost::shared_ptr<IAssetFolder>> folders, bool withPresenter = true,
                         int options = 0, bool mirror = true) {
        // With an empty list this is 0, and the run writes only its closing lines.
        int64_t total = static_cast<int64_t>(folders.size());
        return ConvertFolders(total, withPresenter ? presenter : boost::shared_ptr<IProgressPresenter>(), folders,
                              logger, presenter, provider, options, mirror, counter);
    }

    EventLog events;
    boost::shared_ptr<FakeStore> source, target;
    boost::shared_ptr<FakeFolder> inbox, outA, outB;
    boost::shared_ptr<FakeProvider> provider;
    boost::shared_ptr<CapturingLogger> logger;
    boost::shared_ptr<RecordingPresenter> presenter;
    // ConvertFolders adds one per folder it begins, and the fixture never resets it between runs.
    // Two runs of two and three folders leave it at 5.
    int64_t counter = 0;
};

// Nothing was processed, so no "Total number of items processed" line follows the success line.
// Both reports are identical here.
TEST_F(DriverTest, EmptyFolderListWritesOnlyTheRunEnd) {
    ConversionResult r = Run({});
    EXPECT_EQ(0, r.status);
    std::vector<std::wstring> expected = {kStoreRule, L"Operation completed successfully.\r\n"};
    EXPECT_EQ(expected, logger->Brief());
    EXPECT_EQ(expected, logger->File());
}

// Two items, one folder, one target: the full detailed report, and the shorter brief report that
// omits item lines, rules, "Saved As" and the end line.
TEST_F(DriverTest, OneFolderIntoOneTargetWritesTheWholeReport) {
    inbox->items = ScriptedItems({1, 2});
    ConversionResult r = Run({inbox});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(2, r.processedCount);
    std::vector<std::wstring> file = {kStoreRule,
                                      L"Processing Content From: /src/archive.olm",
                                      kEqualsRule,
                                      L"Begin processing Folder: /Inbox/",
                                      kEqualsRule,
                                      L"Item 1",
                                      L"",
                                      L"Item 2",
                                      L"",
                                      kDashRule,
                                      L"Saved As: /out/Mails/A/",
                                      L"",
                                      kDashRule,
                                      L"End processing Folder: Inbox",
                                      L"Processed Item Count: 2",
                                      L"",
                                      kStoreRule,
                                      L"Operation completed successfully.\r\n",
                                      L"Total number of items processed:2"};
    EXPECT_EQ(file, logger->File());
    std::vector<std::wstring> brief = {kStoreRule,
                                       L"Processing Content From: /src/archive.olm",
                                       kEqualsRule,
                                       L"Begin processing Folder: /Inbox/",
                                       L"",
                                       L"Processed Item Count: 2",
                                       L"",
                                       kStoreRule,
                                       L"Operation completed successfully.\r\n",
                                       L"Total number of items processed:2"};
    EXPECT_EQ(brief, logger->Brief());
    // The one target folder is begun and ended exactly once around both items.
    EXPECT_EQ(1, Count(*events, "begin A"));
    EXPECT_EQ(1, Count(*events, "end A"));
    EXPECT_EQ(std::vector<std::wstring>{L"Overall: Folders [ 1 / 1 ]"}, presenter->overallLabels);
    EXPECT_EQ(std::vector<std::wstring>{L"Folder: Inbox"}, presenter->currentLabels);
    EXPECT_EQ(std::vector<int64_t>{2}, presenter->currentTotals);
    EXPECT_EQ(std::vector<std::wstring>{L"/src/archive.olm"}, presenter->filePaths);
    // One step per item; current totals hold the folder's item count, 2. The counter went up once
    // because one folder was begun.
    EXPECT_EQ(2, presenter->steps);
    EXPECT_EQ(1, counter);
}

// Folders made higher up than their source hold all their items: each gets a
// line in the detailed report, the closing lines count them, and the run is
// still a success.
TEST_F(DriverTest, FoldersPlacedElsewhereAreNamedAndCounted) {
    // Three items; the mapping below records a placement note for items 1 and 3 only.
    inbox->items = ScriptedItems({1, 2, 3});
    // Notes are pushed into the target store while an item is mapped. Item 2 gets none, so two
    // folders are counted as placed elsewhere.
    provider->target = [this](int id) -> boost::shared_ptr<IAssetFolderMutable> {
        FolderPlacementNote note;
        note.sourcePath = L"/Inbox/Deep" + std::to_wstring(id) + L"/";
        note.targetPath = L"/Deep" + std::to_wstring(id) + L"/";
        // Items 1 and 2 get pathTooLong set, so item 1's note uses the "would be too long"
        // wording. Item 3's false flag gives the "could not be made in its place" wording.
        note.pathTooLong = id != 3;
        if (id != 2) target->placementNotes.push_back(note);
        return outA;
    };
    ConversionResult r = Run({inbox});
    EXPECT_EQ(ConversionStatusSuccess, r.status);
    EXPECT_EQ(3, r.processedCount);
    EXPECT_EQ(2, r.placedElsewhereCount);
    const std::vector<std::wstring> file = logger->File();
    const std::vector<std::wstring> brief = logger->Brief();
    EXPECT_EQ(1, CountLines(file,
                            L"Folder placed elsewhere, its full path would be too long: /Inbox/Deep1/ saved in "
                            L"/out/Mails/Deep1/"));
    EXPECT_EQ(1, CountLines(file,
                            L"Folder placed elsewhere, it could not be made in its place: /Inbox/Deep3/ saved "
                            L"in /out/Mails/Deep3/"));
    // Placement lines go to the detailed report only. The closing count of placed folders appears
    // in both reports.
    EXPECT_FALSE(HasPrefix(brief, L"Folder placed elsewhere"));
    const std::vector<std::wstring> closing = {kStoreRule, L"Operation completed successfully.\r\n",
                                               L"Total number of items processed:3",
                                               L"Total number of folders placed elsewhere:2"};
    // Compares only the last four lines, where the placed-elsewhere total follows the processed
    // total.
    EXPECT_EQ(closing, std::vector<std::wstring>(brief.end() - 4, brief.end()));
    EXPECT_EQ(closing, std::vector<std::wstring>(file.end() - 4, file.end()));
}

// Item 3 goes to B; items 1, 2 and 4 go to A.
TEST_F(DriverTest, EveryTargetSwitchEndsTheOldStretchAndBeginsTheNew) {
    inbox->items = ScriptedItems({1, 2, 3, 4});
    provider->target = [this](int id) -> boost::shared_ptr<IAssetFolderMutable> { return id == 3 ? outB : outA; };
    Run({inbox});
    // "fetch 3" comes before "end A", so the target is chosen after the fetch and a stretch ends
    // only when the target changes. A's second stretch begins anew rather than resuming.
    std::vector<std::string> expected = {
        "fetch 1", "begin A",          "add 1 name1 -> A", "fetch 2", "add 2 name2 -> A", "fetch 3",          "end A",
        "begin B", "add 3 name3 -> B", "fetch 4",          "end B",   "begin A",          "add 4 name4 -> A", "end A"};
    EXPECT_EQ(expected, *events);
    // One dash rule belongs to the folder end; the other three are one per stretch, A, B and A
    // again.
    EXPECT_EQ(3, CountLines(logger->File(), kDashRule) - 1);  // three stretches, one folder end
}

// No item means no target is ever chosen, so no begin/end pair. The folder still gets its end
// lines with count 0 and no "Saved As".
TEST_F(DriverTest, EmptyFolderHasEndLinesButNoStretch) {
    Run({inbox});
    EXPECT_EQ(0, Count(*events, "begin"));
    EXPECT_EQ(1, CountLines(logger->File(), L"Processed Item Count: 0"));
    EXPECT_FALSE(HasPrefix(logger->File(), L"Saved As: "));
}

// The header is written when the store differs from the previous folder's, not once per store.
TEST_F(DriverTest, StoreHeaderOnlyWhenTheStoreChanges) {
    boost::shared_ptr<FakeStore> other = MakeFakeStore("/src/other.olm", L"other.olm", events);
    boost::shared_ptr<FakeFolder> sent = AddFakeFolder(FakeRoot(source), L"Sent");
    boost::shared_ptr<FakeFolder> foreign = AddFakeFolder(FakeRoot(other), L"X");
    Run({inbox, sent});
    EXPECT_EQ(1, CountLines(logger->File(), L"Processing Content From: /src/archive.olm"));
    logger->lines.clear();
    // Ordered inbox, foreign, sent: the archive header comes back after the other store's folder,
    // giving two archive headers and one other header.
    Run({inbox, foreign, sent});
    EXPECT_EQ(2, CountLines(logger->File(), L"Processing Content From: /src/archive.olm"));
    EXPECT_EQ(1, CountLines(logger->File(), L"Processing Content From: /src/other.olm"));
    EXPECT_EQ(5, counter);  // runs on across runs, as the caller owns it
}

// Every AddAsset answer: counts, status, lines and steps.
TEST_F(DriverTest, EachAnswerIsCountedByTheLadder) {
    // Fields: one AddAsset answer, then the expected status, counts and which error lines appear.
    struct Case {
        int answer;
        int status;
        int64_t processed, failed, skipped;
        bool itemErrorLine;
        bool folderFailedLine;
    };
    // From the rows: 0 processes; 1 fails with only the folder's failed count line; 2 skips
    // without failing or a failed line. Every other value, including 7 and -1, fails with the item
    // error line too.
    const Case cases[] = {
        {0, 0, 1, 0, 0, false, false}, {1, 3, 0, 1, 0, false, true}, {2, 0, 0, 0, 1, false, false},
        {3, 3, 0, 1, 0, true, true},   {4, 3, 0, 1, 0, true, true},  {7, 3, 0, 1, 0, true, true},
        {-1, 3, 0, 1, 0, true, true},
    };
    for (const Case& c : cases) {
        // In every case one item of one folder is converted, stepped once whatever the answer.
        SCOPED_TRACE(c.answer);
        logger->lines.clear();
        presenter->steps = 0;
        inbox->items = ScriptedItems({1});
        // Captures the loop's case by reference. The lambda is replaced in each round, so it never
        // outlives its case.
        outA->answer = [&](int) { return c.answer; };
        ConversionResult r = Run({inbox});
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.processed, r.processedCount);
        EXPECT_EQ(c.failed, r.failedCount);
        EXPECT_EQ(c.skipped, r.skippedCount);
        EXPECT_EQ(c.itemErrorLine ? 1 : 0, CountLines(logger->File(), kItemError));
        EXPECT_EQ(c.itemErrorLine ? 1 : 0, CountLines(logger->Brief(), kItemError));
        EXPECT_EQ(c.folderFailedLine ? 1 : 0, CountLines(logger->Brief(), L"Failed/Skipped Item Count: 1"));
        EXPECT_EQ(1, presenter->steps);
        // Status 0 closes with the success line; any other status in this table closes with the
        // errors line.
        const std::wstring end = c.status == 0 ? L"Operation completed successfully.\r\n"
                                               : L"Operation completed with errors. Please look for ERROR in export "
                                                 L"log emitted above.\r\n";
        EXPECT_EQ(1, CountLines(logger->Brief(), end));
        // The failed total line, with the support address from TestAppInfo, appears only when an
        // item failed.
        EXPECT_EQ(c.failed > 0 ? 1 : 0,
                  CountLines(logger->Brief(),
                             L"Total number of items failed:1 (Please contact our Support Team for "
                             L"assistance at help@example.org)"));
    }
}

// A failed item never makes the run "failed", and a later good item never
// makes it milder; the run goes on through every folder.
TEST_F(DriverTest, ItemFailuresLeaveTheRunCompletedWithFailedItems) {
    boost::shared_ptr<FakeFolder> sent = AddFakeFolder(FakeRoot(source), L"Sent");
    inbox->items = ScriptedItems({1, 2, 3});
    // Item 2 cannot be read, so it fails with the read error line naming "name2" and is never
    // added.
    inbox->items[1].queryStatus = AssetQueryStatusNoItem;
    inbox->items[1].hasAsset = false;
    sent->items = ScriptedItems({4, 5});
    // Item 3 fails with an answer of 3, item 4 with 1, and every other item succeeds.
    outA->answer = [](int id) { return id == 3 ? 3 : id == 4 ? 1 : 0; };
    ConversionResult r = Run({inbox, sent});
    // Failed: items 2, 3 and 4. Processed: 1 and 5. Item 5 is still added after failures in both
    // folders.
    EXPECT_EQ(ConversionStatusCompletedWithFailedItems, r.status);
    EXPECT_EQ(2, r.processedCount);
    EXPECT_EQ(3, r.failedCount);
    EXPECT_EQ(1, CountLines(logger->File(), kReadError + L" Item: name2"));
    EXPECT_EQ(1, Count(*events, "add 5"));
}

// Whatever way a folder's items fail (unreadable, a document standing for
// several, refused by the target), its block counts them and the report
// window shows the same error lines as the file.
TEST_F(DriverTest, EveryFolderCountsItsFailedItemsAndTheWindowShowsWhy) {
    boost::shared_ptr<FakeFolder> contacts = AddFakeFolder(FakeRoot(source), L"Contacts");
    inbox->items = ScriptedItems({1, 2, 3});
    // Inbox: item 1 unreadable and item 3 refused with 4 make two failures; item 2 is the one
    // processed.
    inbox->items[0].queryStatus = AssetQueryStatusNoItem;
    inbox->items[0].hasAsset = false;
    outA->answer = [](int id) { return id == 3 ? 4 : 0; };
    contacts->items = ScriptedItems({4}, AssetKindContact);
    contacts->items[0].queryStatus = AssetQueryStatusNoItem;
    contacts->items[0].hasAsset = false;
    // One unreadable contact stands for three items, and its refusal text replaces the generic
    // read error. 2 + 3 = 5 failures.
    contacts->items[0].failedItems = 3;
    contacts->items[0].refusal =
        L"The item's document \"Contacts.xml\" has a CRC mismatch: its 3 items were not "
        L"converted.";
    ConversionResult r = Run({inbox, contacts});
    EXPECT_EQ(ConversionStatusCompletedWithFailedItems, r.status);
    EXPECT_EQ(1, r.processedCount);
    EXPECT_EQ(5, r.failedCount);
    const std::vector<std::wstring> brief = logger->Brief();
    // Each error line must appear once in both reports. Item 3's line names its summary, "Item 3".
    for (const std::wstring& line :
         {kReadError + L" Item: name1", L"ERROR : " + contacts->items[0].refusal,
          std::wstring(L"ERROR : Error occurred while converting this item. Item: Item 3\r\n")}) {
        EXPECT_EQ(1, CountLines(logger->File(), line)) << line;
        EXPECT_EQ(1, CountLines(brief, line)) << line;
    }
    // Each folder's block gives its own failed count, not a running total.
    EXPECT_EQ(1, CountLines(brief, L"Failed/Skipped Item Count: 2"));  // Inbox
    EXPECT_EQ(1, CountLines(brief, L"Failed/Skipped Item Count: 3"));  // Contacts
}

// Counts partly come from what an archive declares: no sum of them wraps.
TEST_F(DriverTest, CountsThatWouldOverflowAreHeldAtTheLargest) {
    // The note declares 5 lost entries and the unreadable item declares the largest count. Their
    // sum would wrap past int64.
    const int64_t largest = std::numeric_limits<int64_t>::max();
    source->openingNotes = {{L"Entries lost.", true, 5}};
    inbox->items = ScriptedItems({1});
    inbox->items[0].queryStatus = AssetQueryStatusNoItem;
    inbox->items[0].hasAsset = false;
    inbox->items[0].failedItems = largest;
    ConversionResult r = Run({inbox});
    EXPECT_EQ(largest, r.failedCount);
    EXPECT_EQ(1, CountLines(logger->Brief(), L"Failed/Skipped Item Count: " + std::to_wstring(largest)));
    EXPECT_EQ(1, CountLines(logger->Brief(), L"Total number of items failed:" + std::to_wstring(largest) +
                                                 L" (Please contact our Support Team for assistance at "
                                                 L"help@example.org)"));
    // Folding the same result in twice must also stay at the largest rather than wrap.
    ConversionResult whole;
    AddStoreResult(whole, r);
    AddStoreResult(whole, r);
    EXPECT_EQ(largest, whole.failedCount);
}

// What opening found wrong with a store is said once per run, however often
// its folders come back; lost entries are errors and failed items, one when
// how many were lost is not told.
TEST_F(DriverTest, OpeningNotesComeOnceAtTheStoreHeader) {
    boost::shared_ptr<FakeStore> other = MakeFakeStore("/src/other.olm", L"other.olm", events);
    boost::shared_ptr<FakeFolder> foreign = AddFakeFolder(FakeRoot(other), L"X");
    boost::shared_ptr<FakeFolder> sent = AddFakeFolder(FakeRoot(source), L"Sent");
    source->openingNotes = {
        {L"Directory recovered.", false, 0}, {L"Two entries lost.", true, 2}, {L"Entries lost.", true, 0}};
    inbox->items = ScriptedItems({1});
    // The source comes back after the other store's folder, yet its notes appear only once.
    ConversionResult r = Run({inbox, foreign, sent});
    EXPECT_EQ(ConversionStatusCompletedWithFailedItems, r.status);
    EXPECT_EQ(1, r.processedCount);
    EXPECT_EQ(3, r.failedCount);
    const std::vector<std::wstring> file = logger->File();
    EXPECT_EQ(1, CountLines(file, L"Directory recovered."));
    EXPECT_EQ(1, CountLines(file, L"ERROR : Two entries lost."));
    // The index of the first matching line, or the line count when there is none.
    const auto at = [&](const std::wstring& line) { return std::find(file.begin(), file.end(), line) - file.begin(); };
    // The plain note sits right after the store header line.
    EXPECT_EQ(at(L"Processing Content From: /src/archive.olm") + 1, at(L"Directory recovered."));
    // The report window shows the loss, not the plain note.
    EXPECT_FALSE(HasPrefix(logger->Brief(), L"Directory recovered."));
    EXPECT_EQ(1, CountLines(logger->Brief(), L"ERROR : Two entries lost."));

    // With only a plain note nothing failed, and the run succeeds.
    source->openingNotes = {{L"Directory recovered.", false, 0}};
    logger->lines.clear();
    EXPECT_EQ(ConversionStatusSuccess, Run({inbox}).status);
    EXPECT_EQ(1, CountLines(logger->File(), L"Directory recovered."));
}

// Names and notes from the archive are one-line texts inside report lines:
// a line break of theirs is shown as an escape, never a line of its own that
// could pass for one of the report's.
TEST_F(DriverTest, LineBreaksOfOutsideTextDoNotStartReportLines) {
    // The folder name holds a CRLF followed by the success line's text.
    boost::shared_ptr<FakeFolder> evil = AddFakeFolder(FakeRoot(source), L"Evil\r\nOperation completed successfully.");
    evil->items = ScriptedItems({1});
    source->openingNotes = {{L"Entry a\r\nb recovered.", false, 0}};
    Run({evil});
    const std::vector<std::wstring> file = logger->File();
    // CR and LF appear as the two-character escapes backslash-r and backslash-n. The name and the
    // note stay on one report line each.
    EXPECT_EQ(1, CountLines(file, L"Entry a\\r\\nb recovered."));
    EXPECT_EQ(1, CountLines(file, L"Begin processing Folder: /Evil\\r\\nOperation completed successfully./"));
    EXPECT_EQ(1, CountLines(file, L"Saved As: /out/Mails/A/"));
    EXPECT_EQ(1, CountLines(file, L"End processing Folder: Evil\\r\\nOperation completed successfully."));
}

TEST_F(DriverTest, WriteAgainRepeatsTheSameItemWithoutStepOrCount) {
    inbox->items = ScriptedItems({1, 2});
    int calls = 0;
    // Answer 5 for item 1's first two adds, then 0: three adds in all.
    outA->answer = [&](int id) { return id == 1 && ++calls <= 2 ? 5 : 0; };
    ConversionResult r = Run({inbox});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(2, r.processedCount);
    // Each retry fetches the item again. Only the final good write steps and counts, so steps and
    // processed stay at 2.
    EXPECT_EQ(3, Count(*events, "add 1"));
    EXPECT_EQ(3, Count(*events, "fetch 1"));
    EXPECT_EQ(2, presenter->steps);
}

TEST_F(DriverTest, EndlessWriteAgainIsBoundedAndFailsTheItem) {
    inbox->items = ScriptedItems({1, 2});
    // Item 1 asks to be written again every time. It is tried once plus the retry limit, then
    // failed with two error lines.
    outA->answer = [](int id) { return id == 1 ? 5 : 0; };
    ConversionResult r = Run({inbox});
    EXPECT_EQ(ConversionStatusCompletedWithFailedItems, r.status);
    EXPECT_EQ(VelquistLimits::kMaxSameItemWriteRetries + 1, Count(*events, "add 1"));
    EXPECT_EQ(1, r.failedCount);
    EXPECT_EQ(1, r.processedCount);
    EXPECT_EQ(1, CountLines(logger->File(), kItemError));
    EXPECT_EQ(1, CountLines(logger->File(), L"ERROR : The target folder asked to write this item again more than " +
                                                std::to_wstring(VelquistLimits::kMaxSameItemWriteRetries) +
                                                L" times (the limit); it was given up. Item: Item 1"));
}

TEST_F(DriverTest, NoTargetFolderCountsTheItemAsFailed) {
    inbox->items = ScriptedItems({1, 2});
    // No folder for item 1. It fails with the mapping line but is still stepped, so steps stay 2.
    provider->target = [this](int id) -> boost::shared_ptr<IAssetFolderMutable> {
        return id == 1 ? boost::shared_ptr<IAssetFolderMutable>() : outA;
    };
    ConversionResult r = Run({inbox});
    EXPECT_EQ(ConversionStatusCompletedWithFailedItems, r.status);
    EXPECT_EQ(1, r.failedCount);
    EXPECT_EQ(1, r.processedCount);
    EXPECT_EQ(1, CountLines(logger->File(), L"Failed to map this folder for current asset."));
    EXPECT_EQ(2, presenter->steps);
}

// A run in which no item found a target folder wrote nothing: a failure, not
// a run that merely lost a few items.
TEST_F(DriverTest, NoTargetFolderForAnyItemFailsTheRun) {
    boost::shared_ptr<FakeFolder> sent = AddFakeFolder(FakeRoot(source), L"Sent");
    inbox->items = ScriptedItems({1, 2});
    sent->items = ScriptedItems({3});
    // No item of either folder has a target. The run is Failed even though each loss is only an
    // item failure.
    provider->target = [](int) { return boost::shared_ptr<IAssetFolderMutable>(); };
    ConversionResult r = Run({inbox, sent});
    EXPECT_EQ(ConversionStatusFailed, r.status);
    EXPECT_EQ(3, r.failedCount);
    EXPECT_EQ(3, CountLines(logger->File(), L"Failed to map this folder for current asset."));
    EXPECT_EQ(1,
              CountLines(logger->Brief(),
                         L"Operation completed with errors. Please look for ERROR in export log emitted above.\r\n"));
}

TEST_F(DriverTest, CancellationEndsTheStretchAndTheFolderThenStops) {
    boost::shared_ptr<FakeFolder> sent = AddFakeFolder(FakeRoot(source), L"Sent");
    inbox->items = ScriptedItems({1, 2, 3});
    sent->items = ScriptedItems({4});
    // IsCancelled turns true once one message has been set. Item 2 is fetched but never added;
    // then the stretch ends, the folder ends with count 1, and Sent is never begun.
    presenter->cancelAfterMessages = 0;
    ConversionResult r = Run({inbox, sent});
    EXPECT_EQ(ConversionStatusCancelled, r.status);
    EXPECT_EQ(1, r.processedCount);
    std::vector<std::string> expected = {"fetch 1", "begin A", "add 1 name1 -> A", "fetch 2", "end A"};
    EXPECT_EQ(expected, *events);
    EXPECT_EQ(1, CountLines(logger->Brief(), L"Processed Item Count: 1"));
    EXPECT_EQ(1, CountLines(logger->Brief(), L"Operation canceled by user.\r\n"));
    EXPECT_FALSE(HasPrefix(logger->File(), L"Begin processing Folder: /Sent/"));
}

// A cancel between folders is heard before the next one, however many empty
// folders are left (they have no item to poll at): none of them is begun or
// reported, and the run ends cancelled with the counts of what was done.
TEST_F(DriverTest, CancellationBetweenFoldersBeginsNoFurtherFolder) {
    // Six empty folders follow Inbox; none has an item at which a per-item cancel check could run.
    inbox->items = ScriptedItems({1});
    std::vector<boost::shared_ptr<IAssetFolder>> folders = {inbox};
    for (int n = 1; n <= 6; ++n) folders.push_back(AddFakeFolder(FakeRoot(source), L"Empty " + std::to_wstring(n)));
    const struct {
        int cancelAfterFolders;
        std::vector<std::wstring> begun;  // the folders with a block in the report
        int64_t processed;
    } cases[] = {
        {0, {}, 0},
        {2, {L"/Inbox/", L"/Empty 1/"}, 1},
        {5, {L"/Inbox/", L"/Empty 1/", L"/Empty 2/", L"/Empty 3/", L"/Empty 4/"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancelAfterFolders);
        events->clear();
        // Each case needs a fresh logger and presenter. Run reads these members, so replacing them
        // is enough.
        logger = boost::make_shared<CapturingLogger>();
        presenter = boost::make_shared<RecordingPresenter>();
        presenter->cancelAfterFolders = c.cancelAfterFolders;
        counter = 0;
        ConversionResult r = Run(folders);
        EXPECT_EQ(ConversionStatusCancelled, r.status);
        EXPECT_EQ(c.processed, r.processedCount);
        EXPECT_EQ(0, r.failedCount);
        EXPECT_EQ(static_cast<int64_t>(c.begun.size()), counter);
        EXPECT_EQ(c.begun.size(), presenter->currentLabels.size());
        // Each folder begun has its whole block, beginning to end; no other has one.
        std::vector<std::wstring> begins, ends;
        const std::wstring begin = L"Begin processing Folder: ", end = L"End processing Folder: ";
        for (const std::wstring& line : logger->File()) {
            // Begin lines carry "/name/"; end lines carry the bare name, so it is wrapped in
            // slashes to compare.
            if (line.compare(0, begin.size(), begin) == 0) begins.push_back(line.substr(begin.size()));
            if (line.compare(0, end.size(), end) == 0) ends.push_back(L"/" + line.substr(end.size()) + L"/");
        }
        EXPECT_EQ(c.begun, begins);
        EXPECT_EQ(c.begun, ends);
        // The store header appears only if some folder was begun.
        EXPECT_EQ(c.begun.empty() ? 0 : 1, CountLines(logger->File(), L"Processing Content From: /src/archive.olm"));
        std::vector<std::wstring> closing = {kStoreRule, L"Operation canceled by user.\r\n"};
        // The processed total line appears only after an item was processed, so the cancel-at-0
        // case lacks it.
        if (c.processed > 0) closing.push_back(L"Total number of items processed:1");
        const std::vector<std::wstring> brief = logger->Brief();
        ASSERT_GE(brief.size(), closing.size());
        EXPECT_EQ(closing, std::vector<std::wstring>(brief.end() - closing.size(), brief.end()));
        const std::vector<std::wstring> file = logger->File();
        EXPECT_EQ(closing, std::vector<std::wstring>(file.end() - closing.size(), file.end()));
    }
}

TEST_F(DriverTest, AbandonStatusEndsTheRunAfterTheFolder) {
    boost::shared_ptr<FakeFolder> two = AddFakeFolder(FakeRoot(source), L"Two");
    boost::shared_ptr<FakeFolder> three = AddFakeFolder(FakeRoot(source), L"Three");
    inbox->items = ScriptedItems({1, 2, 3});
    // Item 2 abandons the folder. It is counted as failed, item 3 and the later folders are never
    // fetched, and target A and Inbox are still ended.
    inbox->items[1].queryStatus = AssetQueryStatusAbandonFolder;
    two->items = ScriptedItems({4});
    three->items = ScriptedItems({5});
    ConversionResult r = Run({inbox, two, three});
    EXPECT_EQ(ConversionStatusFailed, r.status);
    EXPECT_EQ(1, r.failedCount);
    EXPECT_EQ(0, Count(*events, "fetch 3"));
    EXPECT_EQ(0, Count(*events, "fetch 4"));
    EXPECT_EQ(1, Count(*events, "end A"));
    EXPECT_EQ(1, CountLines(logger->File(), L"End processing Folder: Inbox"));
}

// An exception ends the run with status 2, but the begun target folder is
// still ended, so single-file outputs get their closing lines.
TEST_F(DriverTest, ExceptionEndsTheRunButTheStretchIsEnded) {
    struct Case {
        std::function<void()> thrower;
        std::wstring line;
    };
    // A std exception's message appears in the line; any other thrown value gets the generic line.
    const Case cases[] = {
        {[] { throw std::runtime_error("disk on fire"); }, L"Exception occurred during conversion - disk on fire"},
        {[] { throw 42; }, L"Unknown error occurred during conversion."},
    };
    int round = 0;
    for (const Case& c : cases) {
        events->clear();
        logger->lines.clear();
        // A new "Later" folder per round; the name carries the round number because each round
        // adds another folder under the same root.
        boost::shared_ptr<FakeFolder> later = AddFakeFolder(FakeRoot(source), L"Later" + std::to_wstring(++round));
        later->items = ScriptedItems({9});
        inbox->items = ScriptedItems({1, 2});
        // Captures the case by reference. Item 1 is written, item 2 throws, and target A is still
        // ended before the run stops.
        outA->answer = [&](int id) {
            if (id == 2) c.thrower();
            return 0;
        };
        ConversionResult r = Run({inbox, later});
        EXPECT_EQ(ConversionStatusFailed, r.status);
        EXPECT_EQ(1, Count(*events, "end A"));
        EXPECT_EQ(0, Count(*events, "fetch 9"));
        EXPECT_EQ(1, CountLines(logger->Brief(), c.line));
        EXPECT_EQ(1, CountLines(logger->Brief(),
                                L"Operation completed with errors. Please look for ERROR in export "
                                L"log emitted above.\r\n"));
    }
}

TEST_F(DriverTest, ExceptionsFromEndAndFromTheProviderDoNotEscape) {
    inbox->items = ScriptedItems({1});
    // Throws from inside EndAddAssets.
    outA->onEnd = [] { throw std::runtime_error("end failed"); };
    ConversionResult r;
    EXPECT_NO_THROW(r = Run({inbox}));
    EXPECT_EQ(ConversionStatusFailed, r.status);
    EXPECT_EQ(1, CountLines(logger->Brief(), L"Exception occurred during conversion - end failed"));

    logger->lines.clear();
    // Cleared so the second part tests only the throwing provider.
    outA->onEnd = nullptr;
    provider->target = [](int) -> boost::shared_ptr<IAssetFolderMutable> { throw std::logic_error("no map"); };
    EXPECT_NO_THROW(r = Run({inbox}));
    EXPECT_EQ(ConversionStatusFailed, r.status);
    EXPECT_EQ(1, CountLines(logger->Brief(), L"Exception occurred during conversion - no map"));
}

TEST_F(DriverTest, UnreadableCountStillConvertsTheFolderAndSaysSo) {
    inbox->items = ScriptedItems({1, 2});
    // The count call fails. The folder shows an error line and a current total of 0, yet both
    // items are converted.
    inbox->countResult = 1;
    ConversionResult r = Run({inbox});
    EXPECT_EQ(2, r.processedCount);
    EXPECT_EQ(1, CountLines(logger->File(), L"ERROR : Failed to retrieve Unit count for this folder."));
    EXPECT_EQ(std::vector<int64_t>{0}, presenter->currentTotals);

    logger->lines.clear();
    // With no first presenter the count is never asked for, so no count error line appears.
    r = Run({inbox}, false);  // without a presenter no count is read at all
    EXPECT_EQ(2, r.processedCount);
    EXPECT_EQ(0, CountLines(logger->File(), L"ERROR : Failed to retrieve Unit count for this folder."));
}

TEST_F(DriverTest, FolderWithoutIteratorIsPassedOverSilently) {
    inbox->items = ScriptedItems({1});
    // Options 1 is passed through to the run. The folder's begin line is written, but no item is
    // processed and no end line appears, with status 0.
    ConversionResult r = Run({inbox}, true, 1);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0, r.processedCount);
    EXPECT_FALSE(HasPrefix(logger->File(), L"End processing Folder: "));
    EXPECT_TRUE(HasPrefix(logger->File(), L"Begin processing Folder: "));
}

TEST_F(DriverTest, IteratorThatCannotBeginFailsTheRun) {
    boost::shared_ptr<FakeFolder> sent = AddFakeFolder(FakeRoot(source), L"Sent");
    inbox->items = ScriptedItems({1});
    // Begin answers 3. The run fails before any fetch, Sent is never reached, and Inbox gets no
    // end line.
    inbox->beginResult = 3;
    sent->items = ScriptedItems({2});
    ConversionResult r = Run({inbox, sent});
    EXPECT_EQ(ConversionStatusFailed, r.status);
    EXPECT_EQ(0, Count(*events, "fetch"));
    EXPECT_FALSE(HasPrefix(logger->File(), L"End processing Folder: "));
}

TEST_F(DriverTest, FilteredItemsAreNeitherWrittenNorCounted) {
    inbox->items = ScriptedItems({1, 2});
    // Filter status 2 on item 1: never added, neither processed nor failed, and not stepped (one
    // step in all).
    inbox->items[0].filterStatus = 2;
    ConversionResult r = Run({inbox});
    EXPECT_EQ(1, r.processedCount);
    EXPECT_EQ(0, r.failedCount);
    EXPECT_EQ(0, Count(*events, "add 1"));
    EXPECT_EQ(1, presenter->steps);
}

TEST_F(DriverTest, MirrorFlagReachesTheProviderNegated) {
    inbox->items = ScriptedItems({1});
    // mirror=true must reach the provider as useDefaultFolder=false, and false as true.
    Run({inbox}, true, 0, true);
    EXPECT_FALSE(provider->lastUseDefaultFolder);
    Run({inbox}, true, 0, false);
    EXPECT_TRUE(provider->lastUseDefaultFolder);
}

}  // namespace
