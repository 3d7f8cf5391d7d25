/*
 * Checks the built-in table of text encodings, the map built from it and lookups by code page
 * number. The table is a plain array that ends at the first row whose code page is 0, and the
 * tests count rows by walking to that row. GetTextEncodingInfo lookups must hand back descriptors
 * that match the table's rows. The same shared descriptor object must come back from a lookup and
 * from the dedicated getters for the UTF-8, UTF-16LE and UTF-32LE rows.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/TextEncodingInfo.h"

using namespace KorvaneStringUtilities;

TEST(CodePages, TableHas143RowsAndATerminator) {
    std::size_t rows = 0;
    while (TextEncodingTable[rows].codePage != 0) ++rows;
    EXPECT_EQ(143u, rows);
    // kTextEncodingTableRows counts the terminator too, so 143 real rows give 144.
    EXPECT_EQ(kTextEncodingTableRows, rows + 1);
    EXPECT_STREQ("", TextEncodingTable[rows].name);
    EXPECT_EQ(864, TextEncodingTable[0].codePage);
    EXPECT_STREQ("Arabic (864)", TextEncodingTable[0].displayName);
    EXPECT_EQ(50000, TextEncodingTable[142].codePage);
    EXPECT_STREQ("User Defined (Windows)", TextEncodingTable[142].displayName);

    std::set<int> codePages;
    for (std::size_t i = 0; i < rows; ++i) {
        // insert reports false for a value already in the set, so any code page appearing twice
        // fails here and prints that number.
        EXPECT_TRUE(codePages.insert(TextEncodingTable[i].codePage).second) << TextEncodingTable[i].codePage;
        EXPECT_EQ(0u, TextEncodingTable[i].reserved);
        EXPECT_STRNE("", TextEncodingTable[i].displayName);
    }
}

TEST(CodePages, MapHoldsEveryRowInCodePageOrder) {
    const TextEncodingMapType& map = GetTextEncodingMap();
    ASSERT_EQ(143u, map.size());
    // The map is ordered by key, so its first and last entries are the smallest and largest code
    // pages (37 and 65001), not the table's first and last rows (864 and 50000).
    EXPECT_EQ(37, map.begin()->first);
    EXPECT_EQ(65001, map.rbegin()->first);
}

TEST(CodePages, Lookups) {
    struct Case {
        // Wider than int, so the negative and 64-bit values below can be passed to the lookup
        // unchanged.
        long long codePage;
        const char* name;
        const char* displayName;
    };
    const Case cases[] = {
        {65001, "UTF-8", "Unicode (UTF-8)"},
        {1200, "utf-16LE", "Unicode"},
        {12000, "utf-32LE", "Unicode (UTF-32)"},
        {20127, "CP1252", "Windows-1252"},
        {1252, "windows-1252", "Western European (Windows)"},
        {51932, "euc-jp", "Japanese (EUC)"},
        {20932, "EUC-JP", "Japanese (JIS 0208-1990 and 0212-1990)"},
        {38598, "iso-8859-8-i", "Hebrew (ISO-Logical)"},
        {20924, "IBM924", "IBM Latin-1"},
        {1047, "IBM01047", "IBM Latin-1"},
    };
    for (const Case& c : cases) {
        boost::shared_ptr<TextEncodingInfo> info = GetTextEncodingInfo(c.codePage);
        ASSERT_TRUE(info) << c.codePage;
        EXPECT_EQ(c.codePage, info->codePage);
        EXPECT_EQ(c.name, info->name);
        EXPECT_EQ(c.displayName, info->displayName);
        EXPECT_EQ(0u, info->reserved);
    }
}

TEST(CodePages, UnknownCodePagesGiveNothing) {
    // 65001 + 2^32 and 4294967295 are the values that would become 65001 and -1 if the code page
    // were cut to 32 bits; none of them may find a row.
    for (long long codePage : {0LL, 20128LL, -1LL, 65001LL + (1LL << 32), 4294967295LL})
        EXPECT_FALSE(GetTextEncodingInfo(codePage)) << codePage;
}

TEST(CodePages, DescriptorsAreSharedAndTheUnicodeRowsOpen) {
    // Equal raw pointers prove that lookup and getter share one descriptor object rather than
    // building equal copies.
    EXPECT_EQ(GetTextEncodingInfo(65001).get(), GetUTF8EncodingInfo().get());
    EXPECT_EQ(GetTextEncodingInfo(1200).get(), GetUTF16LEEncodingInfo().get());
    EXPECT_EQ(GetTextEncodingInfo(12000).get(), GetUTF32LEEncodingInfo().get());
    EXPECT_EQ(GetUTF8EncodingInfo().get(), GetUTF8EncodingInfo().get());
    for (long long codePage : {65001LL, 1200LL, 12000LL, 1252LL, 932LL, 50220LL, 65000LL})
        EXPECT_EQ(1, GetTextEncodingInfo(codePage)->supported) << codePage;
}
