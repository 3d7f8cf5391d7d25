#include "core/WindowsTimeZoneTable.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace {

struct WindowsTimeZoneRow {
    std::uint32_t index;
    const char* windowsId;
    const char* displayName;
};

// Older ("(GMT") and newer ("(UTC") wordings of the same zone both appear in
// archives, so one identifier may stand in several rows. The trailing blank
// of the second "Azerbaijan Standard Time" is as Windows once shipped it.
const WindowsTimeZoneRow kWindowsTimeZoneRows[] = {
    {0u, "SA Western Standard Time", "(UTC-04:00) Georgetown, La Paz, Manaus, San Juan"},
    {0u, "Tocantins Standard Time", "(UTC-03:00) Araguaina"},
    {0u, "SA Eastern Standard Time", "(UTC-03:00) Cayenne, Fortaleza"},
    {0u, "Saint Pierre Standard Time", "(UTC-03:00) Saint Pierre and Miquelon"},
    {0u, "Bahia Standard Time", "(UTC-03:00) Salvador"},
    {0u, "UTC-02", "(UTC-02:00) Coordinated Universal Time-02"},
    {0u, "UTC", "(UTC) Coordinated Universal Time"},
    {0u, "E. Europe Standard Time", "(UTC+02:00) Chisinau"},
    {0u, "Syria Standard Time", "(UTC+02:00) Damascus"},
    {0u, "West Bank Standard Time", "(UTC+02:00) Gaza, Hebron"},
    {0u, "Kaliningrad Standard Time", "(UTC+02:00) Kaliningrad"},
    {0u, "Sudan Standard Time", "(UTC+02:00) Khartoum"},
    {0u, "Turkey Standard Time", "(UTC+03:00) Istanbul"},
    {0u, "Astrakhan Standard Time", "(UTC+04:00) Astrakhan, Ulyanovsk"},
    {0u, "Russia Time Zone 3", "(UTC+04:00) Izhevsk, Samara"},
    {0u, "Saratov Standard Time", "(UTC+04:00) Saratov"},
    {0u, "Volgograd Standard Time", "(UTC+04:00) Volgograd"},
    {0u, "Azerbaijan Standard Time", "(UTC+04:00) Baku"},
    {0u, "Georgian Standard Time", "(UTC+04:00) Tbilisi"},
    {0u, "West Asia Standard Time", "(UTC+05:00) Ashgabat, Toshkent"},
    {0u, "Ekaterinburg Standard Time", "(UTC+05:00) Ekaterinburg"},
    {0u, "Qyzylorda Standard Time", "(UTC+05:00) Qyzylorda"},
    {0u, "Omsk Standard Time", "(UTC+06:00) Omsk"},
    {0u, "Altai Standard Time", "(UTC+07:00) Barnaul, Gorno-Altaysk"},
    {0u, "Tomsk Standard Time", "(UTC+07:00) Tomsk"},
    {0u, "W. Mongolia Standard Time", "(UTC+07:00) Hovd"},
    {0u, "Ulaanbaatar Standard Time", "(UTC+08:00) Ulaanbaatar"},
    {0u, "Transbaikal Standard Time", "(UTC+09:00) Chita"},
    {0u, "North Korea Standard Time", "(UTC+08:30) Pyongyang"},
    {0u, "Aus Central W. Standard Time", "(UTC+08:45) Eucla"},
    {0u, "Bougainville Standard Time", "(UTC+11:00) Bougainville Island"},
    {0u, "Magadan Standard Time", "(UTC+11:00) Magadan"},
    {0u, "Sakhalin Standard Time", "(UTC+11:00) Sakhalin"},
    {0u, "Lord Howe Standard Time", "(UTC+10:30) Lord Howe Island"},
    {0u, "Russia Time Zone 10", "(UTC+11:00) Chokurdakh"},
    {0u, "Norfolk Standard Time", "(UTC+11:00) Norfolk Island"},
    {0u, "Russia Time Zone 11", "(UTC+12:00) Anadyr, Petropavlovsk-Kamchatsky"},
    {0u, "UTC+12", "(UTC+12:00) Coordinated Universal Time+12"},
    {0u, "Chatham Islands Standard Time", "(UTC+12:45) Chatham Islands"},
    {0u, "UTC+13", "(UTC+13:00) Coordinated Universal Time+13"},
    {0u, "Line Islands Standard Time", "(UTC+14:00) Kiritimati Island"},
    {0u, "Dateline Standard Time", "(GMT-12:00) International Date Line West"},
    {1u, "Samoa Standard Time", "(GMT+13:00) Samoa"},
    {0u, "UTC-11", "(GMT-11:00) Coordinated Universal Time-11"},
    {1u, "Samoa Standard Time", "(GMT-11:00) Samoa"},
    {1u, "Samoa Standard Time", "(GMT-11:00) Midway Island, Samoa"},
    {2u, "Aleutian Standard Time", "(GMT-10:00) Aleutian Islands"},
    {2u, "Hawaiian Standard Time", "(GMT-10:00) Hawaii"},
    {3u, "Marquesas Standard Time", "(UTC-09:30) Marquesas Islands"},
    {3u, "Alaskan Standard Time", "(GMT-09:00) Alaska"},
    {3u, "UTC-09", "(UTC-09:00) Coordinated Universal Time-09"},
    {4u, "Pacific Standard Time", "(GMT-08:00) Pacific Time (US & Canada)"},
    {4u, "Pacific Standard Time", "(GMT-08:00) Pacific Time (US & Canada); Tijuana"},
    {4u, "Pacific Standard Time (Mexico)", "(UTC-08:00) Baja California"},
    {4u, "UTC-08", "(UTC-08:00) Coordinated Universal Time-08"},
    {10u, "Mountain Standard Time", "(GMT-07:00) Mountain Time (US & Canada)"},
    {10u, "US Mountain Standard Time", "(UTC-07:00) Arizona"},
    {13u, "Mexico Standard Time 2", "(GMT-07:00) Chihuahua, La Paz, Mazatlan"},
    {15u, "US Mountain Standard Time", "(GMT-07:00) Arizona"},
    {20u, "Central Standard Time", "(GMT-06:00) Central Time (US & Canada)"},
    {25u, "Canada Central Standard Time", "(GMT-06:00) Saskatchewan"},
    {30u, "Mexico Standard Time", "(GMT-06:00) Mexico City"},
    {30u, "Mexico Standard Time", "(GMT-06:00) Guadalajara, Mexico City, Monterrey"},
    {33u, "Central America Standard Time", "(GMT-06:00) Central America"},
    {0u, "Easter Island Standard Time", "(UTC-06:00) Easter Island"},
    {35u, "Eastern Standard Time", "(GMT-05:00) Eastern Time (US & Canada)"},
    {0u, "Eastern Standard Time (Mexico)", "(UTC-05:00) Chetumal"},
    {40u, "US Eastern Standard Time", "(GMT-05:00) Indiana (East)"},
    {45u, "SA Pacific Standard Time", "(GMT-05:00) Bogota, Lima, Quito"},
    {45u, "SA Pacific Standard Time", "(UTC-05:00) Bogota, Lima, Quito, Rio Branco"},
    {0u, "Haiti Standard Time", "(UTC-05:00) Haiti"},
    {0u, "Cuba Standard Time", "(UTC-05:00) Havana"},
    {0u, "Turks And Caicos Standard Time", "(UTC-05:00) Turks and Caicos"},
    {50u, "Atlantic Standard Time", "(GMT-04:00) Atlantic Time (Canada)"},
    {55u, "SA Western Standard Time", "(GMT-04:00) Georgetown"},
    {55u, "SA Western Standard Time", "(GMT-04:00) La Paz"},
    {55u, "SA Western Standard Time", "(GMT-04:00) Georgetown, La Paz, San Juan"},
    {56u, "Pacific SA Standard Time", "(GMT-04:00) Santiago"},
    {2147483720u, "Central Brazilian Standard Time", "(GMT-04:00) Manaus"},
    {2147483720u, "Central Brazilian Standard Time", "(UTC-04:00) Cuiaba"},
    {2147483723u, "Venezuela Standard Time", "(GMT-04:30) Caracas"},
    {2147483723u, "Venezuela Standard Time", "(UTC-04:00) Caracas"},
    {2147483729u, "Paraguay Standard Time", "(GMT-04:00) Asuncion"},
    {60u, "Newfoundland and Labrador Standard Time", "(GMT-03:30) Newfoundland"},
    {65u, "E. South America Standard Time", "(GMT-03:00) Brasilia"},
    {70u, "SA Eastern Standard Time", "(GMT-03:00) Georgetown"},
    {73u, "Greenland Standard Time", "(GMT-03:00) Greenland"},
    {0u, "Magallanes Standard Time", "(UTC-03:00) Punta Arenas"},
    {2147483721u, "Montevideo Standard Time", "(GMT-03:00) Montevideo"},
    {2147483724u, "Argentina Standard Time", "(GMT-03:00) Buenos Aires"},
    {2147483724u, "Argentina Standard Time", "(UTC-03:00) City of Buenos Aires"},
    {75u, "Mid-Atlantic Standard Time", "(GMT-02:00) Mid-Atlantic"},
    {80u, "Azores Standard Time", "(GMT-01:00) Azores"},
    {83u, "Cape Verde Standard Time", "(GMT-01:00) Cape Verde Islands"},
    {83u, "Cape Verde Standard Time", "(UTC-01:00) Cabo Verde Is."},
    {85u, "GMT Standard Time", "(GMT) Dublin, Edinburgh, Lisbon, London"},
    {85u, "GMT Standard Time", "(GMT+00:00) Dublin, Edinburgh, Lisbon, London"},
    {90u, "Greenwich Standard Time", "(GMT) Monrovia, Reykjavik"},
    {90u, "Greenwich Standard Time", "(GMT+00:00) Monrovia, Reykjavik"},
    {95u, "Central Europe Standard Time", "(GMT+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague"},
    {100u, "Central European Standard Time", "(GMT+01:00) Sarajevo, Skopje, Warsaw, Zagreb"},
    {105u, "Romance Standard Time", "(GMT+01:00) Brussels, Copenhagen, Madrid, Paris"},
    {110u, "W. Europe Standard Time", "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"},
    {113u, "W. Central Africa Standard Time", "(GMT+01:00) West Central Africa"},
    {115u, "E. Europe Standard Time", "(GMT+02:00) Minsk"},
    {0u, "Belarus Standard Time", "(UTC+03:00) Minsk"},
    {120u, "Egypt Standard Time", "(GMT+02:00) Cairo"},
    {125u, "FLE Standard Time", "(GMT+02:00) Helsinki, Kiev, Riga, Sofia, Tallinn, Vilnius"},
    {130u, "GTB Standard Time", "(GMT+02:00) Athens, Bucharest, Istanbul"},
    {130u, "GTB Standard Time", "(GMT+02:00) Athens, Bucharest"},
    {135u, "Israel Standard Time", "(GMT+02:00) Jerusalem"},
    {140u, "South Africa Standard Time", "(GMT+02:00) Harare, Pretoria"},
    {0u, "Libya Standard Time", "(UTC+02:00) Tripoli"},
    {145u, "Russian Standard Time", "(GMT+03:00) Moscow, St. Petersburg, Volgograd"},
    {150u, "Arab Standard Time", "(GMT+03:00) Kuwait, Riyadh"},
    {155u, "E. Africa Standard Time", "(GMT+03:00) Nairobi"},
    {158u, "Arabic Standard Time", "(GMT+03:00) Baghdad"},
    {160u, "Iran Standard Time", "(GMT+03:30) Tehran"},
    {165u, "Arabian Standard Time", "(GMT+04:00) Abu Dhabi, Muscat"},
    {170u, "Caucasus Standard Time", "(GMT+04:00) Baku, Tbilisi, Yerevan"},
    {175u, "Afghanistan Standard Time", "(GMT+04:30) Kabul"},
    {180u, "Ekaterinburg Standard Time", "(GMT+05:00) Ekaterinburg"},
    {185u, "West Asia Standard Time", "(GMT+05:00) Tashkent"},
    {190u, "India Standard Time", "(GMT+05:30) Chennai, Kolkata, Mumbai, New Delhi"},
    {193u, "Nepal Standard Time", "(GMT+05:45) Kathmandu"},
    {195u, "Central Asia Standard Time", "(GMT+06:00) Astana"},
    {195u, "Central Asia Standard Time", "(GMT+06:00) Astana, Dhaka"},
    {0u, "Bangladesh Standard Time", "(UTC+06:00) Dhaka"},
    {200u, "Sri Lanka Standard Time", "(GMT+06:00) Sri Jayawardenepura"},
    {201u, "N. Central Asia Standard Time", "(GMT+06:00) Almaty, Novosibirsk"},
    {201u, "N. Central Asia Standard Time", "(GMT+07:00) Novosibirsk"},
    {203u, "Myanmar Standard Time", "(GMT+06:30) Yangon (Rangoon)"},
    {205u, "SE Asia Standard Time", "(GMT+07:00) Bangkok, Hanoi, Jakarta"},
    {207u, "North Asia Standard Time", "(GMT+07:00) Krasnoyarsk"},
    {210u, "China Standard Time", "(GMT+08:00) Beijing, Chongqing, Hong Kong, Urumqi"},
    {215u, "Singapore Standard Time", "(GMT+08:00) Kuala Lumpur, Singapore"},
    {220u, "Taipei Standard Time", "(GMT+08:00) Taipei"},
    {225u, "W. Australia Standard Time", "(GMT+08:00) Perth"},
    {227u, "North Asia East Standard Time", "(GMT+08:00) Irkutsk, Ulaanbaatar"},
    {227u, "North Asia East Standard Time", "(GMT+08:00) Irkutsk"},
    {230u, "Korea Standard Time", "(GMT+09:00) Seoul"},
    {235u, "Tokyo Standard Time", "(GMT+09:00) Osaka, Sapporo, Tokyo"},
    {240u, "Yakutsk Standard Time", "(GMT+09:00) Yakutsk"},
    {245u, "AUS Central Standard Time", "(GMT+09:30) Darwin"},
    {250u, "Cen. Australia Standard Time", "(GMT+09:30) Adelaide"},
    {255u, "AUS Eastern Standard Time", "(GMT+10:00) Canberra, Melbourne, Sydney"},
    {260u, "E. Australia Standard Time", "(GMT+10:00) Brisbane"},
    {265u, "Tasmania Standard Time", "(GMT+10:00) Hobart"},
    {270u, "Vladivostok Standard Time", "(GMT+10:00) Vladivostok"},
    {275u, "West Pacific Standard Time", "(GMT+10:00) Guam, Port Moresby"},
    {280u, "Central Pacific Standard Time", "(GMT+11:00) Magadan, Solomon Islands, New Caledonia"},
    {280u, "Central Pacific Standard Time", "(GMT+11:00) Solomon Is., New Caledonia"},
    {285u, "Fiji Islands Standard Time", "(GMT+12:00) Fiji, Kamchatka, Marshall Is."},
    {285u, "Fiji Standard Time", "(GMT+12:00) Fiji"},
    {290u, "New Zealand Standard Time", "(GMT+12:00) Auckland, Wellington"},
    {300u, "Tonga Standard Time", "(GMT+13:00) Nuku'alofa"},
    {2147483712u, "Azerbaijan Standard Time ", "(GMT-03:00) Buenos Aires"},
    {2147483713u, "Middle East Standard Time", "(GMT+02:00) Beirut"},
    {2147483714u, "Jordan Standard Time", "(GMT+02:00) Amman"},
    {2147483715u, "Central Standard Time (Mexico)", "(GMT-06:00) Guadalajara, Mexico City, Monterrey - New"},
    {2147483716u, "Mountain Standard Time (Mexico)", "(GMT-07:00) Chihuahua, La Paz, Mazatlan - New"},
    {2147483717u, "Pacific Standard Time (Mexico)", "(GMT-08:00) Tijuana, Baja California"},
    {2147483718u, "Namibia Standard Time", "(GMT+02:00) Windhoek"},
    {2147483719u, "Georgian Standard Time", "(GMT+03:00) Tbilisi"},
    {2147483722u, "Armenian Standard Time", "(GMT+04:00) Yerevan"},
    {2147483725u, "Morocco Standard Time", "(GMT) Casablanca"},
    {2147483725u, "Morocco Standard Time", "(UTC+00:00) Casablanca"},
    {2147483726u, "Pakistan Standard Time", "(GMT+05:00) Islamabad, Karachi"},
    {2147483727u, "Mauritius Standard Time", "(GMT+04:00) Port Louis"},
    {2147483728u, "UTC", "(GMT) Coordinated Universal Time"},
    {2147483730u, "Kamchatka Standard Time", "(GMT+12:00) Petropavlovsk-Kamchatsky"},
    {2147483730u, "Kamchatka Standard Time", "(GMT+12:00) Petropavlovsk-Kamchatsky - Old"},
};

