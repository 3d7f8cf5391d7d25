/*
 * Stores small items in the pages of one node's data, addressed by heap ids that hold the page
 * number (shifted by 16, or 19 in the 4 KB format) and index + 1 from bit 5. A page holds a header
 * starting with the page map offset, then the items back to back, then the page map: allocation
 * and free counts and num_allocs + 1 ascending end offsets. Reads go through locate and
 * read_page_map, which check the map against the page first. Allocating, resizing and freeing
 * rebuild and rewrite a whole page image and record its 4-bit fill level, which
 * find_page_with_room scans.
 */
#include "pst/PSTHeap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "pst/PSTExceptions.h"

namespace pstcore {

namespace {

// Every 128 pages from page 8 a page carries the fill levels of itself and
// the 127 after it.
constexpr std::size_t kFirstBitmapPage = 8;
// Bitmap pages are 8, 136, 264 and so on; a bitmap page's own level is its first nibble.
constexpr std::size_t kPagesPerBitmap = 128;
constexpr std::size_t kBitmapPageHeaderSize = sizeof(disk::bitmap_page_header);
constexpr std::size_t kHeapHeaderSize = sizeof(disk::heap_header);
constexpr std::size_t kPageHeaderSize = 2;
// A heap id holds index + 1 in 11 bits, so a page holds at most 2047 items.
constexpr std::size_t kMaxItemsPerPage = 0x7FF;

// Free space at or above each level's bound; a page of level L takes an
// item needing n bytes when n is below bound L.
constexpr std::size_t kFillLevelBounds[16] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768,
                                              512,  256,  128,  64,   32,   16,   8,    0};

// Page 0 is never a bitmap page, because the heap header holds the levels of pages 0 to 7.
bool is_bitmap_page(std::size_t page) {
    return page >= kFirstBitmapPage && (page - kFirstBitmapPage) % kPagesPerBitmap == 0;
}

std::size_t round_up_even(std::size_t n) { return n + (n & 1); }

// Two levels share a byte, even index in the low nibble: index 5 is the high nibble of byte 2.
std::uint8_t get_nibble(const std::uint8_t* levels, std::size_t index) {
    const std::uint8_t byte = levels[index / 2];
    return index % 2 == 0 ? (byte & 0x0F) : (byte >> 4);
}

void set_nibble(std::uint8_t* levels, std::size_t index, std::uint8_t level) {
    std::uint8_t& byte = levels[index / 2];
    if (index % 2 == 0)
        byte = static_cast<std::uint8_t>((byte & 0xF0) | (level & 0x0F));
    else
        byte = static_cast<std::uint8_t>((byte & 0x0F) | (level << 4));
}

// Lays out num_allocs, num_frees and every end offset as 16-bit little-endian values from `at`;
// the image must already reach that far.
void put_page_map(std::vector<std::uint8_t>& image, std::size_t at, std::uint16_t allocs, std::uint16_t frees,
                  const std::vector<std::uint16_t>& offsets) {
    store_le16(&image[at], allocs);
    store_le16(&image[at + 2], frees);
    for (std::size_t i = 0; i < offsets.size(); ++i) store_le16(&image[at + 4 + 2 * i], offsets[i]);
}

}  // namespace

// With shift 16, id 0x20020 is page 2.
std::size_t heap_id_page(heap_id id, std::uint16_t format) { return id >> (format == kFormatUnicode4K ? 19 : 16); }

// Removes the +1 that make_heap_id adds and keeps 11 bits: id 0x20020 gives (0x1001 - 1) & 0x7FF =
// 0.
std::size_t heap_id_index(heap_id id) { return ((id >> 5) - 1) & 0x7FF; }

// m_room_from starts all zero, so each level's first search scans from page 0; m_levels_read
// counts the levels find_page_with_room inspects.
heap_impl::heap_impl(const node& n)
    : m_node(n), m_format(n->get_db()->get_format_version()), m_room_from{}, m_levels_read(0) {}

