// The output-format table: every row's provider writes mail into a store of
// the row's store type, Apple Mail gathers the other kinds where the mirroring
// formats mirror them, and the look-ups by name and by export number.
#include <gtest/gtest.h>

#include "output/OutputFormats.h"
#include "output_test_support.h"

using namespace velquist_test;

namespace {

// The source folder is "/Inbox/Work/" in a store "a.olm", which is the path a mirroring format
// reproduces.
class OutputFormatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        events = std::make_shared<std::vector<std::string>>();
        source = MakeFakeStore("/src/a.olm", L"a.olm", events);
        work = AddFakeFolder(AddFakeFolder(FakeRoot(source), L"Inbox"), L"Work");
    }
    // Each row is built by its own factory, given the row itself, the root and default-constructed
    // ExportOptions.
    boost::shared_ptr<IOutputStoreProvider> Make(const OutputFormat& format, const std::string& root) {
        return format.makeProvider(format, root, ExportOptions());
    }

    EventLog events;
    boost::shared_ptr<FakeStore> source;
    boost::shared_ptr<FakeFolder> work;
};

// For every row, the first mail request must create exactly one store, of the type the row names.
TEST_F(OutputFormatsTest, EveryRowsProviderWritesMailIntoAStoreOfTheRowsType) {
    ASSERT_FALSE(OutputFormats().empty());
    for (const OutputFormat& format : OutputFormats()) {
        SCOPED_TRACE(format.name);
        TempDir root;
        boost::shared_ptr<IOutputStoreProvider> provider = Make(format, root.Path());
        ASSERT_TRUE(provider);
        ASSERT_TRUE(provider->GetTargetFolder(work, boost::make_shared<FakeAsset>(AssetKindEmail, 1), false));
        ASSERT_EQ(1u, provider->GetOutputStores().size());
        EXPECT_EQ(format.storeType, provider->GetOutputStores()[0]->GetStoreType());
        // The stores are closed within the iteration, while that row's root folder still exists.
        provider->CloseOutputStores(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ILogger>());
    }
}

// Only the row whose store type is the Apple Mail archive should put contacts, events, tasks and
// notes somewhere other than the mirrored "/Inbox/Work/"; the EML and MBOX rows mirror them.
TEST_F(OutputFormatsTest, AppleMailGathersContactsEventsTasksAndNotesWhereTheOthersMirrorThem) {
    for (const char* name : {"apple-mail", "eml", "mbox"}) {
        SCOPED_TRACE(name);
        const OutputFormat* format = FindOutputFormatByName(name);
        ASSERT_TRUE(format);
        const bool gathered = format->storeType == StoreTypeAppleMailArchive;
        TempDir root;
        boost::shared_ptr<IOutputStoreProvider> provider = Make(*format, root.Path());
        for (int kind : {AssetKindContact, AssetKindCalendarEvent, AssetKindTask, AssetKindNote}) {
            boost::shared_ptr<IAssetFolderMutable> target =
                provider->GetTargetFolder(work, boost::make_shared<FakeAsset>(kind, 1), false);
            ASSERT_TRUE(target) << kind;
            EXPECT_EQ(gathered, target->GetPath() != L"/Inbox/Work/") << kind;
        }
    }
}

// Each row's position equals its export number, and both look-ups return the table's own element,
// not a copy.
TEST(OutputFormats, LookUpByNameAndByExportNumber) {
    const std::vector<OutputFormat>& formats = OutputFormats();
    for (std::size_t i = 0; i < formats.size(); ++i) {
        EXPECT_EQ(static_cast<int>(i), formats[i].exportNumber);
        EXPECT_EQ(&formats[i], FindOutputFormatByName(formats[i].name));
        EXPECT_EQ(&formats[i], &FindOutputFormatByNumber(formats[i].exportNumber));
    }
    EXPECT_EQ(nullptr, FindOutputFormatByName("pst"));
    // Name look-up is case-sensitive: "EML" finds nothing.
    EXPECT_EQ(nullptr, FindOutputFormatByName("EML"));
    // Any other number is EML without an import guide.
    for (int number : {-1, 4, 99}) {
        // Unknown numbers, including negative ones, return a fallback row with export number -1,
        // the EML store type and an empty import guide, never null.
        const OutputFormat& other = FindOutputFormatByNumber(number);
        EXPECT_EQ(-1, other.exportNumber) << number;
        EXPECT_EQ(StoreTypeEML, other.storeType) << number;
        EXPECT_STREQ("", other.importGuide) << number;
    }
}

}  // namespace
