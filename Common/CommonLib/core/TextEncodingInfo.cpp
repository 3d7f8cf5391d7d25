#include "core/TextEncodingInfo.h"

namespace KorvaneStringUtilities {

TextEncodingInfo::TextEncodingInfo(std::int32_t codePage_, std::uint64_t reserved_,
                                   const std::string& name_, const std::string& displayName_,
                                   int supported_)
    : supported(supported_), codePage(codePage_), reserved(reserved_), name(name_),
      displayName(displayName_) {}

const TextEncodingTableRow TextEncodingTable[kTextEncodingTableRows] = {};

void BuildTextEncodingMap() {}
const TextEncodingMapType& GetTextEncodingMap() { static TextEncodingMapType m; return m; }
boost::shared_ptr<TextEncodingInfo> GetTextEncodingInfo(std::int64_t) { return {}; }
boost::shared_ptr<TextEncodingInfo> GetUTF8EncodingInfo() { return GetTextEncodingInfo(65001); }
boost::shared_ptr<TextEncodingInfo> GetUTF16LEEncodingInfo() { return GetTextEncodingInfo(1200); }
boost::shared_ptr<TextEncodingInfo> GetUTF32LEEncodingInfo() { return GetTextEncodingInfo(12000); }

}  // namespace KorvaneStringUtilities
