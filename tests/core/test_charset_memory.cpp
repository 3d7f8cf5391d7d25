// What converting a short text holds, counted by design rather than timed
// (support/CountingAllocator.h): names, headers and addresses are converted
// by the thousand, so each must cost about its own size.
#include <string>

#include <gtest/gtest.h>

#include "core/StringUtilities.h"
#include "support/CountingAllocator.h"

using KorvaneStringUtilities::GetTextEncodingInfo;
using KorvaneStringUtilities::GetUTF8EncodingInfo;
using velquist_test::PeakGrowth;

// Every conversion cleared a 128 KiB piece first: an archive of 4,000
// unreadable attachment names spent its time clearing them.
TEST(CharsetMemory, AShortTextCostsAboutItsSize) {
    const struct {
        const char* name;
        std::string bytes;
        TextEncodingInfoPtr charset;
        std::u16string units;
    } cases[] = {
        {"UTF-8", "Inbox \xE2\x82\xAC\xF0\x9F\x98\x80", GetUTF8EncodingInfo(), u"Inbox \u20AC\U0001F600"},
        {"ISO-2022-JP", "a\x1B$B$\"\x1B(Bz", GetTextEncodingInfo(50220), u"a\u3042z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string units;
        const std::size_t growth =
            PeakGrowth([&] { units = MultiBytesToUTF16LEBytes(c.bytes.data(), c.bytes.size(), c.charset); });
        EXPECT_EQ(c.units, units);
        EXPECT_LT(growth, 4096u);
    }
}