// The rows ICU's Windows mapping cannot place where they name. It knows the
// ids Windows has now, each by the place it stands for now: an id Windows
// has retired is unknown to it, and a few current ids stood for another
// place in the rows of their older names. Each entry gives the zone of the
// place it stood for; a null display name stands for every row of a retired
// id, and for that id itself.
struct FormerZone {
    const char* windowsId;
    const char* displayName;
    const char* zoneId;
};

const FormerZone kFormerZones[] = {
    // Mexico City's, until Central Standard Time (Mexico) (the row marked
    // " - New") took its place.
    {"Mexico Standard Time", nullptr, "America/Mexico_City"},
    // Chihuahua, La Paz and Mazatlan, until Mountain Standard Time (Mexico).
    // Chihuahua left for -06:00 in 2022; La Paz and Mazatlan keep the
    // -07:00 the name gives, and had the summer times it stood for.
    {"Mexico Standard Time 2", nullptr, "America/Mazatlan"},
    // Newfoundland's, now Newfoundland Standard Time.
    {"Newfoundland and Labrador Standard Time", nullptr, "America/St_Johns"},
    // Yerevan's, now one of Caucasus Standard Time's places.
    {"Armenian Standard Time", nullptr, "Asia/Yerevan"},
    // Kamchatka's, now Russia Time Zone 11.
    {"Kamchatka Standard Time", nullptr, "Asia/Kamchatka"},
    // Fiji's (named first, and by the id), now Fiji Standard Time.
    {"Fiji Islands Standard Time", nullptr, "Pacific/Fiji"},
    // A zone of no place at -02:00, now UTC-02.
    {"Mid-Atlantic Standard Time", nullptr, "Etc/GMT+2"},
    // Minsk's until Belarus kept +03:00 all year from 2011 (Belarus Standard
    // Time); the id is now Chisinau's, an hour behind in winter.
    {"E. Europe Standard Time", "(GMT+02:00) Minsk", "Europe/Minsk"},
    // Georgetown, Guyana, at -04:00 since 1992 whatever the name's offset
    // says; the id is now Cayenne's, at -03:00.
    {"SA Eastern Standard Time", "(GMT-03:00) Georgetown", "America/Guyana"},
    // Manaus, which keeps no summer time; the id is now Cuiaba's, which kept
    // one until 2019.
    {"Central Brazilian Standard Time", "(GMT-04:00) Manaus", "America/Manaus"},
    // La Paz and Mazatlan's since Chihuahua left for -06:00 in 2022 (and
    // Central Standard Time (Mexico)); the mapping still gives Chihuahua.
    {"Mountain Standard Time (Mexico)", "(GMT-07:00) Chihuahua, La Paz, Mazatlan - New", "America/Mazatlan"},
};

