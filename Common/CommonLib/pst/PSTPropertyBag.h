#pragma once
// The property context of a node: its MAPI properties in a BTree-on-heap
// keyed by property id, each record holding the property's type and its
// value inline, in a heap item or in a subnode. Reading follows the file
// layout; writing fixed, variable and multi-valued values is this builder's
// own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "pst/PSTBTH.h"
#include "pst/PSTHeap.h"
#include "pst/PSTNode.h"

namespace pstcore {

typedef std::uint16_t prop_id;
typedef std::uint32_t prop_tag;

// Property types the builder reads and writes.
constexpr std::uint16_t kPropTypeShort = 0x0002;
constexpr std::uint16_t kPropTypeLong = 0x0003;
constexpr std::uint16_t kPropTypeFloat = 0x0004;
constexpr std::uint16_t kPropTypeError = 0x000A;
constexpr std::uint16_t kPropTypeBoolean = 0x000B;
constexpr std::uint16_t kPropTypeObject = 0x000D;
constexpr std::uint16_t kPropTypeI8 = 0x0014;
constexpr std::uint16_t kPropTypeString8 = 0x001E;
constexpr std::uint16_t kPropTypeUnicode = 0x001F;
constexpr std::uint16_t kPropTypeSystime = 0x0040;
constexpr std::uint16_t kPropTypeBinary = 0x0102;
constexpr std::uint16_t kPropTypeMvShort = 0x1002;
constexpr std::uint16_t kPropTypeMvI8 = 0x1014;
constexpr std::uint16_t kPropTypeMvString8 = 0x101E;
constexpr std::uint16_t kPropTypeMvUnicode = 0x101F;
constexpr std::uint16_t kPropTypeMvSystime = 0x1040;

inline prop_tag make_tag(prop_id id, std::uint16_t type) { return (static_cast<prop_tag>(id) << 16) | type; }
inline prop_id tag_id(prop_tag tag) { return static_cast<prop_id>(tag >> 16); }
inline std::uint16_t tag_type(prop_tag tag) { return static_cast<std::uint16_t>(tag & 0xFFFF); }

// Types whose value sits in the record itself rather than behind an hnid.
bool is_inline_type(std::uint16_t type);

// The largest variable value kept in a heap item; longer ones get a subnode.
constexpr std::size_t kMaxHeapValueSize = 3579;

// What every property reader offers.
class const_property_object {
public:
    virtual ~const_property_object() {}
    virtual std::uint64_t get_database_value() const = 0;
    virtual std::vector<prop_tag> get_prop_list() const = 0;
    virtual std::uint16_t get_prop_type(prop_tag tag) const = 0;
    virtual bool prop_exists(prop_tag tag) const = 0;
    virtual std::size_t size(prop_tag tag) const = 0;
    virtual hnid_stream_device open_prop_stream(prop_tag tag) = 0;
    virtual std::uint8_t get_value_1(prop_tag tag) const = 0;
    virtual std::uint16_t get_value_2(prop_tag tag) const = 0;
    virtual std::uint32_t get_value_4(prop_tag tag) const = 0;
    virtual std::uint64_t get_value_8(prop_tag tag) const = 0;
    virtual std::vector<std::uint8_t> get_value_variable(prop_tag tag) const = 0;
};

class property_bag : public const_property_object {
public:
    // Opens the node's property context, making heap and tree on an empty
    // node. The bag works on the node itself: the caller saves this node (or
    // get_node()) and the saved block ids are the ones the bag wrote.
    explicit property_bag(const node& n);

    std::uint64_t get_database_value() const override;
    std::vector<prop_tag> get_prop_list() const override;
    std::uint16_t get_prop_type(prop_tag tag) const override;
    bool prop_exists(prop_tag tag) const override;
    std::size_t size(prop_tag tag) const override;
    hnid_stream_device open_prop_stream(prop_tag tag) override;
    std::uint8_t get_value_1(prop_tag tag) const override;
    std::uint16_t get_value_2(prop_tag tag) const override;
    std::uint32_t get_value_4(prop_tag tag) const override;
    std::uint64_t get_value_8(prop_tag tag) const override;
    std::vector<std::uint8_t> get_value_variable(prop_tag tag) const override;

    // A value handed over in pieces: a filler hands each piece to the writer
    // (bytes, count, offset in the value), together exactly the value's size.
    typedef std::function<void(const std::uint8_t*, std::size_t, std::size_t)> piece_writer;
    typedef std::function<void(const piece_writer&)> value_filler;
    void write_value(prop_tag tag, std::size_t size, const value_filler& fill);

    void write_prop(prop_tag tag, const std::vector<std::uint8_t>& bytes);
    // A value gathered in a builder: a small one is copied into a heap item,
    // a large one's subnode takes the builder's blocks as they are.
    void write_prop(prop_tag tag, data_builder& value);
    // Elements of 1, 2 or 8 bytes, little-endian, back to back.
    template <typename T>
    void write_prop_array(prop_tag tag, const std::vector<T>& elements);
    // Empty text writes nothing; text that cannot be converted raises a
    // runtime error naming the tag.
    void write_prop_string(prop_tag tag, const std::wstring& text);
    // The same for text given as UTF-8, converted straight into the value's
    // storage.
    void write_prop_utf8(prop_tag tag, const std::string& text);
    void write_prop_mv_string(prop_tag tag, const std::vector<std::wstring>& texts);
    // A fixed value kept in the record (PT_SHORT, PT_LONG, PT_BOOLEAN).
    void write_inline_prop(prop_tag tag, std::uint32_t value);

    // Sizes of the long, boolean, time and string values (what the message
    // layer counts).
    std::size_t total_size() const;

    const node& get_node() const { return m_heap->get_node(); }
    const heap& get_heap() const { return m_heap; }
    // The tree's root, replaced after every insert that grows the tree.
    const pc_bth::ptr& get_bth() const { return m_root; }
    void set_bth(const pc_bth::ptr& root) { m_root = root; }

private:
    const disk::prop_entry& lookup(prop_tag tag) const { return m_root->lookup(tag_id(tag)); }
    void insert(prop_id id, const disk::prop_entry& entry) { m_root = m_root->insert(id, entry); }
    std::vector<std::uint8_t> encode_strings(prop_tag tag, const std::vector<std::wstring>& texts,
                                             std::uint16_t eight_bit_type, prop_tag& written_tag) const;
    // Where a value of `size` bytes goes (a heap item, a new subnode, or the
    // subnode it has already): `fill` gives a heap item its bytes,
    // `into_subnode` a subnode its data.
    void store_value(prop_tag tag, std::size_t size, const value_filler& fill,
                     const std::function<void(const node&)>& into_subnode);

    heap m_heap;
    pc_bth::ptr m_root;
};

template <typename T>
void property_bag::write_prop_array(prop_tag tag, const std::vector<T>& elements) {
    static_assert(std::is_integral<T>::value && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 8),
                  "elements of 1, 2 or 8 bytes");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(elements.size() * sizeof(T));
    for (T element : elements) {
        const std::uint64_t value = static_cast<std::uint64_t>(element);
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    write_prop(tag, bytes);
}

}  // namespace pstcore