// A node with no data block yet gets a fresh heap; an existing one must carry both the heap
// signature and the given client signature.
heap heap_impl::create_or_open(const node& n, std::uint8_t client_signature) {
    heap h(new heap_impl(n));
    if (n->get_data_id() == 0)
        h->create_heap(client_signature);
    else
        h->check_signatures(true, client_signature);
    return h;
}

heap heap_impl::open(const node& n, std::uint8_t client_signature) {
    heap h(new heap_impl(n));
    h->check_signatures(true, client_signature);
    return h;
}

heap heap_impl::open(const node& n) {
    heap h(new heap_impl(n));
    h->check_signatures(false, 0);
    return h;
}

void heap_impl::check_signatures(bool check_client, std::uint8_t client_signature) const {
    const disk::heap_header header = read_header();
    if (header.signature != kHeapSignature)
        throw sig_mismatch("invalid heap_sig", 0, m_node->get_id(), header.signature, kHeapSignature);
    if (check_client && header.client_signature != client_signature)
        throw sig_mismatch("invalid client_sig", 0, m_node->get_id(), header.client_signature, client_signature);
}

// The page map offset at byte 0 and the value at byte 16 are both the header size; every other
// byte, the map's counts included, stays zero, so page 0 starts with no items.
void heap_impl::create_heap(std::uint8_t client_signature) {
    std::vector<std::uint8_t> bytes(18, 0);
    store_le16(&bytes[0], kHeapHeaderSize);
    bytes[2] = kHeapSignature;
    bytes[3] = client_signature;
    store_le16(&bytes[16], kHeapHeaderSize);
    m_node->resize(bytes.size());
    m_node->write_raw(bytes.data(), bytes.size(), 0);
}

disk::heap_header heap_impl::read_header() const { return m_node->get_data_block()->read<disk::heap_header>(0); }

void heap_impl::set_root_id(heap_id id) {
    disk::heap_header header = read_header();
    header.user_root = id;
    m_node->write<disk::heap_header>(header, 0, 0);
}

std::size_t heap_impl::page_of(heap_id id) const { return heap_id_page(id, m_format); }

// index + 1 keeps every valid id non-zero, even page 0 index 0, since id 0 means no item.
heap_id heap_impl::make_heap_id(std::size_t page, std::size_t index) const {
    const unsigned shift = m_format == kFormatUnicode4K ? 19 : 16;
    return static_cast<heap_id>((page << shift) | ((index + 1) << 5));
}

std::uint16_t heap_impl::page_map_offset(std::size_t page) const { return m_node->read<std::uint16_t>(page, 0); }

std::vector<std::uint8_t> heap_impl::read_page_bytes(std::size_t page, std::size_t from, std::size_t to) const {
    std::vector<std::uint8_t> bytes(to - from);
    if (!bytes.empty() && m_node->read_page(bytes.data(), bytes.size(), page, from) != bytes.size())
        throw std::length_error("size + offset > page size");
    return bytes;
}

// Checks run in an order that keeps each read inside the page: map offset, the 4 count bytes, then
// (num_allocs + 1) * 2 offset bytes, e.g. 8 bytes for 3 items. After that the offsets must ascend,
// end at or before the map and start past the page header.
heap_impl::page_map heap_impl::read_page_map(std::size_t page) const {
    const std::size_t map_offset = page_map_offset(page);
    const std::size_t page_length = m_node->get_data_block()->get_page(page)->get_total_size();
    if (map_offset > page_length) throw std::length_error("page_map_offset > node size");
    if (page_length - map_offset < 4) throw std::length_error("page map > node size");
    const std::vector<std::uint8_t> counts = read_page_bytes(page, map_offset, map_offset + 4);
    page_map map;
    map.num_allocs = load_le16(&counts[0]);
    map.num_frees = load_le16(&counts[2]);
    const std::size_t offsets_size = (static_cast<std::size_t>(map.num_allocs) + 1) * 2;
    if (page_length - map_offset - 4 < offsets_size) throw std::length_error("page map > node size");
    const std::vector<std::uint8_t> raw = read_page_bytes(page, map_offset + 4, map_offset + 4 + offsets_size);
    map.offsets.resize(map.num_allocs + 1);
    for (std::size_t i = 0; i < map.offsets.size(); ++i) map.offsets[i] = load_le16(&raw[2 * i]);
    // The items lie in order between the page header and the page map.
    for (std::size_t i = 0; i < map.num_allocs; ++i)
        if (map.offsets[i] > map.offsets[i + 1]) throw database_corrupt("heap item offsets out of order");
    if (map.offsets[map.num_allocs] > map_offset) throw std::length_error("items end > page_map_offset");
    if (map.offsets[0] < page_header_size(page)) throw database_corrupt("heap items overlap the page header");
    return map;
}

