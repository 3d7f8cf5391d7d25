// Every Windows zone name and id of the converter's zone table, as an
// event's zone element gives it, in its older ("(GMT") and its newer
// ("(UTC") wording, is the zone of the place it names, from the machine's
// zone database: retired ids (Mexico City's, Newfoundland's, Yerevan's) once
// left their events in UTC, and a name whose id now stands for another place
// ("(GMT+02:00) Minsk") put them at that place's clocks.
//
// The offsets are written here by hand for January and July 2021, each from
// a zone picked for the place the name gives ("Europe/Lisbon" for
// "(GMT) Dublin, Edinburgh, Lisbon, London"), never from the converter's
// mapping. A place whose clocks left the offset its name gives (Volgograd,
// Pyongyang, Caracas, Sri Jayawardenepura) is at its own.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "core/WindowsTimeZoneTable.h"
#include "olm/OLMAppointment.h"
#include "olm/XMLPropertyContainer.h"

namespace {

// A zone text together with the offsets expected for it, written in OffsetOn's "+hh:mm" / "-hh:mm"
// form. A zone with summer time shows two different values half a year apart; a zone without it
// shows the same value twice.
struct PlaceOffsets {
    // A display name, a table id, or any other text an event's zone element may hold, blanks
    // included.
    const char* text;
    const char* january;  // on 15 January 2021 at 12:00 UTC
    const char* july;     // on 15 July 2021 at 12:00 UTC
};

// Each display name of the table, in table order.
const PlaceOffsets kNamedPlaces[] = {
    {"(UTC-04:00) Georgetown, La Paz, Manaus, San Juan", "-04:00", "-04:00"},
    {"(UTC-03:00) Araguaina", "-03:00", "-03:00"},
    {"(UTC-03:00) Cayenne, Fortaleza", "-03:00", "-03:00"},
    {"(UTC-03:00) Saint Pierre and Miquelon", "-03:00", "-02:00"},
    {"(UTC-03:00) Salvador", "-03:00", "-03:00"},
    {"(UTC-02:00) Coordinated Universal Time-02", "-02:00", "-02:00"},
    {"(UTC) Coordinated Universal Time", "+00:00", "+00:00"},
    {"(UTC+02:00) Chisinau", "+02:00", "+03:00"},
    {"(UTC+02:00) Damascus", "+02:00", "+03:00"},
    {"(UTC+02:00) Gaza, Hebron", "+02:00", "+03:00"},
    {"(UTC+02:00) Kaliningrad", "+02:00", "+02:00"},
    {"(UTC+02:00) Khartoum", "+02:00", "+02:00"},
    {"(UTC+03:00) Istanbul", "+03:00", "+03:00"},
    {"(UTC+04:00) Astrakhan, Ulyanovsk", "+04:00", "+04:00"},
    {"(UTC+04:00) Izhevsk, Samara", "+04:00", "+04:00"},
    {"(UTC+04:00) Saratov", "+04:00", "+04:00"},
    {"(UTC+04:00) Volgograd", "+03:00", "+03:00"},
    {"(UTC+04:00) Baku", "+04:00", "+04:00"},
    {"(UTC+04:00) Tbilisi", "+04:00", "+04:00"},
    {"(UTC+05:00) Ashgabat, Toshkent", "+05:00", "+05:00"},
    {"(UTC+05:00) Ekaterinburg", "+05:00", "+05:00"},
    {"(UTC+05:00) Qyzylorda", "+05:00", "+05:00"},
    {"(UTC+06:00) Omsk", "+06:00", "+06:00"},
    {"(UTC+07:00) Barnaul, Gorno-Altaysk", "+07:00", "+07:00"},
    {"(UTC+07:00) Tomsk", "+07:00", "+07:00"},
    {"(UTC+07:00) Hovd", "+07:00", "+07:00"},
    {"(UTC+08:00) Ulaanbaatar", "+08:00", "+08:00"},
    {"(UTC+09:00) Chita", "+09:00", "+09:00"},
    {"(UTC+08:30) Pyongyang", "+09:00", "+09:00"},
    {"(UTC+08:45) Eucla", "+08:45", "+08:45"},
    {"(UTC+11:00) Bougainville Island", "+11:00", "+11:00"},
    {"(UTC+11:00) Magadan", "+11:00", "+11:00"},
    {"(UTC+11:00) Sakhalin", "+11:00", "+11:00"},
    {"(UTC+10:30) Lord Howe Island", "+11:00", "+10:30"},
    {"(UTC+11:00) Chokurdakh", "+11:00", "+11:00"},
    {"(UTC+11:00) Norfolk Island", "+12:00", "+11:00"},
    {"(UTC+12:00) Anadyr, Petropavlovsk-Kamchatsky", "+12:00", "+12:00"},
    {"(UTC+12:00) Coordinated Universal Time+12", "+12:00", "+12:00"},
    {"(UTC+12:45) Chatham Islands", "+13:45", "+12:45"},
    {"(UTC+13:00) Coordinated Universal Time+13", "+13:00", "+13:00"},
    {"(UTC+14:00) Kiritimati Island", "+14:00", "+14:00"},
    {"(GMT-12:00) International Date Line West", "-12:00", "-12:00"},
    {"(GMT+13:00) Samoa", "+14:00", "+13:00"},
    {"(GMT-11:00) Coordinated Universal Time-11", "-11:00", "-11:00"},
    {"(GMT-11:00) Samoa", "+14:00", "+13:00"},
    {"(GMT-11:00) Midway Island, Samoa", "+14:00", "+13:00"},
    {"(GMT-10:00) Aleutian Islands", "-10:00", "-09:00"},
    {"(GMT-10:00) Hawaii", "-10:00", "-10:00"},
    {"(UTC-09:30) Marquesas Islands", "-09:30", "-09:30"},
    {"(GMT-09:00) Alaska", "-09:00", "-08:00"},
    {"(UTC-09:00) Coordinated Universal Time-09", "-09:00", "-09:00"},
    {"(GMT-08:00) Pacific Time (US & Canada)", "-08:00", "-07:00"},
    {"(GMT-08:00) Pacific Time (US & Canada); Tijuana", "-08:00", "-07:00"},
    {"(UTC-08:00) Baja California", "-08:00", "-07:00"},
    {"(UTC-08:00) Coordinated Universal Time-08", "-08:00", "-08:00"},
    {"(GMT-07:00) Mountain Time (US & Canada)", "-07:00", "-06:00"},
    {"(UTC-07:00) Arizona", "-07:00", "-07:00"},
    {"(GMT-07:00) Chihuahua, La Paz, Mazatlan", "-07:00", "-06:00"},
    {"(GMT-07:00) Arizona", "-07:00", "-07:00"},
    {"(GMT-06:00) Central Time (US & Canada)", "-06:00", "-05:00"},
    {"(GMT-06:00) Saskatchewan", "-06:00", "-06:00"},
    {"(GMT-06:00) Mexico City", "-06:00", "-05:00"},
    {"(GMT-06:00) Guadalajara, Mexico City, Monterrey", "-06:00", "-05:00"},
    {"(GMT-06:00) Central America", "-06:00", "-06:00"},
    {"(UTC-06:00) Easter Island", "-05:00", "-06:00"},
    {"(GMT-05:00) Eastern Time (US & Canada)", "-05:00", "-04:00"},
    {"(UTC-05:00) Chetumal", "-05:00", "-05:00"},
    {"(GMT-05:00) Indiana (East)", "-05:00", "-04:00"},
    {"(GMT-05:00) Bogota, Lima, Quito", "-05:00", "-05:00"},
    {"(UTC-05:00) Bogota, Lima, Quito, Rio Branco", "-05:00", "-05:00"},
    {"(UTC-05:00) Haiti", "-05:00", "-04:00"},
    {"(UTC-05:00) Havana", "-05:00", "-04:00"},
    {"(UTC-05:00) Turks and Caicos", "-05:00", "-04:00"},
    {"(GMT-04:00) Atlantic Time (Canada)", "-04:00", "-03:00"},
    {"(GMT-04:00) Georgetown", "-04:00", "-04:00"},
    {"(GMT-04:00) La Paz", "-04:00", "-04:00"},
    {"(GMT-04:00) Georgetown, La Paz, San Juan", "-04:00", "-04:00"},
    {"(GMT-04:00) Santiago", "-03:00", "-04:00"},
    // Manaus; the id is now Cuiaba's.
    {"(GMT-04:00) Manaus", "-04:00", "-04:00"},
    {"(UTC-04:00) Cuiaba", "-04:00", "-04:00"},
    {"(GMT-04:30) Caracas", "-04:00", "-04:00"},
    {"(UTC-04:00) Caracas", "-04:00", "-04:00"},
    {"(GMT-04:00) Asuncion", "-03:00", "-04:00"},
    {"(GMT-03:30) Newfoundland", "-03:30", "-02:30"},
    {"(GMT-03:00) Brasilia", "-03:00", "-03:00"},
    // Guyana, at -04:00 whatever the name says; the id is now Cayenne's.
    {"(GMT-03:00) Georgetown", "-04:00", "-04:00"},
    {"(GMT-03:00) Greenland", "-03:00", "-02:00"},
    {"(UTC-03:00) Punta Arenas", "-03:00", "-03:00"},
    {"(GMT-03:00) Montevideo", "-03:00", "-03:00"},
    {"(GMT-03:00) Buenos Aires", "-03:00", "-03:00"},
    {"(UTC-03:00) City of Buenos Aires", "-03:00", "-03:00"},
    // No place: the offset named, as Windows' UTC-02 that replaced it.
    {"(GMT-02:00) Mid-Atlantic", "-02:00", "-02:00"},
    {"(GMT-01:00) Azores", "-01:00", "+00:00"},
    {"(GMT-01:00) Cape Verde Islands", "-01:00", "-01:00"},
    {"(UTC-01:00) Cabo Verde Is.", "-01:00", "-01:00"},
    {"(GMT) Dublin, Edinburgh, Lisbon, London", "+00:00", "+01:00"},
    {"(GMT+00:00) Dublin, Edinburgh, Lisbon, London", "+00:00", "+01:00"},
    {"(GMT) Monrovia, Reykjavik", "+00:00", "+00:00"},
    {"(GMT+00:00) Monrovia, Reykjavik", "+00:00", "+00:00"},
    {"(GMT+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague", "+01:00", "+02:00"},
    {"(GMT+01:00) Sarajevo, Skopje, Warsaw, Zagreb", "+01:00", "+02:00"},
    {"(GMT+01:00) Brussels, Copenhagen, Madrid, Paris", "+01:00", "+02:00"},
    {"(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", "+01:00", "+02:00"},
    {"(GMT+01:00) West Central Africa", "+01:00", "+01:00"},
    // Belarus kept +03:00 all year from 2011; the id is now Chisinau's.
    {"(GMT+02:00) Minsk", "+03:00", "+03:00"},
    {"(UTC+03:00) Minsk", "+03:00", "+03:00"},
    {"(GMT+02:00) Cairo", "+02:00", "+02:00"},
    {"(GMT+02:00) Helsinki, Kiev, Riga, Sofia, Tallinn, Vilnius", "+02:00", "+03:00"},
    {"(GMT+02:00) Athens, Bucharest, Istanbul", "+02:00", "+03:00"},
    {"(GMT+02:00) Athens, Bucharest", "+02:00", "+03:00"},
    {"(GMT+02:00) Jerusalem", "+02:00", "+03:00"},
    {"(GMT+02:00) Harare, Pretoria", "+02:00", "+02:00"},
    {"(UTC+02:00) Tripoli", "+02:00", "+02:00"},
    {"(GMT+03:00) Moscow, St. Petersburg, Volgograd", "+03:00", "+03:00"},
    {"(GMT+03:00) Kuwait, Riyadh", "+03:00", "+03:00"},
    {"(GMT+03:00) Nairobi", "+03:00", "+03:00"},
    {"(GMT+03:00) Baghdad", "+03:00", "+03:00"},
    {"(GMT+03:30) Tehran", "+03:30", "+04:30"},
    {"(GMT+04:00) Abu Dhabi, Muscat", "+04:00", "+04:00"},
    {"(GMT+04:00) Baku, Tbilisi, Yerevan", "+04:00", "+04:00"},
    {"(GMT+04:30) Kabul", "+04:30", "+04:30"},
    {"(GMT+05:00) Ekaterinburg", "+05:00", "+05:00"},
    {"(GMT+05:00) Tashkent", "+05:00", "+05:00"},
    {"(GMT+05:30) Chennai, Kolkata, Mumbai, New Delhi", "+05:30", "+05:30"},
    {"(GMT+05:45) Kathmandu", "+05:45", "+05:45"},
    {"(GMT+06:00) Astana", "+06:00", "+06:00"},
    {"(GMT+06:00) Astana, Dhaka", "+06:00", "+06:00"},
    {"(UTC+06:00) Dhaka", "+06:00", "+06:00"},
    {"(GMT+06:00) Sri Jayawardenepura", "+05:30", "+05:30"},
    // Of two places at other offsets now, the one the id stands for.
    {"(GMT+06:00) Almaty, Novosibirsk", "+07:00", "+07:00"},
    {"(GMT+07:00) Novosibirsk", "+07:00", "+07:00"},
    {"(GMT+06:30) Yangon (Rangoon)", "+06:30", "+06:30"},
    {"(GMT+07:00) Bangkok, Hanoi, Jakarta", "+07:00", "+07:00"},
    {"(GMT+07:00) Krasnoyarsk", "+07:00", "+07:00"},
    {"(GMT+08:00) Beijing, Chongqing, Hong Kong, Urumqi", "+08:00", "+08:00"},
    {"(GMT+08:00) Kuala Lumpur, Singapore", "+08:00", "+08:00"},
    {"(GMT+08:00) Taipei", "+08:00", "+08:00"},
    {"(GMT+08:00) Perth", "+08:00", "+08:00"},
    {"(GMT+08:00) Irkutsk, Ulaanbaatar", "+08:00", "+08:00"},
    {"(GMT+08:00) Irkutsk", "+08:00", "+08:00"},
    {"(GMT+09:00) Seoul", "+09:00", "+09:00"},
    {"(GMT+09:00) Osaka, Sapporo, Tokyo", "+09:00", "+09:00"},
    {"(GMT+09:00) Yakutsk", "+09:00", "+09:00"},
    {"(GMT+09:30) Darwin", "+09:30", "+09:30"},
    {"(GMT+09:30) Adelaide", "+10:30", "+09:30"},
    {"(GMT+10:00) Canberra, Melbourne, Sydney", "+11:00", "+10:00"},
    {"(GMT+10:00) Brisbane", "+10:00", "+10:00"},
    {"(GMT+10:00) Hobart", "+11:00", "+10:00"},
    {"(GMT+10:00) Vladivostok", "+10:00", "+10:00"},
    {"(GMT+10:00) Guam, Port Moresby", "+10:00", "+10:00"},
    {"(GMT+11:00) Magadan, Solomon Islands, New Caledonia", "+11:00", "+11:00"},
    {"(GMT+11:00) Solomon Is., New Caledonia", "+11:00", "+11:00"},
    // Fiji, named first and by the id, in summer time that January.
    {"(GMT+12:00) Fiji, Kamchatka, Marshall Is.", "+13:00", "+12:00"},
    {"(GMT+12:00) Fiji", "+13:00", "+12:00"},
    {"(GMT+12:00) Auckland, Wellington", "+13:00", "+12:00"},
    {"(GMT+13:00) Nuku'alofa", "+13:00", "+13:00"},
    {"(GMT+02:00) Beirut", "+02:00", "+03:00"},
    {"(GMT+02:00) Amman", "+02:00", "+03:00"},
    {"(GMT-06:00) Guadalajara, Mexico City, Monterrey - New", "-06:00", "-05:00"},
    {"(GMT-07:00) Chihuahua, La Paz, Mazatlan - New", "-07:00", "-06:00"},
    {"(GMT-08:00) Tijuana, Baja California", "-08:00", "-07:00"},
    {"(GMT+02:00) Windhoek", "+02:00", "+02:00"},
    {"(GMT+03:00) Tbilisi", "+04:00", "+04:00"},
    {"(GMT+04:00) Yerevan", "+04:00", "+04:00"},
    {"(GMT) Casablanca", "+01:00", "+01:00"},
    {"(UTC+00:00) Casablanca", "+01:00", "+01:00"},
    {"(GMT+05:00) Islamabad, Karachi", "+05:00", "+05:00"},
    {"(GMT+04:00) Port Louis", "+04:00", "+04:00"},
    {"(GMT) Coordinated Universal Time", "+00:00", "+00:00"},
    {"(GMT+12:00) Petropavlovsk-Kamchatsky", "+12:00", "+12:00"},
    {"(GMT+12:00) Petropavlovsk-Kamchatsky - Old", "+12:00", "+12:00"},
};

// Each Windows id of the table, blanks and all, in table order.
const PlaceOffsets kIdPlaces[] = {
    {"SA Western Standard Time", "-04:00", "-04:00"},
    {"Tocantins Standard Time", "-03:00", "-03:00"},
    {"SA Eastern Standard Time", "-03:00", "-03:00"},
    {"Saint Pierre Standard Time", "-03:00", "-02:00"},
    {"Bahia Standard Time", "-03:00", "-03:00"},
    {"UTC-02", "-02:00", "-02:00"},
    {"UTC", "+00:00", "+00:00"},
    {"E. Europe Standard Time", "+02:00", "+03:00"},
    {"Syria Standard Time", "+02:00", "+03:00"},
    {"West Bank Standard Time", "+02:00", "+03:00"},
    {"Kaliningrad Standard Time", "+02:00", "+02:00"},
    {"Sudan Standard Time", "+02:00", "+02:00"},
    {"Turkey Standard Time", "+03:00", "+03:00"},
    {"Astrakhan Standard Time", "+04:00", "+04:00"},
    {"Russia Time Zone 3", "+04:00", "+04:00"},
    {"Saratov Standard Time", "+04:00", "+04:00"},
    {"Volgograd Standard Time", "+03:00", "+03:00"},
    {"Azerbaijan Standard Time", "+04:00", "+04:00"},
    {"Georgian Standard Time", "+04:00", "+04:00"},
    {"West Asia Standard Time", "+05:00", "+05:00"},
    {"Ekaterinburg Standard Time", "+05:00", "+05:00"},
    {"Qyzylorda Standard Time", "+05:00", "+05:00"},
    {"Omsk Standard Time", "+06:00", "+06:00"},
    {"Altai Standard Time", "+07:00", "+07:00"},
    {"Tomsk Standard Time", "+07:00", "+07:00"},
    {"W. Mongolia Standard Time", "+07:00", "+07:00"},
    {"Ulaanbaatar Standard Time", "+08:00", "+08:00"},
    {"Transbaikal Standard Time", "+09:00", "+09:00"},
    {"North Korea Standard Time", "+09:00", "+09:00"},
    {"Aus Central W. Standard Time", "+08:45", "+08:45"},
    {"Bougainville Standard Time", "+11:00", "+11:00"},
    {"Magadan Standard Time", "+11:00", "+11:00"},
    {"Sakhalin Standard Time", "+11:00", "+11:00"},
    {"Lord Howe Standard Time", "+11:00", "+10:30"},
    {"Russia Time Zone 10", "+11:00", "+11:00"},
    {"Norfolk Standard Time", "+12:00", "+11:00"},
    {"Russia Time Zone 11", "+12:00", "+12:00"},
    {"UTC+12", "+12:00", "+12:00"},
    {"Chatham Islands Standard Time", "+13:45", "+12:45"},
    {"UTC+13", "+13:00", "+13:00"},
    {"Line Islands Standard Time", "+14:00", "+14:00"},
    {"Dateline Standard Time", "-12:00", "-12:00"},
    {"Samoa Standard Time", "+14:00", "+13:00"},
    {"UTC-11", "-11:00", "-11:00"},
    {"Aleutian Standard Time", "-10:00", "-09:00"},
    {"Hawaiian Standard Time", "-10:00", "-10:00"},
    {"Marquesas Standard Time", "-09:30", "-09:30"},
    {"Alaskan Standard Time", "-09:00", "-08:00"},
    {"UTC-09", "-09:00", "-09:00"},
    {"Pacific Standard Time", "-08:00", "-07:00"},
    {"Pacific Standard Time (Mexico)", "-08:00", "-07:00"},
    {"UTC-08", "-08:00", "-08:00"},
    {"Mountain Standard Time", "-07:00", "-06:00"},
    {"US Mountain Standard Time", "-07:00", "-07:00"},
    {"Mexico Standard Time 2", "-07:00", "-06:00"},
    {"Central Standard Time", "-06:00", "-05:00"},
    {"Canada Central Standard Time", "-06:00", "-06:00"},
    {"Mexico Standard Time", "-06:00", "-05:00"},
    {"Central America Standard Time", "-06:00", "-06:00"},
    {"Easter Island Standard Time", "-05:00", "-06:00"},
    {"Eastern Standard Time", "-05:00", "-04:00"},
    {"Eastern Standard Time (Mexico)", "-05:00", "-05:00"},
    {"US Eastern Standard Time", "-05:00", "-04:00"},
    {"SA Pacific Standard Time", "-05:00", "-05:00"},
    {"Haiti Standard Time", "-05:00", "-04:00"},
    {"Cuba Standard Time", "-05:00", "-04:00"},
    {"Turks And Caicos Standard Time", "-05:00", "-04:00"},
    {"Atlantic Standard Time", "-04:00", "-03:00"},
    {"Pacific SA Standard Time", "-03:00", "-04:00"},
    {"Central Brazilian Standard Time", "-04:00", "-04:00"},
    {"Venezuela Standard Time", "-04:00", "-04:00"},
    {"Paraguay Standard Time", "-03:00", "-04:00"},
    {"Newfoundland and Labrador Standard Time", "-03:30", "-02:30"},
    {"E. South America Standard Time", "-03:00", "-03:00"},
    {"Greenland Standard Time", "-03:00", "-02:00"},
    {"Magallanes Standard Time", "-03:00", "-03:00"},
    {"Montevideo Standard Time", "-03:00", "-03:00"},
    {"Argentina Standard Time", "-03:00", "-03:00"},
    {"Mid-Atlantic Standard Time", "-02:00", "-02:00"},
    {"Azores Standard Time", "-01:00", "+00:00"},
    {"Cape Verde Standard Time", "-01:00", "-01:00"},
    {"GMT Standard Time", "+00:00", "+01:00"},
    {"Greenwich Standard Time", "+00:00", "+00:00"},
    {"Central Europe Standard Time", "+01:00", "+02:00"},
    {"Central European Standard Time", "+01:00", "+02:00"},
    {"Romance Standard Time", "+01:00", "+02:00"},
    {"W. Europe Standard Time", "+01:00", "+02:00"},
    {"W. Central Africa Standard Time", "+01:00", "+01:00"},
    {"Belarus Standard Time", "+03:00", "+03:00"},
    {"Egypt Standard Time", "+02:00", "+02:00"},
    {"FLE Standard Time", "+02:00", "+03:00"},
    {"GTB Standard Time", "+02:00", "+03:00"},
    {"Israel Standard Time", "+02:00", "+03:00"},
    {"South Africa Standard Time", "+02:00", "+02:00"},
    {"Libya Standard Time", "+02:00", "+02:00"},
    {"Russian Standard Time", "+03:00", "+03:00"},
    {"Arab Standard Time", "+03:00", "+03:00"},
    {"E. Africa Standard Time", "+03:00", "+03:00"},
    {"Arabic Standard Time", "+03:00", "+03:00"},
    {"Iran Standard Time", "+03:30", "+04:30"},
    {"Arabian Standard Time", "+04:00", "+04:00"},
    {"Caucasus Standard Time", "+04:00", "+04:00"},
    {"Afghanistan Standard Time", "+04:30", "+04:30"},
    {"India Standard Time", "+05:30", "+05:30"},
    {"Nepal Standard Time", "+05:45", "+05:45"},
    {"Central Asia Standard Time", "+06:00", "+06:00"},
    {"Bangladesh Standard Time", "+06:00", "+06:00"},
    {"Sri Lanka Standard Time", "+05:30", "+05:30"},
    {"N. Central Asia Standard Time", "+07:00", "+07:00"},
    {"Myanmar Standard Time", "+06:30", "+06:30"},
    {"SE Asia Standard Time", "+07:00", "+07:00"},
    {"North Asia Standard Time", "+07:00", "+07:00"},
    {"China Standard Time", "+08:00", "+08:00"},
    {"Singapore Standard Time", "+08:00", "+08:00"},
    {"Taipei Standard Time", "+08:00", "+08:00"},
    {"W. Australia Standard Time", "+08:00", "+08:00"},
    {"North Asia East Standard Time", "+08:00", "+08:00"},
    {"Korea Standard Time", "+09:00", "+09:00"},
    {"Tokyo Standard Time", "+09:00", "+09:00"},
    {"Yakutsk Standard Time", "+09:00", "+09:00"},
    {"AUS Central Standard Time", "+09:30", "+09:30"},
    {"Cen. Australia Standard Time", "+10:30", "+09:30"},
    {"AUS Eastern Standard Time", "+11:00", "+10:00"},
    {"E. Australia Standard Time", "+10:00", "+10:00"},
    {"Tasmania Standard Time", "+11:00", "+10:00"},
    {"Vladivostok Standard Time", "+10:00", "+10:00"},
    {"West Pacific Standard Time", "+10:00", "+10:00"},
    {"Central Pacific Standard Time", "+11:00", "+11:00"},
    {"Fiji Islands Standard Time", "+13:00", "+12:00"},
    {"Fiji Standard Time", "+13:00", "+12:00"},
    {"New Zealand Standard Time", "+13:00", "+12:00"},
    {"Tonga Standard Time", "+13:00", "+13:00"},
    {"Azerbaijan Standard Time ", "+04:00", "+04:00"},
    {"Middle East Standard Time", "+02:00", "+03:00"},
    {"Jordan Standard Time", "+02:00", "+03:00"},
    {"Central Standard Time (Mexico)", "-06:00", "-05:00"},
    {"Mountain Standard Time (Mexico)", "-07:00", "-06:00"},
    {"Namibia Standard Time", "+02:00", "+02:00"},
    {"Armenian Standard Time", "+04:00", "+04:00"},
    {"Morocco Standard Time", "+01:00", "+01:00"},
    {"Pakistan Standard Time", "+05:00", "+05:00"},
    {"Mauritius Standard Time", "+04:00", "+04:00"},
    {"Kamchatka Standard Time", "+12:00", "+12:00"},
};

// Every zone and link the database's compact source names.
std::set<std::string> DatabaseZoneNames() {
    // Reads the compact zone source. A "Z" line carries the zone's name in its second field. An
    // "L" line carries a link's target and then the link's own name, so the third field is kept.
    // If the file cannot be opened, the loop never runs and the set comes back empty; the first
    // test asserts against that.
    std::ifstream source("/usr/share/zoneinfo/tzdata.zi");
    std::set<std::string> names;
    for (std::string line; std::getline(source, line);) {
        std::istringstream fields(line);
        std::string kind, first, second;
        // A line with fewer fields leaves the missing strings empty. Only "Z" and "L" lines are
        // kept, so rule and other lines add nothing.
        fields >> kind >> first >> second;
        if (kind == "Z") names.insert(first);
        if (kind == "L") names.insert(second);
    }
    return names;
}

// Escapes only the two characters that cannot stand in element text. "(GMT-08:00) Pacific Time (US
// & Canada)" is sent as "(US &amp; Canada)", so the document parses and the appointment still
// reads a literal ampersand.
std::string EscapedForXML(const std::string& text) {
    std::string escaped;
    for (char c : text) escaped += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    return escaped;
}

// Builds noon UTC on the 15th of the given month of 2021, turns it into seconds with timegm, and
// scales to ICU's milliseconds. The false argument tells getOffset that the instant is UTC, not
// local wall time.
std::string OffsetOn(const icu::TimeZone& zone, int month) {
    struct tm fields = {};
    fields.tm_year = 2021 - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = 15;
    fields.tm_hour = 12;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(static_cast<UDate>(timegm(&fields)) * 1000.0, false, raw, dst, status);
    // The raw and summer parts are summed in milliseconds and converted to minutes. For Adelaide
    // in January, 34200000 + 3600000 = 37800000 ms, which is 630 minutes, or "+10:30".
    const int minutes = (raw + dst) / 60000;
    // Eight bytes hold the sign, two hour digits, the colon, two minute digits and the terminator.
    char text[8];
    // The sign is written apart from the absolute value so that half-hour offsets keep their
    // minutes. Newfoundland's -210 minutes becomes 3 hours and 30 minutes, giving "-03:30".
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                  std::abs(minutes) % 60);
    // On a failed status this returns "no offset", which no expectation holds, so the failure
    // shows up as a mismatch naming the text.
    return U_SUCCESS(status) ? std::string(text) : std::string("no offset");
}

