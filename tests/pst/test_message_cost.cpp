// What filling a PST message costs, counted by design rather than timed
// (support/CountingAllocator.h): recipients cost the same however many came
// before them.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pst/PSTTable.h"
#include "pst_message_support.h"
#include "pst_test_support.h"
#include "support/CountingAllocator.h"

using namespace pstcore;
using velquist_test::AllocatedDuring;

namespace {

std::wstring Name(std::size_t i) { return L"Person " + std::to_wstring(i); }
std::wstring Address(std::size_t i) { return L"person" + std::to_wstring(i) + L"@example.com"; }

void AddRecipients(const message_ptr& m, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) m->add_recipient(Name(i), 1, Address(i), L"SMTP");
}

// Bytes allocated (copies included) by 500 more recipients on a message
// that has `before` already; the table is then checked as saved.
std::size_t BytesForMoreRecipients(std::size_t before) {
    velquist_test::message_store store;
    message_ptr m = store.new_message();
    AddRecipients(m, 0, before);
    const std::size_t bytes = AllocatedDuring([&] { AddRecipients(m, before, before + 500); });
    m->save();

    table recipients(store.db->lookup_node(m->get_id())->lookup(kNidRecipientTable));
    const std::size_t last = before + 499;
    EXPECT_EQ(before + 500, recipients->size());
    EXPECT_EQ(last + 1, recipients->get_row_id(last));
    EXPECT_EQ(velquist_test::utf16(Address(last)), recipients->read_cell(last, 0x39FE001F));
    EXPECT_EQ(velquist_test::smtp_one_off(Name(last), Address(last)), recipients->read_cell(last, 0x0FFF0102));
    return bytes;
}

}  // namespace

// Each row, its cells and its values went into a table, heap and row
// matrix that were copied whole on every write: 100,000 recipients took
// over a minute. Now the 500 recipients after the 8,000th cost what the 500
// after the 1,000th cost.
TEST(PSTMessageCost, EachRecipientCostsTheSameHoweverManyCameBefore) {
    const std::size_t few = BytesForMoreRecipients(1000);
    const std::size_t many = BytesForMoreRecipients(8000);
    EXPECT_LT(many, few * 6 / 5) << "after 1,000: " << few / 500 << " bytes a recipient; after 8,000: " << many / 500;
}