// An item's size is the gap to the next end offset: offsets 12, 20, 26 give item 1 a start of 20
// and a size of 6.
heap_impl::item_place heap_impl::locate(heap_id id) const {
    if (!is_heap_id(id)) throw std::invalid_argument("invalid heap id");
    const std::size_t page = page_of(id);
    const std::size_t index = heap_id_index(id);
    const std::size_t map_offset = page_map_offset(page);
    if (map_offset > m_node->get_data_block()->get_page(page)->get_total_size())
        throw std::length_error("page_map_offset > node size");
    const page_map map = read_page_map(page);
    if (index >= map.num_allocs) throw std::length_error("index > num_allocs");
    return item_place{page, index, map.offsets[index],
                      static_cast<std::size_t>(map.offsets[index + 1]) - map.offsets[index]};
}

std::size_t heap_impl::size(heap_id id) const {
    if (id == 0) return 0;
    return locate(id).size;
}

// Reads exactly buffer.size() bytes from offset; the third check cannot underflow because offset
// <= item_size is checked before it.
std::size_t heap_impl::read(std::vector<std::uint8_t>& buffer, heap_id id, std::size_t offset) const {
    const std::size_t item_size = size(id);
    if (buffer.size() > item_size) throw std::length_error("buffer.size() > size()");
    if (offset > item_size) throw std::length_error("offset > size()");
    if (buffer.size() > item_size - offset) throw std::length_error("size + offset > size()");
    if (item_size == 0 || buffer.empty()) return 0;
    const item_place place = locate(id);
    if (m_node->read_page(buffer.data(), buffer.size(), place.page, place.start + offset) != buffer.size())
        throw std::length_error("size + offset > page size");
    return buffer.size();
}

std::vector<std::uint8_t> heap_impl::read(heap_id id) const {
    std::vector<std::uint8_t> bytes(size(id));
    read(bytes, id, 0);
    return bytes;
}

// Same bounds as read; it overwrites bytes in place and never changes the item's size.
void heap_impl::write(const std::vector<std::uint8_t>& buffer, heap_id id, std::size_t offset) {
    const std::size_t item_size = size(id);
    if (buffer.size() > item_size) throw std::length_error("buffer.size() > size()");
    if (offset > item_size) throw std::length_error("offset > size()");
    if (buffer.size() > item_size - offset) throw std::length_error("size + offset > size()");
    if (item_size == 0 || buffer.empty()) return;
    const item_place place = locate(id);
    m_node->write_page(buffer.data(), buffer.size(), place.page, place.start + offset);
}

// The lowest offset the first item may take: page 0 has the heap header, bitmap pages their bitmap
// header, others 2 bytes.
std::size_t heap_impl::page_header_size(std::size_t page) const {
    if (page == 0) return kHeapHeaderSize;
    return is_bitmap_page(page) ? kBitmapPageHeaderSize : kPageHeaderSize;
}