// The zone an event whose zone element holds text is written in: "id
// january july", "unknown" where the converter says it knows no such zone,
// and "not in the database" for a zone the database does not hold.
std::string ZoneOfEventNaming(const std::string& text, const std::set<std::string>& database) {
    // Wraps the text in the smallest document an appointment is read from: one appointment holding
    // only the zone element.
    const std::string xml = "<appointments><appointment><OPFCalendarEventCopyTimeZone>" + EscapedForXML(text) +
                            "</OPFCalendarEventCopyTimeZone></appointment></appointments>";
    pugi::xml_document document;
    document.load_string(xml.c_str(), kOLMParseOptions);
    // The first child of the appointments root is the appointment element itself.
    OLMAppointment appointment(document.child("appointments").first_child());
    std::string unknown;
    bool atStartOffset = false;
    // Checked before GetTimeZone, so a text the converter rejects reports "unknown" rather than
    // whatever zone the appointment falls back to.
    if (appointment.GetUnknownTimeZone(unknown, atStartOffset)) return "unknown";
    icu::UnicodeString id;
    appointment.GetTimeZone()->getID(id);
    std::string utf8;
    id.toUTF8String(utf8);
    // An id that the zone source lacks returns the id itself, so the failure message names it.
    // That string never equals a pair of offsets.
    if (!database.count(utf8)) return utf8 + " not in the database";
    // Otherwise the zone's January and July offsets. An appointment left on the default zone shows
    // the fixture's Asia/Kathmandu "+05:45 +05:45".
    return OffsetOn(*appointment.GetTimeZone(), 1) + " " + OffsetOn(*appointment.GetTimeZone(), 7);
}

