// Links planted in a shared output folder. Another user who can write the
// chosen folder puts a link where the run is about to write: at the run's
// folder, the report, a top folder, a folder of mailboxes or items, a mailbox,
// a merged vCard or calendar. Whatever the level, nothing is written through
// it: the file and folder it names stay as they were, and the run takes the
// next free name or reports what it could not write. Real conversions of a
// generated archive through RunExportJob, in every format, plus a race of a
// thread planting and removing links while runs go.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/GMimeStreamKVData.h"
#include "olm/OLMArchiveStore.h"
#include "output/ExportJob.h"
#include "output_test_support.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const char kVictimText[] = "the victim's own text\n";
const char kReportName[] = "Detailed Conversion Report.txt";
const char kStoreFolder[] = "sample.olm";

enum { kAppleMail = 0, kEntourage = 1, kEML = 2, kMBOX = 3 };

// A presenter through which the test acts at given moments of the run, as
// another user could between two of its steps.
class PlantingPresenter : public ICancelableProgressPresenter {
public:
    void SetCurrentTotal(int64_t) override {}
    void SetOverallTotal(int64_t) override {}
    void Step(int64_t) override {}
    void SetCurrentLabel(const std::wstring&) override {}
    void SetOverallLabel(const std::wstring&) override {}
    void SetMessage(const std::wstring& message) override {
        if (onMessage) onMessage(message);
    }
    void SetFilePath(const std::wstring& path) override {
        if (onFilePath) onFilePath(path);
    }
    bool IsCancelled() override { return false; }
    void Cancel() override {}

    std::function<void(const std::wstring&)> onMessage;
    std::function<void(const std::wstring&)> onFilePath;
};

bool IsLink(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Puts a link to target at path in one step, whatever is there: a folder is
// moved aside (its contents stay the run's), a file is replaced. Folders on
// the way are made as the other user could make them.
void PlantLink(const std::string& target, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    boost::system::error_code error;
    if (fs::is_directory(fs::symlink_status(path, error))) fs::rename(path, path + ".moved");
    const std::string temporary = path + ".planting";
    ASSERT_EQ(0, ::symlink(target.c_str(), temporary.c_str())) << temporary;
    ASSERT_EQ(0, ::rename(temporary.c_str(), path.c_str())) << path;
}

void CollectFolders(const boost::shared_ptr<IAssetFolder>& folder, std::vector<boost::shared_ptr<IAssetFolder>>& out) {
    for (const boost::shared_ptr<IAssetFolder>& child : folder->GetSubFolders()) {
        out.push_back(child);
        CollectFolders(child, out);
    }
}

class PlantedLinks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_archives = new TempDir;
        GenerateArchiveFromPreset("sample", s_archives->Path() + "/" + kStoreFolder);
    }
    static void TearDownTestSuite() {
        delete s_archives;
        s_archives = nullptr;
    }

    void SetUp() override {
        InitializeGMimeForEngine();
        victimFile = victims.Path() + "/victim.txt";
        victimFolder = victims.Path() + "/folder";
        WriteVictims();
        store = boost::make_shared<OLMArchiveStore>(s_archives->Path() + "/" + kStoreFolder, L"", std::string());
        ASSERT_EQ(StoreOpenResultOpened,
                  store->Open({}, {}, {}, StoreOpenExisting, StoreOpenReservedFlagClear, {}, {}));
        CollectFolders(store->GetRootFolder(), folders);
        ASSERT_FALSE(folders.empty());
    }

    void WriteVictims() {
        fs::create_directories(victimFolder);
        std::ofstream(victimFile.c_str(), std::ios::binary) << kVictimText;
    }

    ExportJobResult Run(const std::string& chosen, int format, ExportOptions options,
                        boost::shared_ptr<PlantingPresenter> presenter,
                        std::function<void(const ExportJobResult&)> outputReady = {}) {
        ExportJobSettings settings;
        settings.chosenFolder = chosen;
        settings.format = FindOutputFormatByNumber(format);
        settings.options = options;
        settings.selectedFolders = folders;
        settings.outputReady = outputReady;
        return RunExportJob(settings, presenter, presenter);
    }

    // The victims are as they were: the file holds its own text, and the
    // folder holds nothing but what the test put there.
    void ExpectVictimsUntouched(const std::vector<std::string>& expectedInFolder = {}) {
        EXPECT_EQ(kVictimText, ReadFile(victimFile));
        std::vector<std::string> found;
        for (fs::directory_iterator it(victimFolder), end; it != end; ++it)
            found.push_back(it->path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(expectedInFolder, found);
    }

    static TempDir* s_archives;
    TempDir victims;
    std::string victimFile;
    std::string victimFolder;
    boost::shared_ptr<OLMArchiveStore> store;
    std::vector<boost::shared_ptr<IAssetFolder>> folders;
};

TempDir* PlantedLinks::s_archives = nullptr;

ExportOptions Merged(bool contacts, bool calendar) {
    ExportOptions options;
    options.mergeContacts = contacts;
    options.mergeCalendar = calendar;
    return options;
}