// The level rises while free space is under its bound: 1000 free bytes pass 3584 down to 1024,
// stop at 768 and give level 7; under 8 free bytes is level 15.
std::uint8_t heap_impl::page_fill_level(std::size_t page, std::size_t used) const {
    const std::size_t capacity = m_node->get_page_size(page);
    const std::size_t free = used >= capacity ? 0 : capacity - used;
    std::uint8_t level = 0;
    while (level < 15 && free < kFillLevelBounds[level]) ++level;
    return level;
}

// Room by the stored fill level, confirmed against the page itself: a
// damaged level must not lead to a page image larger than its block, and a
// page whose item slots are used up takes nothing more.
bool heap_impl::has_room(std::size_t page, std::uint8_t level, std::size_t bytes) const {
    // A level-L page with L > 0 is known to have at least bound L free, so only requests below
    // that bound go on; level 0 always goes on to the real check.
    if (level == 15 || (level != 0 && bytes >= kFillLevelBounds[level])) return false;
    const page_map map = read_page_map(page);
    if (map.num_allocs >= kMaxItemsPerPage) return false;
    // `bytes` includes the 2-byte end offset the item adds. The page must hold the items rounded
    // to even, the current map and that offset.
    const std::size_t item_size = bytes - 2;
    const std::size_t length = round_up_even(map.offsets[map.num_allocs] + item_size) + map.byte_size() + 2;
    return length <= m_node->get_page_size(page);
}

// Pages in order from the first one whose level may take the item: the
// levels of pages 0 to 7 from the heap header, the others from their bitmap
// page.
std::size_t heap_impl::find_page_with_room(std::size_t bytes) {
    const std::size_t count = get_page_count();
    // The highest level that takes `bytes` (level 0 takes anything).
    std::size_t taking = 0;
    while (taking + 1 < kRoomLevels && bytes < kFillLevelBounds[taking + 1]) ++taking;
    // Pages before m_room_from[taking] were seen at a level too high for this request. For
    // example, bytes 300 makes taking 8, since level 8 promises 512 free but level 9 only 256.
    std::size_t& from = m_room_from[taking];
    const std::size_t start = std::min(from, count);
    bool first_seen = false;
    // The heap header is read only when the scan starts among pages 0 to 7.
    const disk::heap_header header = start < kFirstBitmapPage ? read_header() : disk::heap_header{};
    disk::bitmap_page_header levels{};
    std::size_t levels_page = 0;
    for (std::size_t page = start; page < count; ++page) {
        std::uint8_t level = 0;
        if (page < kFirstBitmapPage) {
            level = get_nibble(header.fill_levels, page);
        } else {
            // The bitmap page covering `page`: page 140 gives 136 and nibble 4. It is re-read only
            // when the scan crosses into another bitmap's range.
            const std::size_t bitmap = (page - kFirstBitmapPage) / kPagesPerBitmap * kPagesPerBitmap + kFirstBitmapPage;
            if (levels_page != bitmap) {
                levels = m_node->read<disk::bitmap_page_header>(bitmap, 0);
                levels_page = bitmap;
            }
            level = get_nibble(levels.fill_levels, page - bitmap);
        }
        ++m_levels_read;
        if (level > taking) continue;
        // The first page at a fitting level becomes this level's new start, even if has_room then
        // turns it down.
        if (!first_seen) {
            from = page;
            first_seen = true;
        }
        if (has_room(page, level, bytes)) return page;
    }

    // Nothing fits, so a page is appended at index count. If no page had a fitting level, this
    // level's later searches start there.
    const std::size_t page = count;
    if (!first_seen) from = page;
    // Keeps page << shift below 2^32: at most 65536 pages with shift 16, or 8192 with shift 19.
    if (page >= (std::size_t(1) << (m_format == kFormatUnicode4K ? 13 : 16)))
        throw std::length_error("page count > heap id range");
    const std::size_t page_size = m_node->get_page_size(0);
    std::vector<std::uint8_t> image;
    // The new page gets its header, zero counts and one end offset equal to the header size, with
    // the map right after the header. A bitmap page gets the larger bitmap header with all levels
    // zero.
    if (is_bitmap_page(page)) {
        image.assign(kBitmapPageHeaderSize + 6, 0);
        store_le16(&image[0], kBitmapPageHeaderSize);
        store_le16(&image[kBitmapPageHeaderSize + 4], kBitmapPageHeaderSize);
    } else {
        image.assign(kPageHeaderSize + 6, 0);
        store_le16(&image[0], kPageHeaderSize);
        store_le16(&image[kPageHeaderSize + 4], kPageHeaderSize);
    }
    // Every earlier page is counted at page 0's size.
    m_node->resize(page_size * page + image.size());
    m_node->write_page(image.data(), image.size(), page, 0);
    return page;
}

