// The export job in process over scripted sources and the real output
// stores: the unique "Converted Data" and store folders, the report file, the
// status across stores, cancellation and exceptions leaving well-formed
// output (read back by Python's independent readers).
#include <algorithm>
#include <fstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/StringUtilities.h"
#include "mail/GMimeStreamKVData.h"
#include "output/ExportJob.h"
#include "output_test_support.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

std::vector<ScriptedItem> Writable(std::initializer_list<int> ids, int kind = AssetKindEmail) {
    return ScriptedItems(ids, kind, true);
}

const std::wstring kStoreRule(70, L'\u25A0');

int CountOccurrences(const std::wstring& text, const std::wstring& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The run's outcome as the report's closing lines give it: everything from
// the last rule of U+25A0 on.
std::wstring ClosingLines(const std::wstring& report) {
    const std::size_t rule = report.rfind(kStoreRule);
    return rule == std::wstring::npos ? std::wstring() : report.substr(rule);
}

// What a job run in a child process under a file-size limit (it stands in
// for a full disk) answered.
struct LimitedRun {
    bool ran = false;
    int status = -1;
    bool reportComplete = true;
    std::wstring briefReport;
};

LimitedRun RunUnderFileSizeLimit(const ExportJobSettings& settings, rlim_t limit) {
    LimitedRun answer;
    int channel[2];
    if (pipe(channel) != 0) return answer;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit fileSize = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &fileSize);
        const ExportJobResult job = RunExportJob(settings, {}, {});
        // A pipe is no file: the limit does not reach it.
        const std::string text = std::to_string(job.status) + " " + (job.reportComplete ? "1" : "0") + "\n" +
                                 WideToUTF8(WholeText(job.briefReport));
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = write(channel[1], text.data() + done, text.size() - done);
            if (n <= 0) _exit(1);
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(channel[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return answer;
    const std::size_t end = text.find('\n');
    if (end == std::string::npos) return answer;
    answer.ran = true;
    answer.status = std::stoi(text.substr(0, end));
    answer.reportComplete = text.compare(end - 1, 1, "1") == 0;
    answer.briefReport = UTF8ToWide(text.substr(end + 1));
    return answer;
}

class ExportJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeGMimeForEngine();
        events = std::make_shared<std::vector<std::string>>();
    }
    boost::shared_ptr<FakeFolder> Source(const std::string& path, const std::wstring& name,
                                         std::vector<ScriptedItem> items, const std::wstring& folder = L"Inbox") {
        boost::shared_ptr<FakeStore> store = MakeFakeStore(path, name, events);
        stores.push_back(store);
        boost::shared_ptr<FakeFolder> f = AddFakeFolder(FakeRoot(store), folder);
        f->items = std::move(items);
        return f;
    }
    ExportJobResult Run(int format, std::vector<boost::shared_ptr<IAssetFolder>> folders,
                        boost::shared_ptr<RecordingPresenter> presenter = boost::shared_ptr<RecordingPresenter>(),
                        ExportOptions options = ExportOptions()) {
        ExportJobSettings settings;
        settings.chosenFolder = dir.Path();
        settings.format = FindOutputFormatByNumber(format);
        settings.options = options;
        settings.selectedFolders = folders;
        return RunExportJob(settings, presenter, presenter);
    }

    TempDir dir;
    EventLog events;
    std::vector<boost::shared_ptr<FakeStore>> stores;
};

