// The whole road of an archive appointment: the archive store's calendar
// folder yields its items, each converts itself, and the iCalendar folder
// writes them; every file written must parse in Python's icalendar.
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "contacts-calendar/ICSAssetStore.h"
#include "olm/OLMArchiveStore.h"
#include "support/SampleArchive.h"
#include "test_ical_helpers.h"

using namespace KorvaneMIMEEngineCommon;
namespace fs = boost::filesystem;

namespace {

// Searches depth first through every subfolder, including those of a calendar folder itself, so
// nested calendars are collected too.
void CollectCalendarFolders(const boost::shared_ptr<IAssetFolder>& folder,
                            std::vector<boost::shared_ptr<IAssetFolder>>& found) {
    if (folder->GetFolderType() == FolderTypeCalendar) found.push_back(folder);
    for (const auto& child : folder->GetSubFolders()) CollectCalendarFolders(child, found);
}

// Writes every appointment of the archive into a fresh iCalendar store and
// answers the number of items written.
int ConvertArchive(const fs::path& out, bool singleFile) {
    // Opens the sample archive; Open must answer 0 before its folders are walked.
    boost::shared_ptr<OLMArchiveStore> source(new OLMArchiveStore(velquist_test::SampleArchivePath(), L"", ""));
    EXPECT_EQ(0, source->Open({}, {}, {}, false, false, {}, {}));
    std::vector<boost::shared_ptr<IAssetFolder>> calendars;
    CollectCalendarFolders(source->GetRootFolder(), calendars);
    EXPECT_FALSE(calendars.empty());

    // singleFile decides how the items land in files: the test below finds 8 .ics files without it
    // and 1 with it.
    boost::shared_ptr<ICSAssetStore> target =
        boost::make_shared<ICSAssetStore>(out.string(), out.string(), L"", singleFile, "", false);
    EXPECT_EQ(0, target->Open({}, {}, {}, true, false, {}, {}));
    // Every source calendar gets its own folder under this base folder.
    boost::shared_ptr<IAssetFolderMutable> base = target->GetDefaultFolderMutable(AssetKindCalendarEvent, true);
    int written = 0;
    for (const auto& calendar : calendars) {
        // The new folder takes the source calendar's display name and id.
        boost::shared_ptr<IAssetFolderMutable> folder =
            base->CreateAssetFolder(calendar->GetDisplayName(true), FolderTypeCalendar, calendar->GetFolderId());
        // Begin and EndAddAssets bracket each folder's adds, with the source folder passed to
        // both.
        folder->BeginAddAssets(calendar, {}, {});
        boost::shared_ptr<IAssetIterator> it = calendar->CreateAssetIterator(0, {}, {}, {});
        // Begin must come before the first HasNext.
        it->Begin();
        for (; it->HasNext(); it->Increment()) {
            boost::shared_ptr<IAssetQueryResult> result = it->GetCurrent();
            EXPECT_EQ(0, result->GetStatus());
            // Only adds reported as written are counted; any other status passes without a failure
            // here and shows only in the final count.
            if (folder->AddAsset(result->GetAsset(), {}, {}, {}, "").status == AddAssetStatusWritten) ++written;
        }
        folder->EndAddAssets(calendar, {}, {});
    }
    return written;
}

// Walks the output tree recursively, counts the .ics files and requires each one to parse in
// icalendar, where an exit code of 0 means success.
int ParseAll(const fs::path& out) {
    int files = 0;
    for (fs::recursive_directory_iterator it(out), end; it != end; ++it) {
        if (it->path().extension() != ".ics") continue;
        ++files;
        std::string output;
        EXPECT_EQ(0, velquist_test::ParsesWithICalendar(it->path().string(), output)) << it->path() << output;
    }
    return files;
}

}  // namespace

TEST(ICalArchive, EveryAppointmentIsWrittenAndParses) {
    REQUIRE_SAMPLE_ARCHIVE();
    // A fixed zone keeps the output the same whatever machine runs the test.
    velquist_test::ScopedZone zone("America/Chicago");
    // unique_path replaces each % with a random hex digit, so runs do not share a directory.
    fs::path out = fs::temp_directory_path() / fs::unique_path("ical-archive-%%%%-%%%%");

    // The sample archive holds 8 appointments; written one file per item, that makes 8 files.
    EXPECT_EQ(8, ConvertArchive(out / "items", false));
    EXPECT_EQ(8, ParseAll(out / "items"));

    // The same 8 items again, this time all in a single file.
    EXPECT_EQ(8, ConvertArchive(out / "single", true));
    EXPECT_EQ(1, ParseAll(out / "single"));
    fs::remove_all(out);
}
