#pragma once
// The file's map from named properties (a property-set GUID with a number or
// a name) to the property ids from 0x8000 up: node 0x61, a property context
// holding the GUID, entry and string streams and the hash buckets. Reading
// follows the file layout; adding a name is this builder's own.
#include <cstdint>
#include <string>
#include <vector>

#include "pst/PSTDatabase.h"
#include "pst/PSTPropertyBag.h"

namespace pstcore {

// 16 bytes as the file stores a GUID (first three fields little-endian).
struct guid {
    std::uint8_t bytes[16];

    bool operator==(const guid& other) const;
    bool operator!=(const guid& other) const { return !(*this == other); }
    bool operator<(const guid& other) const;
};

// {data1-data2-data3-data4} as written in the usual text form.
guid make_guid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3, const std::uint8_t (&data4)[8]);

extern const guid ps_none;
extern const guid ps_mapi;
extern const guid ps_public_strings;
extern const guid ps_internet_headers;
extern const guid psetid_common;
extern const guid psetid_address;
extern const guid psetid_appointment;

struct named_prop {
    guid set;
    bool is_string;
    std::uint32_t id;   // the number, for a numeric name
    std::wstring name;  // the name, for a string name

    static named_prop numeric(const guid& set, std::uint32_t id) { return named_prop{set, false, id, L""}; }
    static named_prop string(const guid& set, const std::wstring& name) { return named_prop{set, true, 0, name}; }
};

// The hash of a string name: CRC-32 (reflected, polynomial 0xEDB88320) of its
// UTF-16LE bytes, starting from 0 and without final inversion.
std::uint32_t name_hash(const std::wstring& name);

class name_id_map {
public:
    // Opens node 0x61 of the back end (an empty node gets a new property
    // context). A bucket count of 0 is refused: every look-up divides by it.
    explicit name_id_map(const database& db);

    // Property id of a named property; key_not_found<named_prop> when the
    // map does not hold it.
    prop_id lookup(const named_prop& name) const;
    prop_id lookup_by_id(const guid& set, std::uint32_t id) const;
    prop_id lookup_by_name(const guid& set, const std::wstring& name) const;
    // Records a named property the map does not hold (duplicate_key with the
    // existing id otherwise) and saves node 0x61.
    void add(const named_prop& name);
    // The id, adding the name first when it is missing and `create` is set.
    prop_id lookup_or_add(const guid& set, std::uint32_t id, bool create);
    prop_id lookup_or_add(const named_prop& name, bool create);

    std::uint16_t guid_to_index(const guid& set) const;
    guid get_guid(std::uint16_t index) const;
    named_prop read_entry(std::uint32_t index) const;
    std::wstring read_string(std::uint32_t offset) const;

    std::uint32_t get_bucket_count() const { return m_bucket_count; }
    property_bag& get_bag() { return m_bag; }
    const node& get_node() const { return m_bag.get_node(); }
    void save();

private:
    std::uint32_t bucket_of(std::uint32_t hash_value) const { return hash_value % m_bucket_count; }

    property_bag m_bag;
    std::uint32_t m_bucket_count;
};

// The same for a string name.
prop_id GetOrAddNamedPropertyId(name_id_map& map, const guid& set, const std::wstring& name, bool create);

}  // namespace pstcore
