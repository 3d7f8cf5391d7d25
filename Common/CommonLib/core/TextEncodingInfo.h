#pragma once
// The fixed table of Windows code pages the charset conversions know, and the
// shared descriptors handed out for them. Charsets are named by code page
// throughout the engine; the descriptor carries the name ICU opens.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <boost/shared_ptr.hpp>

namespace KorvaneStringUtilities {

class TextEncodingInfo {
public:
    TextEncodingInfo(std::int32_t codePage, std::uint64_t reserved, const std::string& name,
                     const std::string& displayName, int supported);

    // 1 when ICU could open a converter for `name` when the map was built.
    int supported;
    std::int32_t codePage;
    std::uint64_t reserved;
    // The charset name handed to ucnv_open (an ICU alias; case does not matter).
    std::string name;
    std::string displayName;
};

struct TextEncodingTableRow {
    std::int32_t codePage;
    std::uint64_t reserved;
    const char* name;
    const char* displayName;
};

// 143 code pages, then a terminator row with code page 0. Constant-initialised,
// so it is complete before any static constructor of another unit can ask.
constexpr std::size_t kTextEncodingTableRows = 144;
extern const TextEncodingTableRow TextEncodingTable[kTextEncodingTableRows];

typedef std::map<std::int64_t, boost::shared_ptr<TextEncodingInfo>> TextEncodingMapType;

// Builds the map once (thread-safe), probing ICU for each charset name.
void BuildTextEncodingMap();

// The built map, for inspection; never changed after it is built.
const TextEncodingMapType& GetTextEncodingMap();

// The descriptor of a code page, or an empty pointer when the table has none.
boost::shared_ptr<TextEncodingInfo> GetTextEncodingInfo(std::int64_t codePage);

boost::shared_ptr<TextEncodingInfo> GetUTF8EncodingInfo();     // 65001
boost::shared_ptr<TextEncodingInfo> GetUTF16LEEncodingInfo();  // 1200
boost::shared_ptr<TextEncodingInfo> GetUTF32LEEncodingInfo();  // 12000

}  // namespace KorvaneStringUtilities
