// The named-property map against NAMEID records, GUID, entry and string
// streams and hash buckets written out by hand, and damaged maps.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "pst/PSTExceptions.h"
#include "pst/PSTNameIdMap.h"
#include "pst_test_support.h"

using namespace pstcore;
using velquist_test::b;
using velquist_test::bytes;
using velquist_test::error_text;
using velquist_test::hex;
using velquist_test::utf16;

namespace {

// Tag ids 0x0002, 0x0003 and 0x0004 with the binary type 0x0102 name the GUID, entry and string
// streams on the map node, as the tests below read and write them.
constexpr prop_tag kGuids = 0x00020102;
constexpr prop_tag kEntries = 0x00030102;
constexpr prop_tag kStrings = 0x00040102;

// A bucket's tag puts 0x1000 + index in the id half, so bucket(101) is (0x1065 << 16) | 0x0102 =
// 0x10650102.
prop_tag bucket(std::uint32_t index) { return ((0x1000 + index) << 16) | 0x0102; }

// One 8-byte NAMEID record, both words little-endian; in these tests the second word keeps the
// entry index in its high 16 bits and sets bit 0 for string names, as 0x000A0005 against id 0x800A
// shows.
bytes record(std::uint32_t first, std::uint32_t word) {
    bytes out;
    velquist_test::append_le32(out, first);
    velquist_test::append_le32(out, word);
    return out;
}

// A string-stream entry is a 32-bit byte count followed by the UTF-16 characters, so "abcd" takes
// 4 + 8 = 12 bytes; the count assumes one 16-bit unit per wchar_t.
bytes string_entry(const std::wstring& text) {
    bytes out;
    velquist_test::append_le32(out, static_cast<std::uint32_t>(text.size() * 2));
    const bytes chars = utf16(text);
    out.insert(out.end(), chars.begin(), chars.end());
    return out;
}

bytes guid_bytes(const guid& g) { return bytes(g.bytes, g.bytes + 16); }

// Node 0x61 with a bucket count and the given binary properties.
boost::shared_ptr<pst_memory_database> map_database(std::uint32_t buckets, const std::map<prop_tag, bytes>& streams) {
    // The bucket count goes in as the inline long 0x00010003, and every stream as a binary
    // property of the new map node.
    auto db = velquist_test::make_database();
    node n = db->create_node(kNidNameIdMap, 0);
    property_bag bag(n);
    bag.write_inline_prop(0x00010003, buckets);
    for (const auto& stream : streams) bag.write_prop(stream.first, stream.second);
    // Saving is needed because stream_of and each new name_id_map look the node up again and would
    // not see unsaved changes.
    n->save();
    return db;
}

bytes stream_of(const boost::shared_ptr<pst_memory_database>& db, prop_tag tag) {
    // Reading through a fresh lookup shows only what the map has saved, which is how the tests
    // prove that add wrote through.
    return property_bag(db->lookup_node(kNidNameIdMap)).get_value_variable(tag);
}

}  // namespace

TEST(PSTNameIdMap, NameHashIsThePlainCRC) {
    EXPECT_EQ(0x2EDA4D3Bu, name_hash(L"Keywords"));
    // The CRC of no characters starts and ends at 0.
    EXPECT_EQ(0u, name_hash(L""));
}

// PS_MAPI numbers below 0x8000 are their own ids; nothing of the map is read
// (this map has no streams at all).
TEST(PSTNameIdMap, MapiNumbersAreTheirOwnIds) {
    auto db = map_database(251, {});
    name_id_map map(db);
    EXPECT_EQ(0x3001, map.lookup_by_id(ps_mapi, 0x3001));
    EXPECT_THROW(map.lookup_by_id(ps_mapi, 0x8000), key_not_found<named_prop>);
    EXPECT_THROW(map.lookup_by_name(ps_mapi, L"Keywords"), key_not_found<named_prop>);
    // Another GUID needs the GUID stream, whose absence passes through.
    EXPECT_THROW(map.lookup_by_id(psetid_common, 0x8501), key_not_found<prop_id>);
}