// Joins the two offsets with one blank, the same shape ZoneOfEventNaming returns, so the two sides
// compare as plain strings.
std::string Expected(const PlaceOffsets& place) { return std::string(place.january) + " " + place.july; }

// The name in the other wording: "(GMT+04:00) Baku" for "(UTC+04:00) Baku".
std::string InOtherWording(const std::string& name) {
    if (name.compare(0, 4, "(GMT") == 0) return "(UTC" + name.substr(4);
    if (name.compare(0, 4, "(UTC") == 0) return "(GMT" + name.substr(4);
    return name;
}

// The default zone is set per test, so every case runs against the same machine zone regardless of
// the host's settings.
class WindowsZoneNames : public ::testing::Test {
protected:
    // A machine zone at an offset no case has, so that an event given the
    // machine's zone shows.
    void SetUp() override { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Kathmandu")); }
    // Restores UTC as the default so later tests in the same process do not inherit Kathmandu.
    // adoptDefault takes ownership of the zone that createTimeZone returns.
    void TearDown() override { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC")); }
};

}  // namespace

// Each table row is checked three ways: its display name as written, the same name in the other
// wording, and its id alone. All three must give the offsets written by hand for that text.
TEST_F(WindowsZoneNames, EveryRowIsTheZoneOfThePlaceItNamesInEitherWording) {
    // Read once per test and shared by every lookup.
    const std::set<std::string> database = DatabaseZoneNames();
    ASSERT_FALSE(database.empty());
    std::map<std::string, std::string> named, byId;
    // A text listed twice in one array keeps the offsets of its later entry, since operator[]
    // overwrites.
    for (const PlaceOffsets& place : kNamedPlaces) named[place.text] = Expected(place);
    for (const PlaceOffsets& place : kIdPlaces) byId[place.text] = Expected(place);
    // Every row of the converter's table must have a hand-written expectation for both its name
    // and its id.
    for (const WindowsTimeZoneEntry& entry : WindowsTimeZoneTable()) {
        SCOPED_TRACE(entry.displayName + " | " + entry.windowsId);
        // A table row without a matching entry stops the test here, so adding a row to the
        // converter's table forces a matching row in these arrays. SCOPED_TRACE names the row in
        // the failure output.
        ASSERT_EQ(1u, named.count(entry.displayName));
        ASSERT_EQ(1u, byId.count(entry.windowsId));
        // "(GMT-03:00) Buenos Aires" also names the row of Argentina's id
        // before it; the id of its own row is Azerbaijan's, with a blank.
        EXPECT_EQ(named[entry.displayName], ZoneOfEventNaming(entry.displayName, database));
        // The rewritten name is not in the table literally, so this proves the lookup accepts
        // either prefix for the same place. "(UTC-08:00) Pacific Time (US & Canada)" must give
        // "-08:00 -07:00", just as the "(GMT" form does.
        EXPECT_EQ(named[entry.displayName], ZoneOfEventNaming(InOtherWording(entry.displayName), database));
        // The id alone, such as "Pacific Standard Time", must lead to the same place's offsets as
        // its row's expectation in kIdPlaces.
        EXPECT_EQ(byId[entry.windowsId], ZoneOfEventNaming(entry.windowsId, database));
    }
}

// Windows' current names of places the table knows only by an older row,
// and zone texts with blanks around them.
TEST_F(WindowsZoneNames, CurrentNamesAndBlanksAroundANameFindTheirPlace) {
    // The database is not checked for emptiness here. If it were empty, every case would come back
    // "not in the database" and fail.
    const std::set<std::string> database = DatabaseZoneNames();
    // The first four cases use wordings the table holds only under an older name. The last three
    // surround a name, an id and a zone database id with blanks or a tab, which the lookup has to
    // look past.
    const PlaceOffsets cases[] = {
        {"(UTC-06:00) Guadalajara, Mexico City, Monterrey", "-06:00", "-05:00"},
        {"(UTC-07:00) Chihuahua, La Paz, Mazatlan", "-07:00", "-06:00"},
        {"(UTC-03:30) Newfoundland", "-03:30", "-02:30"},
        {"(UTC+02:00) Minsk", "+03:00", "+03:00"},
        {" (UTC-05:00) Eastern Time (US & Canada)  ", "-05:00", "-04:00"},
        {"\tMexico Standard Time ", "-06:00", "-05:00"},
        {" America/Mexico_City", "-06:00", "-05:00"},
    };
    // Streaming the text makes a failure name the case, since the expected and actual strings show
    // only offsets.
    for (const PlaceOffsets& c : cases) EXPECT_EQ(Expected(c), ZoneOfEventNaming(c.text, database)) << c.text;
}