// A page at level L can take items for every level from L up, so each of those starts moves back
// to this page if it is earlier.
void heap_impl::note_fill_level(std::size_t page, std::uint8_t level) {
    for (std::size_t taking = level; taking < kRoomLevels; ++taking)
        m_room_from[taking] = std::min(m_room_from[taking], page);
}

// Page 0 and bitmap pages keep their own level in their first nibble, inside the header this image
// overwrites. So the level goes into the header copied into the image, where a separate write
// would be lost. Other pages get only the map offset here and their level written elsewhere.
void heap_impl::update_page_header(std::vector<std::uint8_t>& image, std::size_t page, std::size_t length,
                                   std::uint16_t map_offset) {
    if (page == 0) {
        disk::heap_header header = read_header();
        const std::uint8_t level = page_fill_level(0, length);
        set_nibble(header.fill_levels, 0, level);
        note_fill_level(0, level);
        header.page_map_offset = map_offset;
        std::memcpy(image.data(), &header, sizeof header);
    } else if (is_bitmap_page(page)) {
        disk::bitmap_page_header header = m_node->read<disk::bitmap_page_header>(page, 0);
        const std::uint8_t level = page_fill_level(page, length);
        set_nibble(header.fill_levels, 0, level);
        note_fill_level(page, level);
        header.page_map_offset = map_offset;
        std::memcpy(image.data(), &header, sizeof header);
    } else {
        store_le16(image.data(), map_offset);
        update_fill_level(page, length);
    }
}

// Pages 0 to 7 keep their levels in the heap header, others in their bitmap page at index page -
// bitmap; the header is written back at once.
void heap_impl::update_fill_level(std::size_t page, std::size_t used) {
    const std::uint8_t level = page_fill_level(page, used);
    note_fill_level(page, level);
    if (page < kFirstBitmapPage) {
        disk::heap_header header = read_header();
        set_nibble(header.fill_levels, page, level);
        m_node->write<disk::heap_header>(header, 0, 0);
        return;
    }
    const std::size_t bitmap = (page - kFirstBitmapPage) / kPagesPerBitmap * kPagesPerBitmap + kFirstBitmapPage;
    disk::bitmap_page_header header = m_node->read<disk::bitmap_page_header>(bitmap, 0);
    set_nibble(header.fill_levels, page - bitmap, level);
    m_node->write<disk::bitmap_page_header>(header, bitmap, 0);
}

// A page image replaces the start of its page; the last page's data is cut
// or grown to the image, so the node ends where the heap does.
void heap_impl::write_page_image(std::size_t page, const std::vector<std::uint8_t>& image) {
    // Only the last page's data is resized, so an image shorter than an inner page leaves that
    // page's later bytes as they were.
    if (image.size() > m_node->get_page_size(page)) throw std::length_error("page image > page size");
    if (page + 1 == get_page_count()) m_node->resize(page * m_node->get_page_size(0) + image.size());
    m_node->write_page(image.data(), image.size(), page, 0);
}

