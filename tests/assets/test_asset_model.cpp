// The codes, the asset bases and the query result.
#include <sstream>
#include <stdexcept>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "assets/AssetBases.h"
#include "assets/IProgressPresenter.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

// Minimal concrete assets: each reports success for its text conversions and false for PST. Only
// Mail sets an item key, so the others must answer an empty key.
struct Mail : EmailAssetBase {
    Mail() { m_itemKey = "<id@example.org>"; }
    int64_t GetSize() override { return 0; }
    bool ConvertToMBOX(std::ostream&) override { return true; }
    bool ConvertToEML(boost::shared_ptr<KVDataStreamOut>) override { return true; }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
};
struct Contact : ContactAssetBase {
    int64_t GetSize() override { return 0; }
    bool ConvertToVCF(std::ostream&, int) override { return true; }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
};
struct Event : CalendarAssetBase {
    int64_t GetSize() override { return 0; }
    bool ConvertToICS(std::ostream&, int, int) override { return true; }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
};
struct Task : TaskAssetBase {
    int64_t GetSize() override { return 0; }
    bool ConvertToICS(std::ostream&, int, int) override { return true; }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
};

// A folder of n items, yielding them as the iterators of the engine do.
class CountingIterator : public IAssetIterator {
public:
    explicit CountingIterator(int items) : m_items(items) {}
    int Begin() override {
        if (!m_begun) {
            m_begun = true;
            ++loads;
            m_position = -1;
            Increment();
        }
        return 0;
    }
    boost::shared_ptr<IAssetQueryResult> GetCurrent() override {
        // An invalid position yields the missing-item result; a valid one a new Mail result worth
        // one progress unit.
        if (!IsValid()) return MakeMissingItemResult();
        return boost::shared_ptr<IAssetQueryResult>(new NewAssetQueryResult(boost::make_shared<Mail>(), 1, "", 0));
    }
    void Increment() override { ++m_position; }
    bool IsValid() override { return m_begun && m_position < m_items; }
    int GetItemCount(int64_t& count) override {
        count = m_items;
        return 0;
    }
    int loads = 0;

private:
    int m_items;
    bool m_begun = false;
    int m_position = -1;
};

}  // namespace