// A link at "Converted Data" (to a folder whose report is a link to the
// victim, as in the attack) is something there: the run takes the next name.
TEST_F(PlantedLinks, RunFolderTakenByALinkGivesTheNextName) {
    ASSERT_EQ(0, ::symlink(victimFile.c_str(), (victimFolder + "/" + kReportName).c_str()));
    for (int format : {kAppleMail, kEntourage, kEML, kMBOX}) {
        SCOPED_TRACE(format);
        TempDir chosen;
        ASSERT_EQ(0, ::symlink(victimFolder.c_str(), (chosen.Path() + "/Converted Data").c_str()));
        ExportJobResult job = Run(chosen.Path(), format, Merged(true, true), boost::make_shared<PlantingPresenter>());
        ASSERT_TRUE(job.started);
        EXPECT_EQ(chosen.Path() + "/Converted Data (1)", job.outputFolder);
        EXPECT_EQ(ConversionStatusSuccess, job.status);
        EXPECT_EQ(0u, ReadFile(job.reportPath).find("\xEF\xBB\xBF"));
        ExpectVictimsUntouched({kReportName});
    }
}

// The report swapped for a link once it was made: the report is never
// reopened through it, and the run says its report is not complete.
TEST_F(PlantedLinks, ReportSwappedForALinkIsNeverWritten) {
    TempDir chosen;
    ExportJobResult job = Run(chosen.Path(), kMBOX, Merged(true, true), boost::make_shared<PlantingPresenter>(),
                              [&](const ExportJobResult& ready) { PlantLink(victimFile, ready.reportPath); });
    ASSERT_TRUE(job.started);
    EXPECT_FALSE(job.reportComplete);
    EXPECT_EQ(ConversionStatusFailed, job.status);
    EXPECT_TRUE(IsLink(job.reportPath));
    ExpectVictimsUntouched();
}

// Links at the names of the top folders, put there once the store's folder
// exists and before anything is made in it: the next names are taken.
TEST_F(PlantedLinks, TopFoldersTakenByLinksGiveTheNextNames) {
    for (int format : {kAppleMail, kEntourage, kEML, kMBOX}) {
        SCOPED_TRACE(format);
        TempDir chosen;
        std::string storeFolder;
        bool planted = false;
        auto presenter = boost::make_shared<PlantingPresenter>();
        presenter->onFilePath = [&](const std::wstring&) {
            if (planted) return;
            planted = true;
            for (const char* name : {"Mails", "Contacts", "Calendar", "Converted Entourage Archive.rge"})
                PlantLink(victimFolder, storeFolder + "/" + name);
        };
        ExportJobResult job = Run(chosen.Path(), format, Merged(true, true), presenter,
                                  [&](const ExportJobResult& r) { storeFolder = r.outputFolder + "/" + kStoreFolder; });
        EXPECT_TRUE(planted);
        EXPECT_EQ(ConversionStatusSuccess, job.status);
        EXPECT_EQ(8, job.totals.processedCount);
        if (format == kEntourage) {
            EXPECT_TRUE(fs::is_directory(storeFolder + "/Converted Entourage Archive (1).rge/Mail"));
        } else {
            for (const char* name : {"Mails (1)", "Contacts (1)", "Calendar (1)"})
                EXPECT_TRUE(fs::is_directory(storeFolder + "/" + name)) << name;
        }
        ExpectVictimsUntouched();
    }
}