// "Keywords" in PS_PUBLIC_STRINGS after ten entries: id 0x800A, NAMEID
// {string offset, 0x000A0005}, the name appended to the string stream, the
// same word in bucket (0x2EDA4D3B ^ 5) % 251 = 101.
TEST(PSTNameIdMap, AddingAStringName) {
    bytes entries;
    for (std::uint32_t i = 0; i < 10; ++i) {
        // Ten numeric records fill indices 0 to 9, so the added name takes index 10 and id 0x8000
        // + 10 = 0x800A.
        const bytes r = record(0x100 + i, i << 16 | 2 << 1);
        entries.insert(entries.end(), r.begin(), r.end());
    }
    // The existing string entry is 12 bytes, so "Keywords" is appended at offset 12, the 0x0C that
    // begins the new record.
    const bytes strings = string_entry(L"abcd");
    auto db = map_database(251, {{kGuids, {}}, {kEntries, entries}, {kStrings, strings}});
    name_id_map map(db);
    map.add(named_prop::string(ps_public_strings, L"Keywords"));

    // Saved: a fresh look at node 0x61 sees it.
    const bytes new_entries = stream_of(db, kEntries);
    // The 80 bytes of the ten old records plus one new record give 88, and the new record sits at
    // offset 80.
    ASSERT_EQ(88u, new_entries.size());
    EXPECT_EQ(hex(b({0x0C, 0, 0, 0, 0x05, 0, 0x0A, 0})), hex(velquist_test::slice(new_entries, 80, 8)));
    bytes expected_strings = strings;
    const bytes keywords = string_entry(L"Keywords");
    expected_strings.insert(expected_strings.end(), keywords.begin(), keywords.end());
    EXPECT_EQ(hex(expected_strings), hex(stream_of(db, kStrings)));
    EXPECT_EQ(hex(b({0x3B, 0x4D, 0xDA, 0x2E, 0x05, 0, 0x0A, 0})), hex(stream_of(db, bucket(101))));
    // PS_PUBLIC_STRINGS is written with a fixed index in the word, so the GUID stream gets no
    // entry.
    EXPECT_TRUE(stream_of(db, kGuids).empty());

    name_id_map reopened(db);
    EXPECT_EQ(0x800A, reopened.lookup_by_name(ps_public_strings, L"Keywords"));
    // The new record is entry 10, the eleventh, and reading it goes through the string stream at
    // offset 12.
    const named_prop entry = reopened.read_entry(10);
    EXPECT_TRUE(entry.is_string);
    EXPECT_EQ(L"Keywords", entry.name);
    EXPECT_TRUE(entry.set == ps_public_strings);
}

// A GUID not yet known goes to the end of the GUID stream: index 3 + 2.
TEST(PSTNameIdMap, AddingANumberWithANewGuid) {
    const bytes two_guids = velquist_test::b({1,  2,  3,  4,  5,  6,  7,  8, 9, 10, 11, 12, 13, 14, 15, 16,  //
                                              16, 15, 14, 13, 12, 11, 10, 9, 8, 7,  6,  5,  4,  3,  2,  1});
    auto db = map_database(251, {{kGuids, two_guids}, {kEntries, {}}});
    name_id_map map(db);
    map.add(named_prop::numeric(psetid_common, 0x8510));
    const bytes guids = stream_of(db, kGuids);
    ASSERT_EQ(48u, guids.size());
    EXPECT_EQ(hex(guid_bytes(psetid_common)), hex(velquist_test::slice(guids, 32, 16)));
    EXPECT_EQ(hex(b({0x08, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46})), hex(guid_bytes(psetid_common)));
    // The only entry: number 0x8510 as the first word, GUID index 5 shifted left by one, entry
    // index 0, and the string bit clear.
    EXPECT_EQ(hex(record(0x8510, 5 << 1)), hex(stream_of(db, kEntries)));
    // Hash value 0x8510 ^ (5 << 1), bucket 0x851A % 251 = 189.
    EXPECT_EQ(hex(record(0x8510, 5 << 1)), hex(stream_of(db, bucket(189))));
    // Entry index 0 maps to id 0x8000, here through a freshly opened map.
    EXPECT_EQ(0x8000, name_id_map(db).lookup_by_id(psetid_common, 0x8510));
    EXPECT_EQ(5, map.guid_to_index(psetid_common));
    EXPECT_TRUE(map.get_guid(5) == psetid_common);
}

// At GUID index 3 the same number hashes to 0x8510 ^ 6: bucket 185.
TEST(PSTNameIdMap, LookingUpANumberWithAKnownGuid) {
    // The only GUID in the stream takes index 3, so the word is 3 << 1 = 6, and 0x8516 % 251 =
    // 185.
    auto db = map_database(251, {{kGuids, guid_bytes(psetid_common)},
                                 {kEntries, record(0x8510, 0x00000006)},
                                 {bucket(185), record(0x8510, 0x00000006)}});
    name_id_map map(db);
    EXPECT_EQ(0x8000, map.lookup_by_id(psetid_common, 0x8510));
    EXPECT_THROW(map.lookup_by_id(psetid_common, 0x8511), key_not_found<named_prop>);
    EXPECT_THROW(map.lookup_by_id(psetid_address, 0x8510), key_not_found<named_prop>);
}