// Asks for size + 2 bytes, counting the new end offset. The item is appended as zero bytes and the
// map moves past it: offsets 12, 20 and size 5 give offsets 12, 20, 25, the map at 26 and index 1.
heap_id heap_impl::allocate_heap_item(std::size_t size) {
    if (size > kMaxHeapItemSize) throw std::invalid_argument("size exceeding max heap allocation size");
    const std::size_t page = find_page_with_room(size + 2);
    page_map map = read_page_map(page);
    const std::size_t first = map.offsets[0];
    const std::size_t end = map.offsets[map.num_allocs];
    const std::vector<std::uint8_t> items = read_page_bytes(page, first, end);

    const std::size_t index = map.num_allocs;
    map.num_allocs = static_cast<std::uint16_t>(map.num_allocs + 1);
    map.offsets.push_back(static_cast<std::uint16_t>(end + size));
    const std::size_t map_offset = round_up_even(end + size);
    std::vector<std::uint8_t> image(map_offset + map.byte_size(), 0);
    // The header and the copied items cannot overlap, because read_page_map made sure offsets[0]
    // lies past the header.
    update_page_header(image, page, image.size(), static_cast<std::uint16_t>(map_offset));
    std::copy(items.begin(), items.end(), image.begin() + first);
    put_page_map(image, map_offset, map.num_allocs, map.num_frees, map.offsets);
    write_page_image(page, image);
    return make_heap_id(page, index);
}

// Same size keeps the id, and size 0 frees the item and returns 0. An empty or freed item, or
// growth moved off the page, yields a new id, so callers must keep the returned id.
heap_id heap_impl::re_allocate_heap_item(heap_id id, std::size_t size) {
    if (size > kMaxHeapItemSize) throw std::invalid_argument("size exceeding max heap allocation size");
    const std::size_t old_size = this->size(id);
    if (size == old_size) return id;
    if (size == 0) {
        free_heap_item(id);
        return 0;
    }
    if (old_size == 0) return allocate_heap_item(size);

    const item_place place = locate(id);
    page_map map = read_page_map(place.page);
    const std::size_t end = map.offsets[map.num_allocs];
    // Growth stays in place only when the page's current level promises room for it. A level-0
    // page always tries in place, and write_page_image throws if the result exceeds the page.
    if (size > old_size) {
        const std::size_t used = round_up_even(end) + map.byte_size();
        const std::uint8_t level = page_fill_level(place.page, used);
        const std::size_t growth = size - old_size;
        if (level == 15 || (level != 0 && growth >= kFillLevelBounds[level])) {
            free_heap_item(id);
            return allocate_heap_item(size);
        }
    }
    const std::size_t map_offset_now = page_map_offset(place.page);
    if (place.start > map_offset_now || place.start + old_size > map_offset_now)
        throw std::invalid_argument("invalid heap id");

    const std::size_t first = map.offsets[0];
    const std::vector<std::uint8_t> items = read_page_bytes(place.page, first, end);
    // Later items shift by the size change. For example, with items from 12 to 30 and an item at
    // 20 growing from 6 to 10 bytes, bytes 12..26 stay and 26..30 move to 30..34. The 4 new bytes
    // are zero.
    const std::size_t new_end = end - old_size + size;
    for (std::size_t i = place.index + 1; i < map.offsets.size(); ++i)
        map.offsets[i] = static_cast<std::uint16_t>(map.offsets[i] - old_size + size);
    const std::size_t map_offset = round_up_even(new_end);
    std::vector<std::uint8_t> image(map_offset + map.byte_size(), 0);
    update_page_header(image, place.page, image.size(), static_cast<std::uint16_t>(map_offset));
    const std::size_t kept = place.start - first + std::min(old_size, size);
    std::copy(items.begin(), items.begin() + kept, image.begin() + first);
    const std::size_t after = place.start + old_size - first;
    std::copy(items.begin() + after, items.end(), image.begin() + place.start + size);
    put_page_map(image, map_offset, map.num_allocs, map.num_frees, map.offsets);
    write_page_image(place.page, image);
    return id;
}

