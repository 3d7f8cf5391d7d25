/*
 * Reads and writes a node's property context: a heap holding a tree keyed by property id, whose
 * records carry a type and a 32-bit field. That field is the value itself, a heap item id or a
 * subnode id. Readers resolve a tag through lookup and then follow the field according to
 * is_heap_id. Writers go through store_value, which picks a heap item or a subnode by size and
 * reuses any storage the tag already has. Each insert may return a new root, and m_root takes it
 * over.
 */
#include "pst/PSTPropertyBag.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/StringUtilities.h"
#include "core/TextEncodingInfo.h"
#include "pst/PSTExceptions.h"
#include "pst/PSTText.h"

namespace pstcore {

// Only these five types keep their value in the record's field; for every other type the field
// names storage, even when the value is tiny.
bool is_inline_type(std::uint16_t type) {
    return type == kPropTypeShort || type == kPropTypeLong || type == kPropTypeFloat || type == kPropTypeError ||
           type == kPropTypeBoolean;
}

property_bag::property_bag(const node& n) : m_heap(heap_impl::create_or_open(n, kHeapClientPropertyContext)) {
    // A root id of 0 means the heap has no tree yet, so an empty tree is made and its id stored
    // before it is opened.
    if (m_heap->get_root_id() == 0) m_heap->set_root_id(create_bth(m_heap));
    m_root = pc_bth::open_root(m_heap, m_heap->get_root_id());
}

std::uint64_t property_bag::get_database_value() const { return get_node()->get_db()->get_database_value(); }

std::vector<prop_tag> property_bag::get_prop_list() const {
    std::vector<prop_tag> tags;
    // Each tag is rebuilt from the record's id and its stored type, so a property is listed under
    // the type it was written with.
    for_each_entry(*m_root,
                   [&](prop_id id, const disk::prop_entry& entry) { tags.push_back(make_tag(id, entry.type)); });
    return tags;
}

std::uint16_t property_bag::get_prop_type(prop_tag tag) const { return lookup(tag).type; }

bool property_bag::prop_exists(prop_tag tag) const {
    // Absence is known only from lookup throwing key_not_found; any other exception passes
    // through.
    try {
        lookup(tag);
        return true;
    } catch (const key_not_found<prop_id>&) {
        return false;
    }
}

std::size_t property_bag::size(prop_tag tag) const {
    const heapnode_id id = lookup(tag).id;
    // A field that is not a heap id names a subnode of this node, and that subnode's data size is
    // the value's size.
    if (!is_heap_id(id)) return get_node()->lookup(id)->size();
    return m_heap->size(id);
}

hnid_stream_device property_bag::open_prop_stream(prop_tag tag) {
    const heapnode_id id = lookup(tag).id;
    if (!is_heap_id(id)) return hnid_stream_device(get_node()->lookup(id));
    return hnid_stream_device(m_heap, id);
}

// The stored 32-bit field cut to its low byte; get_value_2 keeps its low two bytes.
std::uint8_t property_bag::get_value_1(prop_tag tag) const { return static_cast<std::uint8_t>(lookup(tag).id); }

std::uint16_t property_bag::get_value_2(prop_tag tag) const { return static_cast<std::uint16_t>(lookup(tag).id); }

std::uint32_t property_bag::get_value_4(prop_tag tag) const { return lookup(tag).id; }

std::uint64_t property_bag::get_value_8(prop_tag tag) const {
    const std::vector<std::uint8_t> value = get_value_variable(tag);
    // An 8-byte value is read whole as a variable value and its first 8 bytes are taken
    // little-endian; shorter data throws, and a longer tail is ignored.
    if (value.size() < 8) throw std::length_error("value size < 8");
    return load_le64(value.data());
}

std::vector<std::uint8_t> property_bag::get_value_variable(prop_tag tag) const {
    const heapnode_id id = lookup(tag).id;
    if (!is_heap_id(id)) return get_node()->lookup(id)->read_all();
    return m_heap->read(id);
}

void property_bag::write_inline_prop(prop_tag tag, std::uint32_t value) {
    // The value becomes the record's field itself, stored with the tag's type unchecked.
    insert(tag_id(tag), disk::prop_entry{tag_type(tag), value});
}

namespace {

[[noreturn]] void throw_unconvertible(prop_tag tag) {
    char text[80];
    std::snprintf(text, sizeof text, "property 0x%08X: the text cannot be converted to UTF-16", tag);
    throw std::runtime_error(text);
}

// Hands the filler's pieces to store, each checked to lie inside the value.
void fill_checked(std::size_t size, const property_bag::value_filler& fill, const property_bag::piece_writer& store) {
    fill([&](const std::uint8_t* bytes, std::size_t count, std::size_t offset) {
        // Written so no sum can overflow: with size 10, offset 8 and count 4, the test 4 > 10 - 8
        // throws before store is called.
        if (offset > size || count > size - offset) throw std::logic_error("value piece past the value's size");
        store(bytes, count, offset);
    });
}

// A subnode's data made `size` bytes long and filled piece by piece.
void fill_subnode(const node& sub, std::size_t size, const property_bag::value_filler& fill) {
    sub->resize(size);
    fill_checked(size, fill, [&](const std::uint8_t* bytes, std::size_t count, std::size_t offset) {
        sub->write_raw(bytes, count, offset);
    });
}

}  // namespace

void property_bag::write_value(prop_tag tag, std::size_t size, const value_filler& fill) {
    store_value(tag, size, fill, [&](const node& sub) { fill_subnode(sub, size, fill); });
}

void property_bag::write_prop(prop_tag tag, data_builder& value) {
    const std::size_t size = value.size();
    store_value(
        tag, size,
        [&](const piece_writer& put) {
            // An empty value hands over no piece, and store_value then allocates an empty heap
            // item.
            if (size == 0) return;
            std::vector<std::uint8_t> bytes(size);
            value.read(bytes.data(), size, 0);
            put(bytes.data(), size, 0);
        },
        [&](const node& sub) { sub->take_data(value); });
}

void property_bag::store_value(prop_tag tag, std::size_t size, const value_filler& fill,
                               const std::function<void(const node&)>& into_subnode) {
    const node& n = get_node();
    heap_id old_item = 0;
    // An existing record decides what is reused: its subnode, its heap item, or nothing when the
    // value is inline.
    if (prop_exists(tag)) {
        const disk::prop_entry existing = lookup(tag);
        // A value in a subnode stays there whatever its new size, and keeps
        // its stored type.
        if (!is_inline_type(existing.type) && !is_heap_id(existing.id)) {
            node sub = n->lookup(existing.id);
            into_subnode(sub);
            n->save_subnode(sub);
            insert(tag_id(tag), existing);
            return;
        }
        // An inline value names no storage that could be reused.
        if (!is_inline_type(existing.type)) old_item = existing.id;
    }
    disk::prop_entry entry{tag_type(tag), 0};
    // The limit is inclusive for the heap: 3579 bytes still fit a heap item, while 3580 bytes get
    // a subnode with a newly allocated id.
    if (size > kMaxHeapValueSize) {
        entry.id = n->get_db()->alloc_nid(kNidTypeLtp);
        node sub = n->create_subnode(entry.id);
        into_subnode(sub);
        n->save_subnode(sub);
        // The value has moved out of the heap; its item is free again.
        if (old_item != 0) m_heap->free_heap_item(old_item);
    } else {
        std::vector<std::uint8_t> bytes(size);
        fill_checked(size, fill, [&](const std::uint8_t* piece, std::size_t count, std::size_t offset) {
            std::copy(piece, piece + count, bytes.begin() + offset);
        });
        // An old heap item is resized; a new one is allocated only on a first write or when the
        // old value was inline.
        entry.id = old_item != 0 ? m_heap->re_allocate_heap_item(old_item, bytes.size())
                                 : m_heap->allocate_heap_item(bytes.size());
        if (!bytes.empty()) m_heap->write(bytes, entry.id, 0);
    }
    // The new record carries the tag's type, replacing any type stored before.
    insert(tag_id(tag), entry);
}

void property_bag::write_prop(prop_tag tag, const std::vector<std::uint8_t>& bytes) {
    write_value(tag, bytes.size(), [&bytes](const piece_writer& put) {
        if (!bytes.empty()) put(bytes.data(), bytes.size(), 0);
    });
}

void property_bag::write_prop_string(prop_tag tag, const std::wstring& text) {
    // Empty text returns before touching the tree, so an earlier value of the tag stays.
    if (text.empty()) return;
    // A tag already stored as 8-bit text keeps that type: the text is encoded to 8 bits whatever
    // type the caller's tag names.
    if (prop_exists(tag) && get_prop_type(tag) == kPropTypeString8) {
        write_prop(make_tag(tag_id(tag), kPropTypeString8), encode_8bit(text));
        return;
    }
    const std::vector<char> utf16 = WideToUTF16LEBytes(text);
    // Non-empty text that converts to no bytes counts as unconvertible.
    if (utf16.empty()) throw_unconvertible(tag);
    write_prop(tag, std::vector<std::uint8_t>(utf16.begin(), utf16.end()));
}

// Converted twice, piece by piece: once to learn the value's size, once into
// its storage. Text of any size then takes its own bytes and its stored
// UTF-16 form, with no whole copy in between.
void property_bag::write_prop_utf8(prop_tag tag, const std::string& text) {
    if (text.empty()) return;
    if (prop_exists(tag) && get_prop_type(tag) == kPropTypeString8) {
        write_prop_string(tag, UTF8ToWide(text));
        return;
    }
    const TextEncodingInfoPtr utf8 = KorvaneStringUtilities::GetUTF8EncodingInfo();
    std::size_t units = 0;
    // The first pass only counts UTF-16 units; for example, "héllo" is 6 UTF-8 bytes and 5 units,
    // so the value is 10 bytes.
    if (!MultiBytesToUTF16LEPieces(text.data(), text.size(), utf8,
                                   [&units](const char16_t*, std::size_t count) { units += count; }))
        throw_unconvertible(tag);
    bool converted = false;
    // The second pass must yield the same units, since fill_checked throws on any piece beyond
    // units * 2 bytes.
    write_value(tag, units * 2, [&](const piece_writer& put) {
        std::size_t offset = 0;
        converted =
            MultiBytesToUTF16LEPieces(text.data(), text.size(), utf8, [&](const char16_t* piece, std::size_t count) {
                put(reinterpret_cast<const std::uint8_t*>(piece), count * 2, offset);
                offset += count * 2;
            });
    });
    if (!converted) throw_unconvertible(tag);
}

// Count, then the offset of each string from the start of the value, then
// the strings back to back.
std::vector<std::uint8_t> property_bag::encode_strings(prop_tag tag, const std::vector<std::wstring>& texts,
                                                       std::uint16_t eight_bit_type, prop_tag& written_tag) const {
    // The 8-bit form is used only when the tag already holds the given 8-bit type; written_tag
    // reports the tag the value belongs under.
    const bool eight_bit = prop_exists(tag) && get_prop_type(tag) == eight_bit_type;
    written_tag = eight_bit ? make_tag(tag_id(tag), eight_bit_type) : tag;
    std::vector<std::vector<std::uint8_t>> encoded;
    for (const std::wstring& text : texts) {
        if (eight_bit) {
            encoded.push_back(encode_8bit(text));
        } else {
            const std::vector<char> utf16 = WideToUTF16LEBytes(text);
            encoded.emplace_back(utf16.begin(), utf16.end());
        }
    }
    std::vector<std::uint8_t> value(4 + 4 * encoded.size());
    store_le32(value.data(), static_cast<std::uint32_t>(encoded.size()));
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // Each offset is the value's length before its string is appended: for UTF-16 "ab" and
        // "c", the header is 12 bytes, the offsets are 12 and 16, and the value is 18 bytes.
        store_le32(&value[4 + 4 * i], static_cast<std::uint32_t>(value.size()));
        value.insert(value.end(), encoded[i].begin(), encoded[i].end());
    }
    return value;
}

void property_bag::write_prop_mv_string(prop_tag tag, const std::vector<std::wstring>& texts) {
    prop_tag written_tag = tag;
    const std::vector<std::uint8_t> value = encode_strings(tag, texts, kPropTypeMvString8, written_tag);
    // A byte vector uses 1-byte elements, so write_prop_array stores the encoded bytes unchanged.
    write_prop_array(written_tag, value);
}

std::size_t property_bag::total_size() const {
    std::size_t total = 0;
    for (prop_tag tag : get_prop_list()) {
        // One long, one boolean and 10 bytes of UTF-16 text total 15; every other type adds
        // nothing.
        switch (tag_type(tag)) {
            case kPropTypeLong: total += 4; break;
            case kPropTypeBoolean: total += 1; break;
            case kPropTypeSystime: total += 8; break;
            case kPropTypeString8:
            case kPropTypeUnicode: total += size(tag); break;
            default: break;
        }
    }
    return total;
}

}  // namespace pstcore