// An id as the rows hold it may carry blanks ("Azerbaijan Standard Time "
// as Windows once shipped it); they are no part of the id.
std::string TrimmedId(const std::string& windowsId) {
    return boost::algorithm::trim_copy(windowsId, std::locale::classic());
}

// The entry of a retired id (trimmed), null for a current one.
const FormerZone* RetiredIdEntry(const std::string& id) {
    for (const FormerZone& former : kFormerZones)
        if (!former.displayName && id == former.windowsId) return &former;
    return nullptr;
}

std::string ICUZoneIdOfWindowsId(const std::string& windowsId) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString zoneId;
    icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(windowsId), nullptr, zoneId, status);
    std::string utf8;
    if (U_SUCCESS(status)) zoneId.toUTF8String(utf8);
    return utf8;
}

bool DisplayNameEquals(const std::string& displayName, const std::string& text) {
    return boost::algorithm::iequals(displayName, text, std::locale::classic());
}

// A display text in the older wording: "UTC" read as "GMT".
std::string InOlderWording(std::string text) {
    boost::algorithm::replace_all(text, "UTC", "GMT");
    return text;
}

bool NamedAs(const WindowsTimeZoneEntry& entry, const std::string& text) {
    return DisplayNameEquals(entry.displayName, text);
}