// Freeing keeps the slot: later end offsets drop by its size, so its size becomes 0, num_allocs
// stays and other ids on the page keep their index. num_frees counts it, and an item already of
// size 0 does nothing.
void heap_impl::free_heap_item(heap_id id) {
    const std::size_t item_size = size(id);
    if (item_size == 0) return;
    const item_place place = locate(id);
    const std::size_t map_offset_now = page_map_offset(place.page);
    if (place.start > map_offset_now || place.start + item_size > map_offset_now)
        throw std::invalid_argument("invalid heap id");
    page_map map = read_page_map(place.page);
    const std::size_t first = map.offsets[0];
    const std::size_t end = map.offsets[map.num_allocs];
    const std::vector<std::uint8_t> items = read_page_bytes(place.page, first, end);
    for (std::size_t i = place.index + 1; i < map.offsets.size(); ++i)
        map.offsets[i] = static_cast<std::uint16_t>(map.offsets[i] - item_size);
    map.num_frees = static_cast<std::uint16_t>(map.num_frees + 1);
    const std::size_t map_offset = round_up_even(end - item_size);
    std::vector<std::uint8_t> image(map_offset + map.byte_size(), 0);
    update_page_header(image, place.page, image.size(), static_cast<std::uint16_t>(map_offset));
    std::copy(items.begin(), items.begin() + (place.start - first), image.begin() + first);
    std::copy(items.begin() + (place.start + item_size - first), items.end(), image.begin() + place.start);
    put_page_map(image, map_offset, map.num_allocs, map.num_frees, map.offsets);
    // The data keeps its length: only the page image is rewritten.
    if (image.size() > m_node->get_page_size(place.page)) throw std::length_error("page image > page size");
    m_node->write_page(image.data(), image.size(), place.page, 0);
}

// m_is_heap picks, on every call, between this heap item and the subnode the other constructor
// takes.
hnid_stream_device::hnid_stream_device(const heap& h, heap_id id)
    : m_is_heap(true), m_heap(h), m_id(id), m_position(0) {}

hnid_stream_device::hnid_stream_device(const node& subnode)
    : m_is_heap(false), m_id(0), m_node(subnode), m_position(0) {}

std::size_t hnid_stream_device::size() const { return m_is_heap ? m_heap->size(m_id) : m_node->size(); }

// Returns -1, the end of stream for boost iostreams, on a non-positive count, id 0, a position at
// the end, or a subnode read yielding nothing. Otherwise it reads at most count bytes from the
// current position.
std::streamsize hnid_stream_device::read(char* buffer, std::streamsize count) {
    if (count <= 0) return -1;
    if (m_is_heap) {
        const std::size_t total = m_heap->size(m_id);
        if (m_id == 0 || m_position >= total) return -1;
        std::vector<std::uint8_t> bytes(std::min(static_cast<std::size_t>(count), total - m_position));
        m_heap->read(bytes, m_id, m_position);
        std::memcpy(buffer, bytes.data(), bytes.size());
        m_position += bytes.size();
        return static_cast<std::streamsize>(bytes.size());
    }
    const std::size_t got =
        m_node->read_raw(reinterpret_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(count), m_position);
    if (got == 0) return -1;
    m_position += got;
    return static_cast<std::streamsize>(got);
}

// Clamps the target to [0, size]: with size 100 and position 40, cur - 50 gives 0 and cur + 70
// gives 100.
std::streampos hnid_stream_device::seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir way) {
    const std::int64_t total = static_cast<std::int64_t>(size());
    std::int64_t base = 0;
    if (way == std::ios_base::cur) base = static_cast<std::int64_t>(m_position);
    if (way == std::ios_base::end) base = total;
    if (offset <= -base)
        m_position = 0;
    else if (offset >= total - base)
        m_position = static_cast<std::size_t>(total);
    else
        m_position = static_cast<std::size_t>(base + offset);
    return static_cast<std::streampos>(m_position);
}

}  // namespace pstcore
