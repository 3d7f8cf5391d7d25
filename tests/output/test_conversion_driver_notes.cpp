// The report notes of an item (values its outputs leave out): a warning line
// each under a written item, which stays written and counted as such, and
// the reason, as an error line, under an item that was not written.
#include <algorithm>

#include <gtest/gtest.h>

#include "output/ConversionDriver.h"
#include "output_test_support.h"

using namespace velquist_test;

namespace {

// A contact whose summary is the three-line text "\r\nContact\r\nName : <id>" and whose report
// notes are the list it was built with. The log lines checked below name the item as "Contact |
// Name : <id>", so the id ties each note line to its own item.
class NotedAsset : public FakeAsset {
public:
    NotedAsset(int id, std::vector<std::wstring> notes) : FakeAsset(AssetKindContact, id), m_notes(notes) {}
    std::wstring GetSummary() override { return L"\r\nContact\r\nName : " + std::to_wstring(Id()); }
    std::vector<std::wstring> GetReportNotes() override { return m_notes; }

private:
    std::vector<std::wstring> m_notes;
};

// Walks the given assets in order. m_pos only moves on Increment, and Begin does not reset it, so
// one iterator serves one pass. Each current item is wrapped as an OK query result, and
// GetItemCount reports the vector's size with status 0.
class NotedIterator : public IAssetIterator {
public:
    explicit NotedIterator(std::vector<boost::shared_ptr<IAsset>> assets) : m_assets(assets) {}
    int Begin() override { return 0; }
    boost::shared_ptr<IAssetQueryResult> GetCurrent() override {
        return boost::make_shared<NewAssetQueryResult>(m_assets[m_pos], 1, "item", AssetQueryStatusOK);
    }
    void Increment() override { ++m_pos; }
    bool IsValid() override { return m_pos < m_assets.size(); }
    int GetItemCount(int64_t& count) override {
        count = static_cast<int64_t>(m_assets.size());
        return 0;
    }

private:
    std::vector<boost::shared_ptr<IAsset>> m_assets;
    // Index of the current asset. IsValid turns false once it reaches the size, so an empty list
    // yields no item at all.
    std::size_t m_pos = 0;
};

// The test fills the public assets vector after construction. Each CreateAssetIterator call
// ignores its arguments and returns a fresh iterator over those assets.
class NotedFolder : public FakeFolder {
public:
    using FakeFolder::FakeFolder;
    boost::shared_ptr<IAssetIterator> CreateAssetIterator(int, boost::shared_ptr<IProgressPresenter>,
                                                          boost::shared_ptr<ICancelable>,
                                                          boost::shared_ptr<ILogger>) override {
        // The constructor takes the vector by value, so the iterator keeps the assets as they were
        // at this call; later changes to assets do not reach it.
        return boost::make_shared<NotedIterator>(assets);
    }
    std::vector<boost::shared_ptr<IAsset>> assets;
};

}  // namespace

TEST(DriverNotes, WarningsUnderWrittenItemsErrorsUnderFailedOnes) {
    EventLog events = std::make_shared<std::vector<std::string>>();
    boost::shared_ptr<FakeStore> source = MakeFakeStore("/src/archive.olm", L"archive.olm", events);
    boost::shared_ptr<FakeStore> target = MakeFakeStore("/out/Contacts", L"Contacts", events);
    boost::shared_ptr<NotedFolder> folder = boost::make_shared<NotedFolder>(
        L"Contacts", boost::weak_ptr<IAssetStore>(source), boost::weak_ptr<IAssetFolderMutable>(), events);
    // Item 1 has two notes, item 2 has none and item 3 has one. Item 3 is the item the writer
    // refuses.
    folder->assets = {boost::make_shared<NotedAsset>(1, std::vector<std::wstring>{L"Birthday left out", L"More"}),
                      boost::make_shared<NotedAsset>(2, std::vector<std::wstring>()),
                      boost::make_shared<NotedAsset>(3, std::vector<std::wstring>{L"Start date missing"})};
    boost::shared_ptr<FakeFolder> out = AddFakeFolder(FakeRoot(target), L"A");
    // Only id 3 is refused, so two items end written and one failed. Item 1 counts as written even
    // though its notes become warnings.
    out->answer = [](int id) { return id == 3 ? AddAssetStatusNotSupported : AddAssetStatusWritten; };
    boost::shared_ptr<FakeProvider> provider = boost::make_shared<FakeProvider>();
    provider->target = [out](int) { return out; };
    boost::shared_ptr<CapturingLogger> logger = boost::make_shared<CapturingLogger>();
    int64_t total = 1, counter = 0;

    ConversionResult r = ConvertFolders(total, boost::shared_ptr<IProgressPresenter>(), {folder}, logger,
                                        boost::shared_ptr<ICancelable>(), provider, 0, true, counter);
    EXPECT_EQ(ConversionStatusCompletedWithFailedItems, r.status);  // item 3 alone
    EXPECT_EQ(2, r.processedCount);
    EXPECT_EQ(1, r.failedCount);

    const std::vector<std::wstring> file = logger->File();
    // Gives the index of the first equal line, or file.size() when there is none. That makes the
    // ASSERT_LT guards below fail on a missing summary before any index is read.
    auto at = [&file](const std::wstring& line) { return std::find(file.begin(), file.end(), line) - file.begin(); };
    const auto first = at(L"\r\nContact\r\nName : 1");
    // Item 1's warnings sit at +2 and +3. Item 2's summary follows at +4, which shows that an item
    // without notes adds no line of its own.
    ASSERT_LT(first + 4, static_cast<long>(file.size()));
    EXPECT_EQ(L"WARNING : Birthday left out. Item: Contact | Name : 1", file[first + 2]);
    EXPECT_EQ(L"WARNING : More. Item: Contact | Name : 1", file[first + 3]);
    EXPECT_EQ(L"\r\nContact\r\nName : 2", file[first + 4]);
    const auto third = at(L"\r\nContact\r\nName : 3");
    ASSERT_LT(third + 3, static_cast<long>(file.size()));
    // For the refused item, the generic error line, ending in "\r\n", comes first and its note
    // follows as a second error line.
    EXPECT_EQ(L"ERROR : Error occurred while converting this item. Item: Contact | Name : 3\r\n", file[third + 2]);
    EXPECT_EQ(L"ERROR : Start date missing. Item: Contact | Name : 3", file[third + 3]);
    // The report window shows every error line of the file, naming its item,
    // and no warning.
    const std::vector<std::wstring> brief = logger->Brief();
    // Each of item 3's two error lines must appear exactly once in the brief, so a repeated line
    // fails just as a missing one does.
    for (size_t line = third + 2; line <= static_cast<size_t>(third) + 3; ++line)
        EXPECT_EQ(1, std::count(brief.begin(), brief.end(), file[line])) << file[line];
    for (const std::wstring& line : brief) EXPECT_EQ(std::wstring::npos, line.find(L"WARNING")) << line;
}