bool NamedInOlderWordingAs(const WindowsTimeZoneEntry& entry, const std::string& text) {
    return DisplayNameEquals(InOlderWording(entry.displayName), text);
}

// A row of a current id named as Windows names it now: in either wording,
// and without the " - New" that marked it while its retired namesake was
// still listed.
bool CurrentNamedNowAs(const WindowsTimeZoneEntry& entry, const std::string& text) {
    if (RetiredIdEntry(TrimmedId(entry.windowsId))) return false;
    const std::string newMark = " - New";
    const std::string name = InOlderWording(entry.displayName);
    const bool marked = boost::algorithm::ends_with(name, newMark);
    return DisplayNameEquals(name, text) ||
           (marked && DisplayNameEquals(name.substr(0, name.size() - newMark.size()), text));
}

bool FindRow(const std::string& text, bool (*matches)(const WindowsTimeZoneEntry&, const std::string&),
             WindowsTimeZoneEntry& out) {
    for (const WindowsTimeZoneEntry& entry : WindowsTimeZoneTable()) {
        if (matches(entry, text)) {
            out = entry;
            return true;
        }
    }
    return false;
}

}  // namespace

void InitWindowsTimeZoneTable(std::vector<WindowsTimeZoneEntry>& table) {
    table.clear();
    table.reserve(sizeof(kWindowsTimeZoneRows) / sizeof(kWindowsTimeZoneRows[0]));
    for (const WindowsTimeZoneRow& row : kWindowsTimeZoneRows) {
        WindowsTimeZoneEntry entry;
        entry.index = row.index;
        entry.windowsId = row.windowsId;
        entry.displayName = row.displayName;
        table.push_back(entry);
    }
}