TEST(AssetModel, FolderTypeToAssetKind) {
    // Pairs of folder type and expected asset kind: types 1 to 6 each map to their own kind (type
    // 3 gives 7), while 0, 7 to 10 and a negative type all fall back to kind 1.
    const int expected[][2] = {{1, 4}, {2, 3}, {3, 7}, {4, 2}, {5, 6},  {6, 5},
                               {0, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {-3, 1}};
    for (const auto& row : expected) EXPECT_EQ(row[1], FolderTypeToAssetKind(row[0])) << row[0];
}

TEST(AssetModel, BasesReportKindKeyAndFlagsAndRefuseXML) {
    Mail mail;
    Contact contact;
    Event event;
    Task task;
    EXPECT_EQ(AssetKindEmail, mail.GetAssetKind());
    EXPECT_EQ(AssetKindContact, contact.GetAssetKind());
    EXPECT_EQ(AssetKindCalendarEvent, event.GetAssetKind());
    EXPECT_EQ(AssetKindTask, task.GetAssetKind());
    EXPECT_EQ(0, mail.GetAssetFlags());
    EXPECT_EQ("<id@example.org>", mail.GetItemKey());
    EXPECT_EQ("", contact.GetItemKey());
    EXPECT_EQ("", event.GetItemKey());

    // None of the bases implements ConvertToXML: each must throw std::runtime_error with its
    // message, the task base's differing from the other three; reaching ADD_FAILURE means nothing
    // was thrown.
    std::ostringstream out;
    struct {
        IAsset* asset;
        const char* message;
    } cases[] = {
        {&mail, "EmailAssetBase::ConvertToXML : Not Implemented."},
        {&contact, "ContactAssetBase::ConvertToXML : Not Implemented."},
        {&event, "CalendarAssetBase::ConvertToXML : Not Implemented."},
        {&task, "Implement in derived class."},
    };
    for (const auto& c : cases) {
        try {
            c.asset->ConvertToXML(out);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(c.message, e.what());
        }
    }
}

TEST(AssetModel, QueryResults) {
    // The missing-item result has no asset, zero progress units and filter status 0; a found
    // result keeps the units and name it was given.
    boost::shared_ptr<IAssetQueryResult> missing = MakeMissingItemResult();
    EXPECT_EQ(AssetQueryStatusNoItem, missing->GetStatus());
    EXPECT_FALSE(missing->GetAsset());
    EXPECT_EQ(0u, missing->GetProgressUnits());
    EXPECT_EQ(0, missing->GetFilterStatus());

    NewAssetQueryResult found(boost::make_shared<Mail>(), 4096, "name", 0);
    EXPECT_TRUE(found.GetAsset());
    EXPECT_EQ(4096u, found.GetProgressUnits());
    EXPECT_EQ("name", found.GetItemName());
    EXPECT_EQ(0, found.GetFilterStatus());
}

TEST(AssetModel, IteratorStates) {
    // One item: false before Begin, two Begins load once, HasNext holds at the item and goes false
    // after one Increment; zero items are invalid straight after Begin.
    CountingIterator empty(0), one(1);
    EXPECT_FALSE(one.HasNext());  // not begun
    EXPECT_EQ(0, empty.Begin());
    EXPECT_FALSE(empty.HasNext());
    EXPECT_EQ(AssetQueryStatusNoItem, empty.GetCurrent()->GetStatus());
    EXPECT_EQ(0, one.Begin());
    EXPECT_EQ(0, one.Begin());
    EXPECT_EQ(1, one.loads);
    EXPECT_TRUE(one.HasNext());
    EXPECT_EQ(AssetQueryStatusOK, one.GetCurrent()->GetStatus());
    one.Increment();
    EXPECT_FALSE(one.HasNext());
}

// A bar never leaves 0 to 100, whatever the counts; the overall bar moves
// with the folders as with the items.
TEST(AssetModel, ProgressShares) {
    struct Case {
        const char* what;
        int64_t done, total, foldersBegun, folderTotal;
        double percent, overall;
    };
    // Expected numbers follow overall = (done + foldersBegun) / (total + folderTotal), clamped to
    // 100. Example: one folder of 1000 items with 500 done gives 501 / 1001. Folders 7 of 5 give
    // 700% and clamp to 100. A non-positive item total gives 0 for the item bar and leaves items
    // out of the overall one: 2 of -1 items with 1 of 4 folders gives 25.
    const Case cases[] = {
        {"nothing of nothing", 0, 0, 0, 0, 0.0, 0.0},
        {"steps without a total", 5, 0, 0, 0, 0.0, 0.0},
        {"negative total", 5, -1, 0, 0, 0.0, 0.0},
        {"a quarter", 1, 4, 0, 0, 25.0, 25.0},
        {"all", 4, 4, 0, 0, 100.0, 100.0},
        {"past the total", 9, 4, 0, 0, 100.0, 100.0},
        // Three items in the first of 150,000 empty folders: the bar follows
        // the folder count, not the items done long ago.
        {"items done, most folders to come", 3, 3, 1, 150000, 100.0, 100.0 * 4 / 150003},
        {"halfway through the folders", 3, 3, 75000, 150000, 100.0, 100.0 * 75003 / 150003},
        {"the last folder begun", 3, 3, 150000, 150000, 100.0, 100.0},
        // One large folder: the items move it.
        {"one folder of many items", 500, 1000, 1, 1, 50.0, 100.0 * 501 / 1001},
        {"folders past their total", 0, 0, 7, 5, 0.0, 100.0},
        {"a negative item total", 2, -1, 1, 4, 0.0, 25.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.percent, ProgressPercent(c.done, c.total)) << c.what;
        EXPECT_DOUBLE_EQ(c.overall, OverallProgressPercent(c.done, c.total, c.foldersBegun, c.folderTotal)) << c.what;
    }
}