// Two records with the hash of "Keywords" in its bucket: the names behind
// them tell them apart.
TEST(PSTNameIdMap, EqualHashesAreToldApartByName) {
    bytes strings = string_entry(L"Decoy");
    // The "Decoy" entry is 4 + 10 = 14 bytes, so "Keywords" begins at offset 14.
    const std::uint32_t keywords_offset = static_cast<std::uint32_t>(strings.size());
    const bytes keywords = string_entry(L"Keywords");
    strings.insert(strings.end(), keywords.begin(), keywords.end());
    bytes entries = record(0, 0x00000005);
    const bytes second = record(keywords_offset, 0x00010005);
    entries.insert(entries.end(), second.begin(), second.end());
    // Both bucket records carry the hash of "Keywords", but the first points at entry 0, "Decoy".
    // The name behind it fails to match, so the second record gives 0x8001.
    bytes records = record(0x2EDA4D3B, 0x00000005);
    const bytes real = record(0x2EDA4D3B, 0x00010005);
    records.insert(records.end(), real.begin(), real.end());
    auto db = map_database(251, {{kGuids, {}}, {kEntries, entries}, {kStrings, strings}, {bucket(101), records}});
    name_id_map map(db);
    EXPECT_EQ(0x8001, map.lookup_by_name(ps_public_strings, L"Keywords"));
    EXPECT_THROW(map.lookup_by_name(ps_public_strings, L"Decoy"), key_not_found<named_prop>);
}

TEST(PSTNameIdMap, LookUpOrAdd) {
    auto db = map_database(251, {{kGuids, {}}, {kEntries, {}}});
    name_id_map map(db);
    // With adding turned off, a missing name throws instead of being added.
    EXPECT_THROW(map.lookup_or_add(psetid_appointment, 0x8216, false), key_not_found<named_prop>);
    EXPECT_EQ(0x8000, map.lookup_or_add(psetid_appointment, 0x8216, true));
    EXPECT_EQ(0x8000, map.lookup_or_add(psetid_appointment, 0x8216, true));
    // The second call found the first entry, so the entry stream holds one 8-byte record.
    EXPECT_EQ(8u, stream_of(db, kEntries).size());
    EXPECT_EQ(0x8001, GetOrAddNamedPropertyId(map, ps_internet_headers, L"content-type", true));
    EXPECT_EQ(0x8001, GetOrAddNamedPropertyId(map, ps_internet_headers, L"content-type", false));

    // A rejected duplicate must leave the entry stream byte for byte as it was; which() reports
    // the existing id 0x8000.
    const bytes before = stream_of(db, kEntries);
    try {
        map.add(named_prop::numeric(psetid_appointment, 0x8216));
        FAIL() << "added twice";
    } catch (const duplicate_key<prop_id>& e) {
        EXPECT_STREQ("Property already exists", e.what());
        EXPECT_EQ(0x8000, e.which());
    }
    EXPECT_EQ(before, stream_of(db, kEntries));
}

TEST(PSTNameIdMap, DamagedMapsAreRefused) {
    // A zero bucket count is refused when the map is built.
    EXPECT_THROW(name_id_map(map_database(0, {})), database_corrupt);

    // Each stream is short: 3 GUID bytes, an entry whose string offset is 100 against an 8-byte
    // string stream, and a 12-byte bucket.
    auto db = map_database(251, {{kGuids, b({1, 2, 3})},
                                 {kEntries, record(100, 0x00000005)},
                                 {kStrings, string_entry(L"ab")},
                                 {bucket(101), b({0x3B, 0x4D, 0xDA, 0x2E, 5, 0, 0, 0, 1, 2, 3, 4})}});
    name_id_map map(db);
    EXPECT_EQ("offset + 4 > size()", error_text([&] { map.read_entry(0); }));
    // Offset 5 plus the 4-byte count passes the 8 bytes of the "ab" entry.
    EXPECT_EQ("offset + 4 > size()", error_text([&] { map.read_string(5); }));
    EXPECT_EQ("NameId index out of bounds.", error_text([&] { map.read_entry(1); }));
    // Index 3 is the first GUID, but 3 bytes hold no full 16-byte GUID.
    EXPECT_EQ("Guid index out of bound.", error_text([&] { map.get_guid(3); }));
    EXPECT_EQ("bucket length not a multiple of 8",
              error_text([&] { map.lookup_by_name(ps_public_strings, L"Keywords"); }));
    // A bucket that cannot be read stops the add before anything is written.
    const bytes entries = stream_of(db, kEntries);
    EXPECT_THROW(map.add(named_prop::string(ps_public_strings, L"Keywords")), database_corrupt);
    EXPECT_EQ(entries, stream_of(db, kEntries));

    // The count claims 32 bytes while only 2 follow it.
    auto long_string = map_database(251, {{kStrings, b({0x20, 0, 0, 0, 'a', 0})}});
    EXPECT_EQ("length + offset > size()", error_text([&] { name_id_map(long_string).read_string(0); }));

    auto no_entries = map_database(251, {{kGuids, {}}});
    // Without an entry stream the add stops with the stream's own key_not_found.
    EXPECT_THROW(name_id_map(no_entries).add(named_prop::numeric(ps_public_strings, 1)), key_not_found<prop_id>);
}