const std::vector<WindowsTimeZoneEntry>& WindowsTimeZoneTable() {
    static const std::vector<WindowsTimeZoneEntry> table = [] {
        std::vector<WindowsTimeZoneEntry> rows;
        InitWindowsTimeZoneTable(rows);
        return rows;
    }();
    return table;
}

// The text as given first, so the rows worded "(UTC..." can match; then in
// the older wording, a text in the newer one among the current ids' rows
// first, since the retired rows keep the older names of places whose
// current ids the table also holds.
bool LookupWindowsTimeZone(std::string text, WindowsTimeZoneEntry& out) {
    if (FindRow(text, NamedAs, out)) return true;
    const bool newerWording = boost::algorithm::starts_with(text, "(UTC");
    text = InOlderWording(text);
    if (newerWording && FindRow(text, CurrentNamedNowAs, out)) return true;
    return FindRow(text, NamedInOlderWordingAs, out);
}

std::string ZoneIdOfWindowsZone(const WindowsTimeZoneEntry& entry) {
    const std::string id = TrimmedId(entry.windowsId);
    for (const FormerZone& former : kFormerZones)
        if (id == former.windowsId && (!former.displayName || entry.displayName == former.displayName))
            return former.zoneId;
    return ICUZoneIdOfWindowsId(id);
}

std::string ZoneIdOfWindowsId(const std::string& windowsId) {
    const std::string id = TrimmedId(windowsId);
    const std::string zoneId = ICUZoneIdOfWindowsId(id);
    const FormerZone* retired = zoneId.empty() ? RetiredIdEntry(id) : nullptr;
    return retired ? std::string(retired->zoneId) : zoneId;
}