TEST_F(ExportJobTest, OutputFoldersAreUniqueAndTheReportIsWritten) {
    fs::create_directory(fs::path(dir.Path()) / "Converted Data");
    fs::create_directory(fs::path(dir.Path()) / "Converted Data (1)");
    boost::shared_ptr<FakeFolder> a = Source("/src/one/a.olm", L"a.olm", Writable({1, 2}));
    boost::shared_ptr<FakeFolder> b = Source("/src/two/a.olm", L"a.olm", Writable({3}));
    auto presenter = boost::make_shared<RecordingPresenter>();
    ExportJobResult job = Run(2, {a, b}, presenter);
    ASSERT_TRUE(job.started);
    EXPECT_EQ((fs::path(dir.Path()) / "Converted Data (2)").string(), job.outputFolder);
    EXPECT_EQ(job.outputFolder + "/Detailed Conversion Report.txt", job.reportPath);
    EXPECT_EQ(0, job.status);
    EXPECT_EQ(3, job.totals.processedCount);
    EXPECT_EQ("Thunderbird Import Guide EML.pdf", job.importGuide);

    const std::string report = ReadFile(job.reportPath);
    EXPECT_EQ(0u, report.find("\xEF\xBB\xBF"));
    EXPECT_NE(std::string::npos, report.find("Processing Content From: /src/one/a.olm\r\n"));
    EXPECT_NE(std::string::npos, report.find("Processing Content From: /src/two/a.olm\r\n"));
    EXPECT_NE(std::wstring::npos, WholeText(job.briefReport).find(L"Total number of items processed:2\r\n"));
    // One folder counter across both stores.
    EXPECT_EQ((std::vector<std::wstring>{L"Overall: Folders [ 1 / 2 ]", L"Overall: Folders [ 2 / 2 ]"}),
              presenter->overallLabels);

    boost::property_tree::ptree checked = CheckConverted(job.outputFolder);
    EXPECT_TRUE(checked.get<bool>("report"));
    boost::property_tree::ptree first = StoreSummary(checked, "a.olm");
    boost::property_tree::ptree second = StoreSummary(checked, "a.olm (1)");
    EXPECT_EQ(2, first.get<int>("messages", -1));
    EXPECT_EQ(1, second.get<int>("messages", -1));
    EXPECT_EQ((std::map<std::string, int>{{"Inbox", 2}}), ObjectOf(first, "mail_folders"));
    EXPECT_TRUE(ArrayOf(first, "errors").empty());
}

TEST_F(ExportJobTest, EmptySelectionSucceedsWithAReport) {
    ExportJobResult job = Run(3, {});
    ASSERT_TRUE(job.started);
    EXPECT_EQ(0, job.status);
    EXPECT_TRUE(fs::exists(job.reportPath));
    EXPECT_EQ("", job.importGuide);
}

TEST_F(ExportJobTest, OutputFolderThatCannotBeMadeStartsNothing) {
    const std::string blocker = (fs::path(dir.Path()) / "file").string();
    { std::ofstream(blocker.c_str()) << "x"; }
    ExportJobSettings settings;
    settings.chosenFolder = blocker + "/deeper";
    settings.selectedFolders = {Source("/src/a.olm", L"a.olm", Writable({1}))};
    ExportJobResult job = RunExportJob(settings, {}, {});
    EXPECT_FALSE(job.started);
    EXPECT_EQ("Failed to save converted data at following path:\n\n" + blocker +
                  "/deeper/Converted Data\n\nThis may happen if you do not have permission to save in this location.",
              job.errorMessage);
}

// The caller hears of the output folder once, before the first store is
// converted, and never when the folder could not be made.
TEST_F(ExportJobTest, OutputReadyComesOnceBeforeAnyStore) {
    boost::shared_ptr<FakeFolder> a = Source("/src/a.olm", L"a.olm", Writable({1}));
    auto presenter = boost::make_shared<RecordingPresenter>();
    ExportJobSettings settings;
    settings.chosenFolder = dir.Path();
    settings.selectedFolders = {a};
    std::vector<std::string> ready;
    settings.outputReady = [&](const ExportJobResult& job) {
        ready.push_back(job.outputFolder);
        ready.push_back(job.reportPath);
        EXPECT_TRUE(fs::is_directory(job.outputFolder));
        EXPECT_TRUE(presenter->overallLabels.empty());
    };
    ExportJobResult job = RunExportJob(settings, presenter, presenter);
    EXPECT_EQ((std::vector<std::string>{job.outputFolder, job.reportPath}), ready);

    settings.chosenFolder = dir.Path() + "/Converted Data/Detailed Conversion Report.txt";
    ready.clear();
    EXPECT_FALSE(RunExportJob(settings, presenter, presenter).started);
    EXPECT_TRUE(ready.empty());
}