// In the middle of the run, just before an item is written, a folder the
// run made (or a file it continues) is swapped for a link to the victim, or
// a link is put at the name the item is about to get. The victim is
// untouched; the item fails and the run says so, or it goes to a place of the
// run's own (the next free file name, or the store's default folder where a
// folder cannot be made).
TEST_F(PlantedLinks, FoldersAndFilesSwappedForLinksMidRunAreNeverWrittenThrough) {
    struct Case {
        const char* what;
        int format;
        ExportOptions options;
        const wchar_t* beforeItem;  // planted when this item's summary is shown
        const char* path;           // below the store's output folder
        bool toFolder;              // the link names the victim folder, else the victim file
        bool itemFails;             // else it is written somewhere else
    };
    const Case cases[] = {
        {"folder of messages", kEML, Merged(false, false), L"Subject : HTML only", "Mails/On My Computer/Inbox", true,
         true},
        {"next message file", kEML, Merged(false, false), L"Subject : HTML only",
         "Mails/On My Computer/Inbox/HTML only_1.eml", false, false},
        {"folder of mailboxes", kMBOX, Merged(false, false), L"Subject : nested", "Mails/On My Computer", true, false},
        {"mailbox", kMBOX, Merged(false, false), L"Subject : nested", "Mails/On My Computer/Inbox/Sub folder.mbox",
         false, false},
        {"folder of packages", kAppleMail, Merged(false, false), L"Subject : nested", "Mails/On My Computer", true,
         false},
        {"package mailbox", kAppleMail, Merged(false, false), L"Subject : nested",
         "Mails/On My Computer/Inbox/Sub folder.mbox/mbox", false, false},
        {"package mail folder", kEntourage, Merged(false, false), L"Subject : nested",
         "Converted Entourage Archive.rge/Mail/On My Computer", true, false},
        {"package contacts", kEntourage, Merged(false, false), L"Name : Bob",
         "Converted Entourage Archive.rge/Contacts", true, true},
        {"merged vCard", kMBOX, Merged(true, false), L"Name : Bob",
         "Contacts/On My Computer/Address Book/Contacts/Contacts.vcf", false, true},
        {"merged vCard, Apple Mail", kAppleMail, Merged(false, false), L"Name : Bob", "Contacts/Contacts.vcf", false,
         true},
        {"next vCard", kEML, Merged(false, false), L"Name : Bob",
         "Contacts/On My Computer/Address Book/Contacts/Bob.vcf", false, true},
        {"merged calendar", kEML, Merged(false, true), L"Subject : Once",
         "Calendar/On My Computer/Calendar/Calendar/Calendar.ics", false, true},
        {"merged calendar, Apple Mail", kAppleMail, Merged(false, false), L"Subject : Once", "Calendar/Calendar.ics",
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir chosen;
        std::string storeFolder;
        bool planted = false;
        auto presenter = boost::make_shared<PlantingPresenter>();
        presenter->onMessage = [&](const std::wstring& summary) {
            if (planted || summary.find(c.beforeItem) == std::wstring::npos) return;
            planted = true;
            PlantLink(c.toFolder ? victimFolder : victimFile, storeFolder + "/" + c.path);
        };
        ExportJobResult job = Run(chosen.Path(), c.format, c.options, presenter,
                                  [&](const ExportJobResult& r) { storeFolder = r.outputFolder + "/" + kStoreFolder; });
        EXPECT_TRUE(planted);
        ExpectVictimsUntouched();
        // Every item is either written or counted as failed.
        EXPECT_EQ(8, job.totals.processedCount + job.totals.failedCount);
        if (c.itemFails) {
            EXPECT_EQ(ConversionStatusCompletedWithFailedItems, job.status);
            EXPECT_LE(1, job.totals.failedCount);
            EXPECT_NE(std::wstring::npos, WholeText(job.briefReport).find(L"Operation completed with errors."));
        } else {
            EXPECT_EQ(ConversionStatusSuccess, job.status);
            EXPECT_EQ(8, job.totals.processedCount);
        }
        fs::remove_all(victimFolder);
        WriteVictims();
    }
}

// The attack as it would run: a thread that keeps putting a link at
// "Converted Data" (to a folder whose report is a link to the victim), at
// the report inside the run's folder and at its store's "Mails", and taking
// it away again, while conversions in every format go on. A fixed number of
// conversions; the thread stops when they are done or after a fixed number of
// rounds.
TEST_F(PlantedLinks, RaceOfPlantedLinksNeverReachesTheVictim) {
    const int kConversions = 24;
    const long kMaxRounds = 50000000;
    ASSERT_EQ(0, ::symlink(victimFile.c_str(), (victimFolder + "/" + kReportName).c_str()));
    TempDir chosen;
    const std::string runFolder = chosen.Path() + "/Converted Data";
    std::atomic<bool> done(false);
    std::atomic<long> rounds(0);
    // Inside a run's folder the planter works from the folder it opened, as
    // the run does, so that it never acts through its own link.
    const auto plantIn = [&](int folder, const char* name, const std::string& target) {
        ::symlinkat(target.c_str(), folder, name);
        struct stat status;
        // Only its own links go: unlink would take a file away.
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            ::unlinkat(folder, name, 0);
    };
    std::thread planter([&] {
        for (long round = 0; round < kMaxRounds && !done; ++round, ++rounds) {
            ::symlink(victimFolder.c_str(), runFolder.c_str());
            const int run = ::open(runFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (run >= 0) {
                plantIn(run, kReportName, victimFile);
                const int storeFolder = ::openat(run, kStoreFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (storeFolder >= 0) {
                    plantIn(storeFolder, "Mails", victimFolder);
                    ::close(storeFolder);
                }
                ::close(run);
            }
            if (IsLink(runFolder)) ::unlink(runFolder.c_str());
        }
    });
    int started = 0;
    int kept = 0;
    for (int i = 0; i < kConversions; ++i) {
        const int format = i % 4;
        ExportJobResult job = Run(chosen.Path(), format, Merged(true, true), boost::make_shared<PlantingPresenter>());
        if (!job.started) continue;
        ++started;
        EXPECT_FALSE(IsLink(job.outputFolder));
        // The name is freed for the next conversion, which the planter aims
        // at; so is a folder a conversion left because its report's name was
        // taken.
        for (fs::directory_iterator it(chosen.Path()), end; it != end; ++it) {
            const std::string path = it->path().string();
            if (it->path().filename().string().compare(0, 14, "Converted Data") == 0 && !IsLink(path))
                ::rename(path.c_str(), (chosen.Path() + "/kept " + std::to_string(++kept)).c_str());
        }
    }
    done = true;
    planter.join();
    EXPECT_LT(0, started);
    EXPECT_LT(0, rounds.load());
    ExpectVictimsUntouched({kReportName});
}

}  // namespace
