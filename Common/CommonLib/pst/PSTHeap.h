#pragma once
// The heap-on-node: small variable-size items packed into the pages of one
// node's data, addressed by 32-bit heap ids. Every header, page map and item
// offset comes from node bytes, so each is checked against the page it lies
// in before it is used.
#include <cstddef>
#include <cstdint>
#include <ios>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>
#include <boost/shared_ptr.hpp>

#include "pst/PSTNode.h"

namespace pstcore {

typedef std::uint32_t heap_id;
// A heap id (low 5 bits 0) or a subnode's node id.
typedef std::uint32_t heapnode_id;

inline bool is_heap_id(heapnode_id id) { return (id & 0x1F) == 0; }

constexpr std::uint8_t kHeapSignature = 0xEC;
constexpr std::uint8_t kHeapClientPropertyContext = 0xBC;
constexpr std::uint8_t kHeapClientTableContext = 0x7C;
// The largest heap item.
constexpr std::size_t kMaxHeapItemSize = 3580;

namespace disk {

// HNHDR: the first 12 bytes of page 0.
struct heap_header {
    std::uint16_t page_map_offset;
    std::uint8_t signature;
    std::uint8_t client_signature;
    std::uint32_t user_root;
    std::uint8_t fill_levels[4];
};
static_assert(sizeof(heap_header) == 12, "HNHDR is 12 bytes");

// HNBITMAPHDR: the first 66 bytes of pages 8, 136, 264, ...
struct bitmap_page_header {
    std::uint16_t page_map_offset;
    std::uint8_t fill_levels[64];
};
static_assert(sizeof(bitmap_page_header) == 66, "HNBITMAPHDR is 66 bytes");

}  // namespace disk

class heap_impl;
typedef boost::shared_ptr<heap_impl> heap;

class heap_impl : public boost::enable_shared_from_this<heap_impl> {
public:
    // The property context's heap: works on the caller's node itself (so the
    // node the caller saves is the one the heap wrote) and makes a new heap
    // when the node has no data yet.
    static heap create_or_open(const node& n, std::uint8_t client_signature);
    // An existing heap of that client; creates nothing.
    static heap open(const node& n, std::uint8_t client_signature);
    // An existing heap of any client.
    static heap open(const node& n);

    const node& get_node() const { return m_node; }
    disk::heap_header read_header() const;
    std::uint8_t get_client_signature() const { return read_header().client_signature; }
    heap_id get_root_id() const { return read_header().user_root; }
    void set_root_id(heap_id id);

    std::size_t size(heap_id id) const;
    // Reads buffer.size() bytes of the item from `offset`.
    std::size_t read(std::vector<std::uint8_t>& buffer, heap_id id, std::size_t offset) const;
    std::vector<std::uint8_t> read(heap_id id) const;
    void write(const std::vector<std::uint8_t>& buffer, heap_id id, std::size_t offset);

    heap_id allocate_heap_item(std::size_t size);
    // Same id when the size does not change or the item can change in place;
    // a grown item that moves keeps none of its bytes (callers write it
    // whole); 0 for size 0 (the item is freed).
    heap_id re_allocate_heap_item(heap_id id, std::size_t size);
    void free_heap_item(heap_id id);

    std::size_t get_page_count() const { return m_node->get_page_count(); }
    // How many page fill levels the search for room has read so far: what
    // finding room costs, counted for checks of a heap that grows.
    std::size_t levels_read() const { return m_levels_read; }

private:
    // Fill levels 0 to 14 can take an item; 15 takes none.
    static constexpr std::size_t kRoomLevels = 15;

    struct page_map {
        std::uint16_t num_allocs;
        std::uint16_t num_frees;
        std::vector<std::uint16_t> offsets;  // num_allocs + 1 of them
        std::size_t byte_size() const { return 4 + offsets.size() * 2; }
    };
    struct item_place {
        std::size_t page;
        std::size_t index;
        std::size_t start;
        std::size_t size;
    };

    explicit heap_impl(const node& n);
    void check_signatures(bool check_client, std::uint8_t client_signature) const;
    void create_heap(std::uint8_t client_signature);

    std::size_t page_of(heap_id id) const;
    heap_id make_heap_id(std::size_t page, std::size_t index) const;
    item_place locate(heap_id id) const;
    std::uint16_t page_map_offset(std::size_t page) const;
    page_map read_page_map(std::size_t page) const;
    std::vector<std::uint8_t> read_page_bytes(std::size_t page, std::size_t from, std::size_t to) const;
    bool has_room(std::size_t page, std::uint8_t level, std::size_t bytes) const;
    std::size_t find_page_with_room(std::size_t bytes);
    std::size_t page_header_size(std::size_t page) const;
    void update_page_header(std::vector<std::uint8_t>& image, std::size_t page, std::size_t length,
                            std::uint16_t map_offset);
    std::uint8_t page_fill_level(std::size_t page, std::size_t used) const;
    void update_fill_level(std::size_t page, std::size_t used);
    // A page this heap has given `level`: requests that level takes may
    // find room there again.
    void note_fill_level(std::size_t page, std::uint8_t level);
    void write_page_image(std::size_t page, const std::vector<std::uint8_t>& image);

    node m_node;
    std::uint16_t m_format;
    // For each fill level L, the first page whose level may be L or lower:
    // every page before it was seen above L by this heap, and this heap has
    // lowered none of them since. The search for room starts there instead
    // of at page 0, so a heap that grows page by page (a table's values)
    // reads each full page's level once, not at every new item. Only a hint:
    // the levels are still read from the node, and where it points the
    // search finds what a search from page 0 would.
    std::size_t m_room_from[kRoomLevels];
    std::size_t m_levels_read;
};

// A read-only stream over a value kept in a heap item or in a subnode, for
// boost::iostreams::stream.
class hnid_stream_device {
public:
    typedef char char_type;
    struct category : boost::iostreams::input_seekable, boost::iostreams::device_tag {};

    // Over a heap item (id 0: an empty stream).
    hnid_stream_device(const heap& h, heap_id id);
    // Over a subnode's data.
    explicit hnid_stream_device(const node& subnode);

    // -1 at the end.
    std::streamsize read(char* buffer, std::streamsize count);
    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir way);

    std::size_t size() const;

private:
    bool m_is_heap;
    heap m_heap;
    heap_id m_id;
    node m_node;
    std::size_t m_position;
};

// The heap page a heap id lies in, for a format value.
std::size_t heap_id_page(heap_id id, std::uint16_t format);
// The item's index within its page.
std::size_t heap_id_index(heap_id id);

}  // namespace pstcore