// Archives that could not be opened, and stores that hold nothing to
// convert, come in their places among the stores converted, each with a
// block naming it and why, and no folder of its own; they count among the
// run's archives and fail the run, though every store converted well. When
// no archive of the run can be converted, nothing at all is made.
TEST_F(ExportJobTest, UnreadableArchivesTakeTheirPlacesAndFailTheRun) {
    boost::shared_ptr<FakeStore> empty = MakeFakeStore("/src/empty.olm", L"empty.olm", events);
    const std::wstring nothing = L"The file \"/src/empty.olm\" holds no Outlook for Mac folders.";
    StoreOpeningNote holdsNothing;
    holdsNothing.text = nothing;
    holdsNothing.itemsLost = true;
    holdsNothing.nothingToConvert = true;
    empty->openingNotes = {holdsNothing};
    ExportJobSettings settings;
    settings.chosenFolder = dir.Path();
    settings.selectedFolders = {Source("/src/a.olm", L"a.olm", Writable({1})), FakeRoot(empty),
                                Source("/src/b.olm", L"b.olm", Writable({2}))};
    settings.unreadableArchives = {{"/src/last.olm", L"it does not exist", 3, {}},
                                   {"/src/first\x1B[2J.olm", L"it is a folder", 0, {}},
                                   {"/src/between.olm", L"it is not a ZIP archive", 1, {}}};
    const ExportJobResult job = RunExportJob(settings, {}, {});
    EXPECT_EQ(ConversionStatusFailed, job.status);
    EXPECT_EQ(6u, job.storeCount);
    EXPECT_EQ(2, job.totals.processedCount);
    EXPECT_EQ(0, job.totals.failedCount);
    EXPECT_EQ(4, job.totals.unconvertedArchiveCount);
    std::vector<std::string> made;
    for (fs::directory_iterator it(job.outputFolder), end; it != end; ++it)
        made.push_back(it->path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ((std::vector<std::string>{"Detailed Conversion Report.txt", "a.olm", "b.olm"}), made);

    const std::vector<std::wstring> order = {
        L"From: /src/first\\x1B[2J.olm\r\nERROR : The file \"/src/first\\x1B[2J.olm\" cannot be read as an archive: "
        L"it is a folder.\r\n",
        L"From: /src/a.olm\r\n",
        L"From: /src/between.olm\r\nERROR : The file \"/src/between.olm\" cannot be read as an archive: it is not a "
        L"ZIP archive.\r\n",
        L"From: /src/empty.olm\r\nERROR : " + nothing + L"\r\n\r\n",
        L"From: /src/b.olm\r\n",
        L"From: /src/last.olm\r\nERROR : The file \"/src/last.olm\" cannot be read as an archive: it does not "
        L"exist.\r\n",
    };
    std::size_t previous = 0;
    for (const std::wstring& block : order) {
        const std::size_t at = WholeText(job.briefReport).find(block);
        ASSERT_NE(std::wstring::npos, at) << WideToUTF8(block) << WideToUTF8(WholeText(job.briefReport));
        EXPECT_LT(previous, at) << WideToUTF8(block);
        previous = at;
    }
    EXPECT_EQ(kStoreRule +
                  L"\r\nThe whole run, 6 archives:\r\nOperation completed with errors. Please look for "
                  L"ERROR in export log emitted above.\r\n\r\nTotal number of items processed:2\r\n"
                  L"Total number of archives not converted:4\r\n",
              ClosingLines(WholeText(job.briefReport)));
    const std::string file = ReadFile(job.reportPath);
    EXPECT_EQ(WideToUTF8(ClosingLines(WholeText(job.briefReport))), file.substr(file.rfind(WideToUTF8(kStoreRule))));

    // Not one archive to convert: no output folder, no report, a failed run.
    TempDir alone;
    settings.chosenFolder = alone.Path() + "/chosen";
    settings.selectedFolders = {FakeRoot(empty)};
    settings.unreadableArchives = {{"/src/first.olm", L"it is a folder", 0, {}}};
    const ExportJobResult none = RunExportJob(settings, {}, {});
    EXPECT_FALSE(none.started);
    EXPECT_TRUE(none.nothingToConvert);
    EXPECT_EQ(ConversionStatusFailed, none.status);
    EXPECT_EQ(2u, none.storeCount);
    EXPECT_EQ(2, none.totals.unconvertedArchiveCount);
    EXPECT_EQ("The file \"/src/first.olm\" cannot be read as an archive: it is a folder.\n" + WideToUTF8(nothing),
              none.errorMessage);
    EXPECT_TRUE(none.outputFolder.empty());
    EXPECT_FALSE(fs::exists(alone.Path() + "/chosen"));
}

// A store that goes well after one with failed items does not hide them.
TEST_F(ExportJobTest, LaterSuccessDoesNotHideEarlierFailedItems) {
    std::vector<ScriptedItem> unwritable = Writable({1, 2});
    unwritable[0].writable = false;  // the mail store cannot convert it
    boost::shared_ptr<FakeFolder> a = Source("/src/a.olm", L"a.olm", unwritable);
    boost::shared_ptr<FakeFolder> b = Source("/src/b.olm", L"b.olm", Writable({3}));
    ExportJobResult job = Run(2, {a, b});
    EXPECT_EQ(ConversionStatusCompletedWithFailedItems, job.status);
    EXPECT_EQ(2, job.totals.processedCount);
    EXPECT_EQ(1, job.totals.failedCount);
}

TEST_F(ExportJobTest, FailedStoreStopsTheExport) {
    boost::shared_ptr<FakeFolder> a = Source("/src/a.olm", L"a.olm", Writable({1}));
    a->beginResult = 1;
    boost::shared_ptr<FakeFolder> b = Source("/src/b.olm", L"b.olm", Writable({2}));
    ExportJobResult job = Run(3, {a, b});
    EXPECT_EQ(ConversionStatusFailed, job.status);
    EXPECT_FALSE(fs::exists(fs::path(job.outputFolder) / "b.olm"));
    EXPECT_EQ(std::wstring::npos, WholeText(job.briefReport).find(L"/src/b.olm"));
}

// Cancelled mid-folder: every mailbox written so far reads back whole, with
// exactly the messages the report counts.
TEST_F(ExportJobTest, CancelledExportLeavesWellFormedOutput) {
    for (int format : {0, 2, 3}) {
        SCOPED_TRACE(format);
        TempDir out;
        boost::shared_ptr<FakeFolder> a = Source("/src/a.olm", L"a.olm", Writable({1, 2, 3, 4, 5, 6}));
        boost::shared_ptr<FakeFolder> b = Source("/src/b.olm", L"b.olm", Writable({7}));
        auto presenter = boost::make_shared<RecordingPresenter>();
        presenter->cancelAfterMessages = 2;  // the third item is the last one shown
        ExportJobSettings settings;
        settings.chosenFolder = out.Path();
        settings.format = FindOutputFormatByNumber(format);
        settings.selectedFolders = {a, b};
        ExportJobResult job = RunExportJob(settings, presenter, presenter);
        EXPECT_EQ(ConversionStatusCancelled, job.status);
        EXPECT_EQ(3, job.totals.processedCount);
        EXPECT_NE(std::wstring::npos, WholeText(job.briefReport).find(L"Operation canceled by user.\r\n"));
        boost::property_tree::ptree checked = CheckConverted(job.outputFolder);
        boost::property_tree::ptree summary = StoreSummary(checked, "a.olm");
        EXPECT_EQ(3, summary.get<int>("messages", -1));
        EXPECT_TRUE(ArrayOf(summary, "errors").empty());
        EXPECT_TRUE(StoreSummary(checked, "b.olm").empty());
    }
}

// A cancel among empty folders, or after an archive's last poll, ends the
// run there: the next archive is neither begun (no folder of its own, no
// block) nor walked, and the whole run's closing lines say cancelled with the
// counts of what was converted.
TEST_F(ExportJobTest, CancelledRunBeginsNoFurtherArchive) {
    const struct {
        const char* when;
        int emptyFolders;  // after the Inbox of a.olm
        int cancelAfterFolders;
        const wchar_t* firstStoreOutcome;  // a.olm's own closing line
    } cases[] = {
        {"among a.olm's empty folders", 4, 2, L"Operation canceled by user.\r\n"},
        {"after a.olm's last poll", 1, 2, L"Operation completed successfully.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        TempDir out;
        boost::shared_ptr<FakeFolder> a = Source("/src/a.olm", L"a.olm", Writable({1, 2}));
        std::vector<boost::shared_ptr<IAssetFolder>> folders = {a};
        for (int n = 1; n <= c.emptyFolders; ++n)
            folders.push_back(AddFakeFolder(FakeRoot(stores.back()), L"Empty " + std::to_wstring(n)));
        folders.push_back(Source("/src/b.olm", L"b.olm", Writable({3})));
        folders.push_back(Source("/src/c.olm", L"c.olm", {}));
        auto presenter = boost::make_shared<RecordingPresenter>();
        presenter->cancelAfterFolders = c.cancelAfterFolders;
        ExportJobSettings settings;
        settings.chosenFolder = out.Path();
        settings.format = FindOutputFormatByNumber(3);
        settings.selectedFolders = folders;
        const ExportJobResult job = RunExportJob(settings, presenter, presenter);

        EXPECT_EQ(ConversionStatusCancelled, job.status);
        EXPECT_EQ(2, job.totals.processedCount);
        EXPECT_EQ(0, job.totals.failedCount);
        EXPECT_EQ(static_cast<std::size_t>(c.cancelAfterFolders), presenter->overallLabels.size());
        EXPECT_EQ(std::wstring::npos, WholeText(job.briefReport).find(L"/src/b.olm"));
        EXPECT_FALSE(fs::exists(fs::path(job.outputFolder) / "b.olm"));
        EXPECT_FALSE(fs::exists(fs::path(job.outputFolder) / "c.olm"));
        const std::wstring firstStoreEnd =
            kStoreRule + L"\r\n" + c.firstStoreOutcome + L"\r\nTotal number of items processed:2\r\n";
        EXPECT_NE(std::wstring::npos, WholeText(job.briefReport).find(firstStoreEnd)) << WholeText(job.briefReport);
        const std::wstring wholeRun = kStoreRule +
                                      L"\r\nThe whole run, 3 archives:\r\nOperation canceled by user.\r\n\r\n"
                                      L"Total number of items processed:2\r\n";
        EXPECT_EQ(wholeRun, ClosingLines(WholeText(job.briefReport)));
        const std::string file = ReadFile(job.reportPath);
        EXPECT_EQ(file.size() - WideToUTF8(wholeRun).size(), file.rfind(WideToUTF8(wholeRun)));
        EXPECT_EQ(std::string::npos, file.find("Empty " + std::to_string(c.cancelAfterFolders)));
        EXPECT_EQ(2, StoreSummary(CheckConverted(job.outputFolder), "a.olm").get<int>("messages", -1));
    }
}

// Every line of the detailed report ends in CR LF, the closing outcome line
// of each kind of run included.
TEST_F(ExportJobTest, EveryReportLineEndsInCRLF) {
    std::vector<ScriptedItem> unwritable = Writable({1});
    unwritable[0].writable = false;
    const struct {
        std::string outcome;
        std::vector<ScriptedItem> items;
        int cancelAfterMessages;
    } cases[] = {
        {"Operation completed successfully.", Writable({1}), -1},
        {"Operation completed with errors. Please look for ERROR in export log emitted above.", unwritable, -1},
        {"Operation canceled by user.", Writable({1, 2}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        TempDir out;
        auto presenter = boost::make_shared<RecordingPresenter>();
        presenter->cancelAfterMessages = c.cancelAfterMessages;
        ExportJobSettings settings;
        settings.chosenFolder = out.Path();
        settings.selectedFolders = {Source("/src/a.olm", L"a.olm", c.items)};
        ExportJobResult job = RunExportJob(settings, presenter, presenter);
        const std::string report = ReadFile(job.reportPath);
        EXPECT_NE(std::string::npos, report.find("\r\n" + c.outcome + "\r\n")) << report;
        for (std::size_t at = report.find('\n'); at != std::string::npos; at = report.find('\n', at + 1))
            EXPECT_EQ('\r', report[at - 1]) << "bare LF at " << at << " in\n" << report;
    }
}

// Several stores: each keeps its own block with its own closing lines, and
// the report ends with the whole run's outcome and totals, in the file and in
// the brief report alike, as the job's result gives them.
TEST_F(ExportJobTest, SeveralStoresEndWithTheWholeRunsClosingLines) {
    std::vector<ScriptedItem> first = Writable({1, 2, 3});
    first[1].writable = false;  // the mail store cannot convert it
    boost::shared_ptr<FakeFolder> a = Source("/src/a.olm", L"a.olm", first);
    boost::shared_ptr<FakeFolder> b = Source("/src/b.olm", L"b.olm", Writable({4}));
    ExportJobResult job = Run(2, {a, b});
    EXPECT_EQ(ConversionStatusCompletedWithFailedItems, job.status);
    EXPECT_EQ(job.status, job.totals.status);
    EXPECT_EQ(2u, job.storeCount);
    EXPECT_EQ(3, job.totals.processedCount);
    EXPECT_EQ(1, job.totals.failedCount);

    const std::wstring storeA =
        kStoreRule +
        L"\r\nOperation completed with errors. Please look for ERROR in export log emitted above.\r\n\r\n" +
        L"Total number of items processed:2\r\nTotal number of items failed:1 (Please contact our Support Team for "
        L"assistance at )\r\n";
    const std::wstring storeB =
        kStoreRule + L"\r\nOperation completed successfully.\r\n\r\nTotal number of items processed:1\r\n";
    const std::wstring wholeRun =
        kStoreRule + L"\r\nThe whole run, 2 archives:\r\nOperation completed with errors. Please look for ERROR in " +
        L"export log emitted above.\r\n\r\nTotal number of items processed:3\r\nTotal number of items failed:1 " +
        L"(Please contact our Support Team for assistance at )\r\n";
    const std::size_t atA = WholeText(job.briefReport).find(storeA);
    const std::size_t atB = WholeText(job.briefReport).find(storeB);
    ASSERT_NE(std::wstring::npos, atA) << WholeText(job.briefReport);
    ASSERT_NE(std::wstring::npos, atB) << WholeText(job.briefReport);
    EXPECT_LT(atA, atB);
    EXPECT_LT(atA, WholeText(job.briefReport).find(L"Processing Content From: /src/b.olm"));
    EXPECT_EQ(wholeRun, ClosingLines(WholeText(job.briefReport)));
    const std::string file = ReadFile(job.reportPath);
    EXPECT_EQ(file.size() - WideToUTF8(wholeRun).size(), file.rfind(WideToUTF8(wholeRun)));

    // One store: its own closing lines are the run's, written once.
    TempDir alone;
    ExportJobSettings settings;
    settings.chosenFolder = alone.Path();
    settings.selectedFolders = {Source("/src/c.olm", L"c.olm", Writable({5}))};
    job = RunExportJob(settings, {}, {});
    EXPECT_EQ(storeB, ClosingLines(WholeText(job.briefReport)));
    EXPECT_EQ(std::wstring::npos, WholeText(job.briefReport).find(L"The whole run"));
    EXPECT_EQ(1, CountOccurrences(WholeText(job.briefReport), kStoreRule + L"\r\nOperation"));
}

// A report the disk cannot take whole fails the run, and its closing lines
// say why, whether the disk fills during a store's block or only when the
// whole run's lines are written: the brief report ends agreeing with the
// run's status, and the file still ends on a whole line.
TEST_F(ExportJobTest, ReportTheDiskCannotTakeWholeFailsTheRunAndSaysWhy) {
    std::vector<ScriptedItem> many = Writable({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    boost::shared_ptr<FakeFolder> a = Source("/src/a.olm", L"a.olm", many);
    boost::shared_ptr<FakeFolder> b = Source("/src/b.olm", L"b.olm", Writable({19}));
    const std::wstring failedEnd =
        kStoreRule + L"\r\nThe whole run, 2 archives:\r\nOperation failed: the detailed report could not be written " +
        L"whole (is the disk full?).\r\n\r\nTotal number of items processed:19\r\n";

    // Where the whole run's closing lines begin, from a run the disk takes
    // whole (into a folder of the same path length, so every line has the
    // same length).
    TempDir unlimited;
    ExportJobSettings settings;
    settings.chosenFolder = unlimited.Path();
    settings.format = FindOutputFormatByNumber(2);
    settings.selectedFolders = {a, b};
    const ExportJobResult whole = RunExportJob(settings, {}, {});
    ASSERT_TRUE(whole.reportComplete);
    const std::string wholeFile = ReadFile(whole.reportPath);
    const std::size_t wholeRunLines = wholeFile.rfind(WideToUTF8(kStoreRule));
    ASSERT_NE(std::string::npos, wholeRunLines);
    ASSERT_GT(wholeRunLines, 1500u);

    const struct {
        const char* when;
        rlim_t limit;
        std::size_t fileBytes;  // what the file keeps; 0: some whole lines below the limit
    } cases[] = {{"during the first store", 1200, 0}, {"at the whole run's lines", wholeRunLines + 3, wholeRunLines}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        TempDir out;
        settings.chosenFolder = out.Path();
        const LimitedRun run = RunUnderFileSizeLimit(settings, c.limit);
        ASSERT_TRUE(run.ran);
        EXPECT_EQ(ConversionStatusFailed, run.status);
        EXPECT_FALSE(run.reportComplete);
        EXPECT_EQ(failedEnd, ClosingLines(run.briefReport)) << run.briefReport;
        const std::string file = ReadFile(out.Path() + "/Converted Data/Detailed Conversion Report.txt");
        EXPECT_LE(file.size(), c.limit);
        if (c.fileBytes) {
            EXPECT_EQ(c.fileBytes, file.size());
        }
        EXPECT_EQ("\r\n", file.substr(file.size() - 2));
        EXPECT_EQ(19u, ListFiles(out.Path() + "/Converted Data").size() - 1);
    }
}

// An exception ends the run, but the merged calendar still gets its closing
// line and reads back with the events written before.
TEST_F(ExportJobTest, ExceptionLeavesAMergedCalendarWhole) {
    std::vector<ScriptedItem> items = Writable({1, 2, 3}, AssetKindCalendarEvent);
    items[2].throwOnFetch = true;
    boost::shared_ptr<FakeFolder> cal = Source("/src/a.olm", L"a.olm", items, L"Calendar");
    ExportOptions options;
    options.mergeCalendar = true;
    ExportJobResult job = Run(2, {cal}, boost::shared_ptr<RecordingPresenter>(), options);
    EXPECT_EQ(ConversionStatusFailed, job.status);
    EXPECT_NE(std::wstring::npos,
              WholeText(job.briefReport).find(L"Exception occurred during conversion - item 3 exploded"));
    boost::property_tree::ptree summary = StoreSummary(CheckConverted(job.outputFolder), "a.olm");
    EXPECT_EQ(2, summary.get<int>("events", -1));
    EXPECT_TRUE(ArrayOf(summary, "errors").empty());
    std::vector<std::string> files = ListFiles(job.outputFolder + "/a.olm/Calendar");
    ASSERT_EQ(1u, files.size());
    const std::string text = ReadFile(job.outputFolder + "/a.olm/Calendar/" + files[0]);
    EXPECT_EQ(text.size() - 15, text.rfind("END:VCALENDAR\r\n"));
}

}  // namespace
