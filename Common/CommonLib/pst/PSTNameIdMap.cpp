/*
 * Maps named properties, each a property-set GUID with a number or a string, to property ids from
 * 0x8000 up, by reading and extending streams kept as properties of one bag. Three GUIDs have the
 * fixed indexes 0 to 2, and the rest sit in the GUID stream from index 3. Each entry record holds
 * either a number or a string-stream offset, plus a word that packs the property index, the GUID
 * index and a string flag. A look-up hashes the name into one of m_bucket_count bucket properties
 * and scans that bucket's 8-byte records. add appends to each stream it changes and then saves the
 * node, while the bucket count read at construction is never changed.
 */
#include "pst/PSTNameIdMap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

#include "core/StringUtilities.h"
#include "pst/PSTExceptions.h"
#include "pst/PSTNode.h"

namespace pstcore {

namespace {

constexpr prop_tag kTagBucketCount = 0x00010003;
constexpr prop_tag kTagGuidStream = 0x00020102;
constexpr prop_tag kTagEntryStream = 0x00030102;
constexpr prop_tag kTagStringStream = 0x00040102;
// Bucket n is stored as a binary property with id 0x1000 + n, so with kMaxBucketCount at 0xF000
// the last bucket, 0xEFFF, gets id 0xFFFF.
constexpr prop_id kFirstBucketId = 0x1000;
// Bucket property ids must stay within 16 bits.
constexpr std::uint32_t kMaxBucketCount = 0x10000 - kFirstBucketId;
// Entry i of the entry stream, counted in 8-byte records, is property id 0x8000 + i. Numbers below
// this in the MAPI set are their own ids.
constexpr prop_id kFirstNamedId = 0x8000;
// Property indexes run up to id 0xFFFE.
constexpr std::uint32_t kMaxPropertyIndex = 0x7FFE;
// The GUID index is stored shifted left by one beside the string flag in a 16-bit kind, so it has
// 15 bits.
constexpr std::uint16_t kMaxGuidIndex = 0x7FFF;
constexpr std::size_t kRecordSize = 8;
constexpr std::size_t kGuidSize = 16;
constexpr std::uint16_t kGuidIndexMapi = 1;
constexpr std::uint16_t kGuidIndexPublicStrings = 2;
// GUID indexes 0 to 2 are implicit and never stored, so the first 16 bytes of the GUID stream are
// index 3.
constexpr std::uint16_t kFixedGuids = 3;

// Example: bucket 5 gives property id 0x1005 with the binary type.
prop_tag bucket_tag(std::uint32_t bucket) {
    return make_tag(static_cast<prop_id>(kFirstBucketId + bucket), kPropTypeBinary);
}

// Four little-endian bytes, the layout of every number in the entry, bucket and string streams.
void append_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    store_le32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

// UTF-16LE bytes of the text, the form the string stream stores and the hash reads.
std::vector<std::uint8_t> utf16(const std::wstring& text) {
    const std::vector<char> bytes = WideToUTF16LEBytes(text);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

bool guid::operator==(const guid& other) const { return std::memcmp(bytes, other.bytes, sizeof bytes) == 0; }

// Compares the stored byte layout, so the order differs from that of the text form.
bool guid::operator<(const guid& other) const { return std::memcmp(bytes, other.bytes, sizeof bytes) < 0; }

// The first three fields are stored little-endian and data4 is copied as is, giving the layout the
// file uses.
guid make_guid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3, const std::uint8_t (&data4)[8]) {
    guid g;
    store_le32(g.bytes, data1);
    store_le16(g.bytes + 4, data2);
    store_le16(g.bytes + 6, data3);
    std::copy(data4, data4 + 8, g.bytes + 8);
    return g;
}

// Constant-initialised, so they are ready before any static constructor of
// another unit can use them. All but the first are
// {data1-0000-0000-C000-000000000046}, data1 little-endian.
const guid ps_none = {{0}};
const guid ps_mapi = {{0x28, 0x03, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const guid ps_public_strings = {{0x29, 0x03, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const guid ps_internet_headers = {{0x86, 0x03, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const guid psetid_common = {{0x08, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const guid psetid_address = {{0x04, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const guid psetid_appointment = {{0x02, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// An empty name returns 0 at once, which is the CRC of no bytes from 0, so zlib is never handed an
// empty buffer.
std::uint32_t name_hash(const std::wstring& name) {
    const std::vector<std::uint8_t> bytes = utf16(name);
    if (bytes.empty()) return 0;
    // zlib's CRC inverts before and after; starting from all ones and
    // inverting the result gives the plain CRC from 0.
    return static_cast<std::uint32_t>(crc32_z(0xFFFFFFFFul, bytes.data(), bytes.size())) ^ 0xFFFFFFFFu;
}

// A count above kMaxBucketCount is refused because its bucket ids would pass 16 bits.
name_id_map::name_id_map(const database& db) : m_bag(db->lookup_node(kNidNameIdMap)), m_bucket_count(0) {
    m_bucket_count = m_bag.get_value_4(kTagBucketCount);
    if (m_bucket_count == 0 || m_bucket_count > kMaxBucketCount) throw database_corrupt("invalid bucket count");
}

void name_id_map::save() { m_bag.get_node()->save(); }

// The three fixed GUIDs are matched without reading the stream. Any other GUID is found by a
// linear scan in which the i-th 16 bytes are index i + 3. A trailing partial GUID is ignored, and
// the scan stops at index 0x7FFF.
std::uint16_t name_id_map::guid_to_index(const guid& set) const {
    if (set == ps_none) return 0;
    if (set == ps_mapi) return kGuidIndexMapi;
    if (set == ps_public_strings) return kGuidIndexPublicStrings;
    const std::vector<std::uint8_t> guids = m_bag.get_value_variable(kTagGuidStream);
    for (std::size_t i = 0; i < guids.size() / kGuidSize && i + kFixedGuids <= kMaxGuidIndex; ++i)
        if (std::memcmp(&guids[i * kGuidSize], set.bytes, kGuidSize) == 0)
            return static_cast<std::uint16_t>(i + kFixedGuids);
    throw key_not_found<guid>(set);
}

guid name_id_map::get_guid(std::uint16_t index) const {
    if (index == 0) return ps_none;
    if (index == kGuidIndexMapi) return ps_mapi;
    if (index == kGuidIndexPublicStrings) return ps_public_strings;
    const std::vector<std::uint8_t> guids = m_bag.get_value_variable(kTagGuidStream);
    // Index 3 is byte 0 of the stream and index 4 is byte 16. An index past the last whole GUID
    // throws.
    if (static_cast<std::size_t>(index - kFixedGuids) >= guids.size() / kGuidSize)
        throw std::runtime_error("Guid index out of bound.");
    guid g;
    std::memcpy(g.bytes, &guids[(index - kFixedGuids) * kGuidSize], kGuidSize);
    return g;
}

// A string record is a 4-byte little-endian byte length followed by that many UTF-16LE bytes. The
// first check tests the offset before subtracting, so size - offset cannot wrap. The second check
// keeps the length within the bytes after the prefix.
std::wstring name_id_map::read_string(std::uint32_t offset) const {
    const std::vector<std::uint8_t> strings = m_bag.get_value_variable(kTagStringStream);
    if (offset > strings.size() || strings.size() - offset < 4) throw std::out_of_range("offset + 4 > size()");
    const std::uint32_t length = load_le32(&strings[offset]);
    if (length > strings.size() - offset - 4) throw std::out_of_range("length + offset > size()");
    return UTF16LEBytesToWide(reinterpret_cast<const char*>(&strings[offset + 4]), length);
}

// An entry is a 32-bit value followed by a 16-bit kind: the low bit marks a string name and the
// upper bits are the GUID index. The value is a string-stream offset for a string name and the
// number itself otherwise. The entry's position is its property index, so the stored index in the
// top 16 bits is not read here.
named_prop name_id_map::read_entry(std::uint32_t index) const {
    const std::vector<std::uint8_t> entries = m_bag.get_value_variable(kTagEntryStream);
    if (index >= entries.size() / kRecordSize) throw std::runtime_error("NameId index out of bounds.");
    const std::uint8_t* record = &entries[index * kRecordSize];
    const std::uint32_t value = load_le32(record);
    const std::uint16_t kind = load_le16(record + 4);
    const guid set = get_guid(static_cast<std::uint16_t>(kind >> 1));
    if (kind & 1) return named_prop::string(set, read_string(value));
    return named_prop::numeric(set, value);
}

// Example: numeric id 0x8501 in the set with GUID index 3 gives kind 6 and hash input 0x8501 ^ 6 =
// 0x8507, so its bucket is 0x8507 % m_bucket_count.
prop_id name_id_map::lookup(const named_prop& name) const {
    std::uint16_t index;
    try {
        index = guid_to_index(name.set);
    } catch (const key_not_found<guid>&) {
        throw key_not_found<named_prop>(name);
    }
    // Names in the MAPI set are only numeric and below 0x8000, and they map to themselves with no
    // bucket look-up.
    if (index == kGuidIndexMapi) {
        if (name.is_string || name.id >= kFirstNamedId) throw key_not_found<named_prop>(name);
        return static_cast<prop_id>(name.id);
    }
    const std::uint32_t base = name.is_string ? name_hash(name.name) : name.id;
    const std::uint32_t kind = (static_cast<std::uint32_t>(index) << 1) | (name.is_string ? 1 : 0);
    const prop_tag tag = bucket_tag(bucket_of(base ^ kind));
    if (!m_bag.prop_exists(tag)) throw key_not_found<named_prop>(name);
    const std::vector<std::uint8_t> bucket = m_bag.get_value_variable(tag);
    if (bucket.size() % kRecordSize != 0) throw database_corrupt("bucket length not a multiple of 8");
    // Each bucket record repeats the base and the entry's second word: the low 16 bits hold the
    // kind and the high 16 bits hold the property index.
    for (std::size_t at = 0; at < bucket.size(); at += kRecordSize) {
        const std::uint32_t word = load_le32(&bucket[at + 4]);
        if (load_le32(&bucket[at]) != base || (word & 0xFFFF) != kind) continue;
        const std::uint32_t property_index = word >> 16;
        if (property_index > kMaxPropertyIndex) throw database_corrupt("property index out of range");
        // A string hash can collide, so the stored name is compared as well. A numeric match needs
        // only the base and the kind.
        if (name.is_string && read_entry(property_index).name != name.name) continue;
        return static_cast<prop_id>(kFirstNamedId + property_index);
    }
    throw key_not_found<named_prop>(name);
}

prop_id name_id_map::lookup_by_id(const guid& set, std::uint32_t id) const {
    return lookup(named_prop::numeric(set, id));
}

prop_id name_id_map::lookup_by_name(const guid& set, const std::wstring& name) const {
    return lookup(named_prop::string(set, name));
}

// Everything is read and checked before the first write, so a damaged map
// is refused unchanged. The streams are written back whole, in the order
// GUID, string, entry, bucket.
void name_id_map::add(const named_prop& name) {
    // lookup runs first so that a name already held is refused. Only its key_not_found is
    // swallowed, so a corrupt map still throws out of add.
    try {
        const prop_id existing = lookup(name);
        throw duplicate_key<prop_id>(existing);
    } catch (const key_not_found<named_prop>&) {}
    std::vector<std::uint8_t> entries = m_bag.get_value_variable(kTagEntryStream);
    if (entries.size() % kRecordSize != 0) throw database_corrupt("entry stream length not a multiple of 8");
    // Entries are only appended, so the new entry's position is the next property index: 10
    // existing records give index 10 and property id 0x800A.
    const std::size_t index = entries.size() / kRecordSize;
    if (index > kMaxPropertyIndex) throw std::length_error("named property ids used up");
    std::uint32_t word = static_cast<std::uint32_t>(index) << 16;
    const std::uint32_t base = name.is_string ? name_hash(name.name) : name.id;

    std::vector<std::uint8_t> guids;
    bool new_guid = false;
    std::uint32_t guid_index;
    try {
        guid_index = guid_to_index(name.set);
    } catch (const key_not_found<guid>&) {
        guids = m_bag.get_value_variable(kTagGuidStream);
        if (guids.size() % kGuidSize != 0) throw database_corrupt("GUID stream length not a multiple of 16");
        // A new GUID goes to the end of the stream, so with 2 GUIDs stored it becomes index 5.
        guid_index = static_cast<std::uint32_t>(guids.size() / kGuidSize + kFixedGuids);
        if (guid_index > kMaxGuidIndex) throw std::length_error("GUID indexes used up");
        guids.insert(guids.end(), name.set.bytes, name.set.bytes + kGuidSize);
        new_guid = true;
    }
    word |= guid_index << 1;

    std::vector<std::uint8_t> strings;
    std::uint32_t value = name.id;
    // For a string name the entry's value is the offset where its record starts. The stream may be
    // absent while the map holds no string names. The size check keeps that offset within 32 bits.
    if (name.is_string) {
        if (m_bag.prop_exists(kTagStringStream)) strings = m_bag.get_value_variable(kTagStringStream);
        if (strings.size() > 0xFFFFFFFFu - 4) throw std::length_error("string stream > 4 GB");
        value = static_cast<std::uint32_t>(strings.size());
        const std::vector<std::uint8_t> text = utf16(name.name);
        append_le32(strings, static_cast<std::uint32_t>(text.size()));
        strings.insert(strings.end(), text.begin(), text.end());
        word |= 1;
    }
    append_le32(entries, value);
    append_le32(entries, word);

    // The bucket is computed from the same kind ^ base that lookup uses, because the low 16 bits
    // of word are the kind.
    const prop_tag bucket = bucket_tag(bucket_of((word & 0xFFFF) ^ base));
    std::vector<std::uint8_t> records;
    if (m_bag.prop_exists(bucket)) records = m_bag.get_value_variable(bucket);
    if (records.size() % kRecordSize != 0) throw database_corrupt("bucket length not a multiple of 8");
    append_le32(records, base);
    append_le32(records, word);

    // Only the streams that changed are written, and save then persists the node.
    if (new_guid) m_bag.write_prop_array(kTagGuidStream, guids);
    if (name.is_string) m_bag.write_prop_array(kTagStringStream, strings);
    m_bag.write_prop_array(kTagEntryStream, entries);
    m_bag.write_prop_array(bucket, records);
    save();
}

// With create unset, a missing name throws key_not_found from the final lookup. With it set, a
// miss is added and the second lookup returns the id that add has just assigned.
prop_id name_id_map::lookup_or_add(const named_prop& name, bool create) {
    if (create) {
        try {
            return lookup(name);
        } catch (const key_not_found<named_prop>&) {
            add(name);
        }
    }
    return lookup(name);
}

prop_id name_id_map::lookup_or_add(const guid& set, std::uint32_t id, bool create) {
    return lookup_or_add(named_prop::numeric(set, id), create);
}

prop_id GetOrAddNamedPropertyId(name_id_map& map, const guid& set, const std::wstring& name, bool create) {
    return map.lookup_or_add(named_prop::string(set, name), create);
}

}  // namespace pstcore
