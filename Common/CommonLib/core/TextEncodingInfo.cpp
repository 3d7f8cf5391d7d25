/*
 * Builds, once per process, a map from Windows code page to a shared descriptor out of the fixed
 * TextEncodingTable, recording for each row whether the linked ICU can open its charset name.
 * Every public lookup goes through GetTextEncodingMap, which runs the build under std::call_once
 * before handing out the map, so no caller ever sees it half built. After the build the map is
 * only read, and lookups hand out the same shared descriptor each time rather than a copy.
 */
#include "core/TextEncodingInfo.h"

#include <mutex>

#include <unicode/ucnv.h>

namespace KorvaneStringUtilities {

// Members are initialised in declaration order (supported first), not in the order of the
// parameters; none of them depends on another, so the order has no effect.
TextEncodingInfo::TextEncodingInfo(std::int32_t codePage_, std::uint64_t reserved_, const std::string& name_,
                                   const std::string& displayName_, int supported_)
    : supported(supported_), codePage(codePage_), reserved(reserved_), name(name_), displayName(displayName_) {}

// Grouped by script or region; several code pages share one ICU charset name.
const TextEncodingTableRow TextEncodingTable[kTextEncodingTableRows] = {
    {864, 0, "IBM864", "Arabic (864)"},
    {708, 0, "ASMO-708", "Arabic (ASMO 708)"},
    {720, 0, "DOS-720", "Arabic (DOS)"},
    {28596, 0, "ISO-8859-6", "Arabic (ISO)"},
    {1256, 0, "WINDOWS-1256", "Arabic (Windows)"},
    {775, 0, "IBM775", "Baltic (DOS)"},
    {28594, 0, "ISO-8859-4", "Baltic (ISO)"},
    {1257, 0, "WINDOWS-1257", "Baltic (Windows)"},
    {852, 0, "IBM852", "Central European (DOS)"},
    {28592, 0, "iso-8859-2", "Central European (ISO)"},
    {1250, 0, "windows-1250", "Central European (Windows)"},
    {950, 0, "big5", "Chinese Traditional (Big5)"},
    {51936, 0, "EUC-CN", "Chinese Simplified (EUC)"},
    {54936, 0, "GB18030", "Chinese Simplified (GB18030)"},
    {936, 0, "gb2312", "Chinese Simplified (GB2312)"},
    {52936, 0, "hz-gb-2312", "Chinese Simplified (HZ)"},
    {866, 0, "CP866", "Cyrillic (DOS)"},
    {28595, 0, "iso-8859-5", "Cyrillic (ISO)"},
    {20866, 0, "koi8-r", "Cyrillic (KOI8-R)"},
    {21866, 0, "koi8-u", "Cyrillic (KOI8-U)"},
    {1251, 0, "windows-1251", "Cyrillic (Windows)"},
    {28603, 0, "iso-8859-13", "Estonian (ISO)"},
    {863, 0, "IBM863", "French Canadian (DOS)"},
    {737, 0, "IBM737", "Greek (DOS)"},
    {869, 0, "IBM869", "Greek, Modern (DOS)"},
    {28597, 0, "iso-8859-7", "Greek (ISO)"},
    {1253, 0, "windows-1253", "Greek (Windows)"},
    {862, 0, "DOS-862", "Hebrew (DOS)"},
    {38598, 0, "iso-8859-8-i", "Hebrew (ISO-Logical)"},
    {28598, 0, "iso-8859-8", "Hebrew (ISO-Visual)"},
    {1255, 0, "windows-1255", "Hebrew (Windows)"},
    {37, 0, "IBM037", "IBM EBCDIC (US-Canada)"},
    {500, 0, "IBM500", "IBM EBCDIC (International)"},
    {875, 0, "cp875", "IBM EBCDIC (Greek Modern)"},
    {870, 0, "IBM870", "IBM EBCDIC (Multilingual Latin-2)"},
    {1026, 0, "IBM1026", "IBM EBCDIC (Turkish Latin-5)"},
    {1047, 0, "IBM01047", "IBM Latin-1"},
    {1140, 0, "IBM01140", "IBM EBCDIC (US-Canada-Euro)"},
    {1141, 0, "IBM01141", "IBM EBCDIC (Germany-Euro)"},
    {1142, 0, "IBM01142", "IBM EBCDIC (Denmark-Norway-Euro)"},
    {1143, 0, "IBM01143", "IBM EBCDIC (Finland-Sweden-Euro)"},
    {1144, 0, "IBM01144", "IBM EBCDIC (Italy-Euro)"},
    {1145, 0, "IBM01145", "IBM EBCDIC (Spain-Euro)"},
    {1146, 0, "IBM01146", "IBM EBCDIC (UK-Euro)"},
    {1147, 0, "IBM01147", "IBM EBCDIC (France-Euro)"},
    {1148, 0, "IBM01148", "IBM EBCDIC (International-Euro)"},
    {1149, 0, "IBM01149", "IBM EBCDIC (Icelandic-Euro)"},
    {20273, 0, "IBM273", "IBM EBCDIC (Germany)"},
    {20277, 0, "IBM277", "IBM EBCDIC (Denmark-Norway)"},
    {20278, 0, "IBM278", "IBM EBCDIC (Finland-Sweden)"},
    {20280, 0, "IBM280", "IBM EBCDIC (Italy)"},
    {20284, 0, "IBM284", "IBM EBCDIC (Spain)"},
    {20285, 0, "IBM285", "IBM EBCDIC (UK)"},
    {20290, 0, "IBM290", "IBM EBCDIC (Japanese katakana)"},
    {20297, 0, "IBM297", "IBM EBCDIC (France)"},
    {20420, 0, "IBM420", "IBM EBCDIC (Arabic)"},
    {21025, 0, "cp1025", "IBM EBCDIC (Cyrillic Serbian-Bulgarian)"},
    {20424, 0, "IBM424", "IBM EBCDIC (Hebrew)"},
    {20838, 0, "IBM-Thai", "IBM EBCDIC (Thai)"},
    {20871, 0, "IBM871", "IBM EBCDIC (Icelandic)"},
    {861, 0, "IBM861", "Icelandic (DOS)"},
    {57002, 0, "x-iscii-de", "ISCII Devanagari"},
    {57003, 0, "x-iscii-be", "ISCII Bengali"},
    {57004, 0, "x-iscii-ta", "ISCII Tamil"},
    {57005, 0, "x-iscii-te", "ISCII Telugu"},
    {57006, 0, "x-iscii-as", "ISCII Assamese"},
    {57007, 0, "x-iscii-or", "ISCII Oriya"},
    {57008, 0, "x-iscii-ka", "ISCII Kannada"},
    {57009, 0, "x-iscii-ma", "ISCII Malayalam"},
    {57010, 0, "x-iscii-gu", "ISCII Gujarati"},
    {57011, 0, "x-iscii-pa", "ISCII Punjabi"},
    {50932, 0, "euc-jp", "Japanese (Auto Select)"},
    {51932, 0, "euc-jp", "Japanese (EUC)"},
    {20932, 0, "EUC-JP", "Japanese (JIS 0208-1990 and 0212-1990)"},
    {50220, 0, "iso-2022-jp", "Japanese (JIS)"},
    {50221, 0, "csISO2022JP", "Japanese (JIS-Allow 1 byte Kana)"},
    {50222, 0, "iso-2022-jp", "Japanese (JIS-Allow 1 byte Kana - SO/SI)"},
    {932, 0, "shift_jis", "Japanese (Shift-JIS)"},
    {949, 0, "ks_c_5601-1987", "Korean"},
    {50949, 0, "euc-kr", "Korean (Auto Select)"},
    {51949, 0, "euc-kr", "Korean (EUC)"},
    {50225, 0, "iso-2022-kr", "Korean (ISO)"},
    {28593, 0, "iso-8859-3", "Latin 3 (ISO)"},
    {28605, 0, "iso-8859-15", "Latin 9 (ISO)"},
    {865, 0, "IBM865", "Nordic (DOS)"},
    {855, 0, "IBM855", "OEM Cyrillic"},
    {858, 0, "IBM00858", "OEM Multilingual Latin I"},
    {437, 0, "IBM437", "OEM United States"},
    {860, 0, "IBM860", "Portuguese (DOS)"},
    {874, 0, "windows-874", "Thai (Windows)"},
    {1254, 0, "windows-1254", "Turkish (Windows)"},
    {857, 0, "ibm857", "Turkish (DOS)"},
    {28599, 0, "iso-8859-9", "Turkish (ISO)"},
    {1200, 0, "utf-16LE", "Unicode"},
    {1201, 0, "utf-16BE", "Unicode (Big-Endian)"},
    {12000, 0, "utf-32LE", "Unicode (UTF-32)"},
    {12001, 0, "utf-32BE", "Unicode (UTF-32 Big-Endian)"},
    {65000, 0, "UTF-7", "Unicode (UTF-7)"},
    {65001, 0, "UTF-8", "Unicode (UTF-8)"},
    {1258, 0, "windows-1258", "Vietnamese (Windows)"},
    {850, 0, "ibm850", "Western European (DOS)"},
    {1252, 0, "windows-1252", "Western European (Windows)"},
    {20127, 0, "CP1252", "Windows-1252"},
    {28591, 0, "iso-8859-1", "Western European (ISO)"},
    {1361, 0, "Johab", "Korean (Johab)"},
    {10000, 0, "macintosh", "Western European (Mac)"},
    {10001, 0, "x-mac-japanese", "Japanese (Mac)"},
    {10002, 0, "x-mac-chinesetrad", "Chinese Traditional (Mac)"},
    {10003, 0, "x-mac-korean", "Korean (Mac)"},
    {10004, 0, "x-mac-arabic", "Arabic (Mac)"},
    {10005, 0, "x-mac-hebrew", "Hebrew (Mac)"},
    {10006, 0, "x-mac-greek", "Greek (Mac)"},
    {10007, 0, "x-mac-cyrillic", "Cyrillic (Mac)"},
    {10008, 0, "x-mac-chinesesimp", "Chinese Simplified (Mac)"},
    {10010, 0, "x-mac-romanian", "Romanian (Mac)"},
    {10017, 0, "x-mac-ukrainian", "Ukrainian (Mac)"},
    {10021, 0, "x-mac-thai", "Thai (Mac)"},
    {10029, 0, "x-mac-ce", "Central European (Mac)"},
    {10079, 0, "x-mac-icelandic", "Icelandic (Mac)"},
    {10081, 0, "x-mac-turkish", "Turkish (Mac)"},
    {10082, 0, "x-mac-croatian", "Croatian (Mac)"},
    {20000, 0, "x-Chinese-CNS", "Chinese Traditional (CNS)"},
    {20001, 0, "x-cp20001", "TCA Taiwan"},
    {20002, 0, "x-Chinese-Eten", "Chinese Traditional (Eten)"},
    {20003, 0, "x-cp20003", "IBM5550 Taiwan"},
    {20004, 0, "x-cp20004", "TeleText Taiwan"},
    {20005, 0, "x-cp20005", "Wang Taiwan"},
    {20105, 0, "x-IA5", "Western European (IA5)"},
    {20106, 0, "x-IA5-German", "German (IA5)"},
    {20107, 0, "x-IA5-Swedish", "Swedish (IA5)"},
    {20108, 0, "x-IA5-Norwegian", "Norwegian (IA5)"},
    {20261, 0, "x-cp20261", "T.61"},
    {20269, 0, "x-cp20269", "ISO-6937"},
    {20833, 0, "x-EBCDIC-KoreanExtended", "IBM EBCDIC (Korean Extended)"},
    {20880, 0, "IBM880", "IBM EBCDIC (Cyrillic Russian)"},
    {20905, 0, "IBM905", "IBM EBCDIC (Turkish)"},
    {20924, 0, "IBM924", "IBM Latin-1"},
    {20936, 0, "x-cp20936", "Chinese Simplified (GB2312-80)"},
    {20949, 0, "x-cp20949", "Korean Wansung"},
    {29001, 0, "x-Europa", "Europa"},
    {50227, 0, "x-cp50227", "Chinese Simplified (ISO-2022)"},
    {20423, 0, "IBM423", "IBM EBCDIC (Greek)"},
    {50000, 0, "x-user-defined", "User Defined (Windows)"},
    {0, 0, "", ""},
};

namespace {

// A function-local static is constructed on first call, so the map exists even when another unit's
// static constructor asks for it before this unit's globals would be ready.
TextEncodingMapType& TextEncodingMap() {
    static TextEncodingMapType map;
    return map;
}

// Kept beside the map, and built the same lazy way, so the once-flag is never used before it is
// constructed.
std::once_flag& TextEncodingMapBuilt() {
    static std::once_flag built;
    return built;
}

// ICU loads a converter's data on open; opening once tells whether this ICU
// build knows the charset at all.
int IsCharsetOpenable(const char* name) {
    // ICU functions do nothing when handed a status that already holds a failure, so it must start
    // as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    // Only a null converter counts as unsupported; the status is not inspected further.
    if (converter == nullptr) return 0;
    // The converter is needed only to learn whether it opens, so it is closed at once and nothing
    // is kept per charset.
    ucnv_close(converter);
    return 1;
}

void FillTextEncodingMap() {
    TextEncodingMapType& map = TextEncodingMap();
    // The range covers all 144 rows, including the terminator.
    for (const TextEncodingTableRow& row : TextEncodingTable) {
        // Stops at the terminator row, so code page 0 never gets an entry and ucnv_open is never
        // asked for its name.
        if (row.codePage == 0) break;
        // Each row is probed on its own, so a charset name shared by several rows, such as euc-jp
        // for 50932 and 51932, is opened once per row and each row gets its own descriptor.
        boost::shared_ptr<TextEncodingInfo> info(
            new TextEncodingInfo(row.codePage, row.reserved, row.name, row.displayName, IsCharsetOpenable(row.name)));
        // Keys are widened to 64 bits to match the lookup parameter; std::map::insert leaves an
        // existing entry in place, so if a code page appeared twice the first row would win.
        map.insert(std::make_pair(static_cast<std::int64_t>(row.codePage), info));
    }
}

}  // namespace

// Callers racing here all wait until one of them has filled the map, and later calls return at
// once.
void BuildTextEncodingMap() { std::call_once(TextEncodingMapBuilt(), FillTextEncodingMap); }

// Building before returning is what lets readers use the map without a lock: it is complete before
// any reference to it escapes.
const TextEncodingMapType& GetTextEncodingMap() {
    BuildTextEncodingMap();
    return TextEncodingMap();
}

// Looks the code page up in the built map and returns the stored pointer itself, so every caller
// shares one descriptor; its fields are public, so a change made through one pointer is seen by
// all.
boost::shared_ptr<TextEncodingInfo> GetTextEncodingInfo(std::int64_t codePage) {
    const TextEncodingMapType& map = GetTextEncodingMap();
    TextEncodingMapType::const_iterator found = map.find(codePage);
    // An unknown code page yields an empty pointer rather than an error; for example
    // GetTextEncodingInfo(0) is empty, because the loop stops at the terminator before inserting
    // it.
    if (found == map.end()) return boost::shared_ptr<TextEncodingInfo>();
    return found->second;
}

// 65001 is the table's UTF-8 row; the descriptor's supported field still tells whether ICU could
// open it.
boost::shared_ptr<TextEncodingInfo> GetUTF8EncodingInfo() { return GetTextEncodingInfo(65001); }
// 1200 is the row named utf-16LE; its big-endian twin 1201 has no helper of its own.
boost::shared_ptr<TextEncodingInfo> GetUTF16LEEncodingInfo() { return GetTextEncodingInfo(1200); }
// 12000 is the row named utf-32LE; 12001, the big-endian row, is reached only through
// GetTextEncodingInfo.
boost::shared_ptr<TextEncodingInfo> GetUTF32LEEncodingInfo() { return GetTextEncodingInfo(12000); }

}  // namespace KorvaneStringUtilities
