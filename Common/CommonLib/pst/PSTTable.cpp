/*
 * Reads and edits the table context held in a node's heap. basic_table parses the TCINFO record
 * from the heap's root item once, in its constructor, and caches the column descriptions by
 * property id, the four group ends and the row matrix: either the heap item's bytes in
 * m_row_matrix or the subnode in m_row_matrix_node, never both. A cell read goes through
 * prop_exists, which tests the existence bitmap at the end of the row, then read_raw_row at the
 * column's offset. A variable-size value is an HNID that resolves to a heap item or a subnode.
 * Each change is written through at once to the heap, the row index BTH and TCINFO; save() then
 * commits the row-matrix subnode and the node. open_table picks one of the three instantiations at
 * the end of this file by file format.
 */
#include "pst/PSTTable.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "core/StringUtilities.h"
#include "pst/PSTExceptions.h"
#include "pst/PSTText.h"

namespace pstcore {

namespace {

// TCINFO as parsed below: a type byte, the column count, four 16-bit group ends at 2..9, then
// 32-bit ids for the row index (10), the rows (14) and the index (18). Each column descriptor is a
// 4-byte tag, a 2-byte offset, a size byte and a bit byte.
constexpr std::size_t kTableInfoHeaderSize = 22;
constexpr std::size_t kColumnDescriptionSize = 8;
// cCols is one byte.
constexpr std::size_t kMaxColumns = 255;
// iBit is one byte.
constexpr std::size_t kMaxColumnBits = 256;

// The only widths read_raw_row and write_raw_row handle exactly; any other width would fall into
// their 8-byte case, so callers check with this first.
bool is_cell_width(std::size_t width) { return width == 1 || width == 2 || width == 4 || width == 8; }

}  // namespace

// The bytes a cell of this type takes in a row. For example, 0x0002 gives 2 and 0x0014 gives 8,
// while 0x1003 reaches the default branch and its range test and gives 4. Any other type throws,
// and add_column calls this before it changes anything.
std::size_t cell_width_for_type(std::uint16_t type) {
    switch (type) {
        case 0x000B: return 1;
        case 0x0002: return 2;
        case 0x0003:
        case 0x0004:
        case 0x000A:
        case 0x000D:
        case 0x001E:
        case 0x001F:
        case 0x0048:
        case 0x0102:
        case 0x1014:
        case 0x101E:
        case 0x101F:
        case 0x1040:
        case 0x1048:
        case 0x1102: return 4;
        case 0x0005:
        case 0x0006:
        case 0x0007:
        case 0x0014:
        case 0x0040: return 8;
        default:
            if (type >= 0x1002 && type <= 0x1007) return 4;
            throw std::invalid_argument("invalid type");
    }
}

// An in-memory copy of TCINFO; id is the heap item it came from, so write_table_info can put it
// back in the same place.
template <typename R, typename F>
struct basic_table<R, F>::table_info {
    heap_id id;
    std::uint8_t type;
    std::uint16_t group_ends[4];
    heap_id row_index;
    heapnode_id rows;
    heap_id index;
    std::vector<disk::column_description> columns;
};

namespace {

// Reads the heap's root item. Each length is checked before it is indexed, so a short item throws
// database_corrupt rather than reading past the end.
template <typename Info>
Info parse_table_info(const heap& h) {
    Info info;
    info.id = h->get_root_id();
    const std::vector<std::uint8_t> bytes = h->read(info.id);
    if (bytes.size() < kTableInfoHeaderSize) throw database_corrupt("TCINFO shorter than its header");
    info.type = bytes[0];
    const std::size_t count = bytes[1];
    // Divides before comparing, so nothing can overflow. A 30-byte item leaves room for (30-22)/8
    // = 1 descriptor, so a count of 2 is refused.
    if (count > (bytes.size() - kTableInfoHeaderSize) / kColumnDescriptionSize)
        throw database_corrupt("TCINFO shorter than its columns");
    // Stored in enum order: 4-byte group end, 2-byte, 1-byte, then the bitmap end, which is also
    // the row size.
    for (int i = 0; i < 4; ++i) info.group_ends[i] = load_le16(&bytes[2 + 2 * i]);
    info.row_index = load_le32(&bytes[10]);
    info.rows = load_le32(&bytes[14]);
    info.index = load_le32(&bytes[18]);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* at = &bytes[kTableInfoHeaderSize + kColumnDescriptionSize * i];
        info.columns.push_back(disk::column_description{load_le32(at), load_le16(at + 4), at[6], at[7]});
    }
    return info;
}

// The inverse of parse_table_info. The column count is cast to a byte, and add_column keeps it at
// 255 or fewer.
template <typename Info>
std::vector<std::uint8_t> serialize_table_info(const Info& info) {
    std::vector<std::uint8_t> bytes(kTableInfoHeaderSize + kColumnDescriptionSize * info.columns.size());
    bytes[0] = info.type;
    bytes[1] = static_cast<std::uint8_t>(info.columns.size());
    for (int i = 0; i < 4; ++i) store_le16(&bytes[2 + 2 * i], info.group_ends[i]);
    store_le32(&bytes[10], info.row_index);
    store_le32(&bytes[14], info.rows);
    store_le32(&bytes[18], info.index);
    for (std::size_t i = 0; i < info.columns.size(); ++i) {
        std::uint8_t* at = &bytes[kTableInfoHeaderSize + kColumnDescriptionSize * i];
        store_le32(at, info.columns[i].tag);
        store_le16(at + 4, info.columns[i].offset);
        at[6] = info.columns[i].size;
        at[7] = info.columns[i].bit;
    }
    return bytes;
}

}  // namespace

template <typename R, typename F>
basic_table<R, F>::basic_table(const node& n)
    : m_node(n), m_heap(heap_impl::open(n, kHeapClientTableContext)), m_group_ends{0, 0, 0, 0} {
    // Read straight from the heap, not from any cached state; every member below is derived from
    // this one record.
    const table_info info = read_table_info();
    if (info.type != kTableSignature)
        throw sig_mismatch("heap_sig_tc expected", 0, n->get_id(), info.type, kTableSignature);
    // The row index maps a row id to a position; its root is the BTH whose heap id TCINFO names.
    m_row_index = row_index_tree::open_root(m_heap, info.row_index);
    // Keyed by property id (the upper 16 bits of the tag). Two tags that share an id but differ in
    // type land on one entry, and the later one wins.
    for (const disk::column_description& column : info.columns) m_columns[column.tag >> 16] = column;
    std::copy(info.group_ends, info.group_ends + 4, m_group_ends);
    // Cells by size, then the existence bitmap: each group ends at or after
    // the one before.
    if (m_group_ends[kGroup4b] > m_group_ends[kGroup2b] || m_group_ends[kGroup2b] > m_group_ends[kGroup1b] ||
        m_group_ends[kGroup1b] > m_group_ends[kGroupBitmap])
        throw database_corrupt("row layout out of order");
    // A non-heap id names a subnode of this node. A heap id names an item in this heap, and 0
    // leaves both the vector and the node empty, so size() gives 0.
    if (!is_heap_id(info.rows))
        m_row_matrix_node = n->lookup(info.rows);
    else if (info.rows != 0)
        m_row_matrix = m_heap->read(info.rows);
}

template <typename R, typename F>
typename basic_table<R, F>::table_info basic_table<R, F>::read_table_info() const {
    return parse_table_info<table_info>(m_heap);
}

// The record keeps its heap id while its size stays; a re-sized one may
// move, and the heap header then names its new place.
template <typename R, typename F>
void basic_table<R, F>::write_table_info(const table_info& info) {
    const std::vector<std::uint8_t> bytes = serialize_table_info(info);
    heap_id id = info.id;
    // The item is re-allocated only when its length changes, as it does in add_column (8 more
    // bytes per column). A plain rewrite keeps the same id.
    if (m_heap->size(id) != bytes.size()) {
        id = m_heap->re_allocate_heap_item(id, bytes.size());
        if (id != info.id) m_heap->set_root_id(id);
    }
    m_heap->write(bytes, id, 0);
}

// In a subnode, each block holds only whole rows. With 8176 bytes of payload and 20-byte rows that
// is 408 rows. For a heap matrix the whole matrix is one page. A zero row size gives 0, and
// add_row checks for that before it divides.
template <typename R, typename F>
std::size_t basic_table<R, F>::rows_per_page() const {
    if (row_size() == 0) return 0;
    return m_row_matrix_node ? block_payload / row_size() : m_row_matrix.size() / row_size();
}

// In a heap matrix the count is bytes over row size. In a subnode, every page but the last is
// full. For example, 3 pages with 408 rows per page and a last page of 400 bytes at 20 per row
// give 2*408 + 20 = 836.
template <typename R, typename F>
std::uint64_t basic_table<R, F>::size() const {
    const std::size_t rs = row_size();
    if (rs == 0) return 0;
    if (!m_row_matrix_node) return m_row_matrix.size() / rs;
    const std::size_t pages = m_row_matrix_node->get_page_count();
    const std::size_t last = m_row_matrix_node->get_data_block()->get_page(pages - 1)->get_total_size();
    return (pages - 1) * rows_per_page() + last / rs;
}

template <typename R, typename F>
void basic_table<R, F>::check_row(std::uint64_t row) const {
    if (row >= size()) throw std::out_of_range("row >= size()");
}

template <typename R, typename F>
const disk::column_description* basic_table<R, F>::find_column(prop_tag tag) const {
    auto found = m_columns.find(tag >> 16);
    return found == m_columns.end() ? nullptr : &found->second;
}

template <typename R, typename F>
const disk::column_description& basic_table<R, F>::column(prop_tag tag) const {
    const disk::column_description* found = find_column(tag);
    if (!found) throw key_not_found<std::uint32_t>(tag);
    return *found;
}

// The bounds test is written as a subtraction, so offset + width cannot overflow. Heap bytes are
// put together little-endian. Subnode rows are found by page and slot: with 408 rows per page, row
// 500 is on page 1, slot 92.
template <typename R, typename F>
std::uint64_t basic_table<R, F>::read_raw_row(std::uint64_t row, std::size_t offset, std::size_t width) const {
    check_row(row);
    if (offset > row_size() || width > row_size() - offset) throw database_corrupt("cell outside its row");
    if (!m_row_matrix_node) {
        const std::uint8_t* at = &m_row_matrix[row * row_size() + offset];
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
        return value;
    }
    const std::size_t rpp = rows_per_page();
    const std::size_t page = row / rpp;
    const std::size_t at = (row % rpp) * row_size() + offset;
    switch (width) {
        case 1: return m_row_matrix_node->read<std::uint8_t>(page, at);
        case 2: return m_row_matrix_node->read<std::uint16_t>(page, at);
        case 4: return m_row_matrix_node->read<std::uint32_t>(page, at);
        default: return m_row_matrix_node->read<std::uint64_t>(page, at);
    }
}

// In the heap case the whole cached matrix is written back at offset 0 of the item TCINFO names,
// re-reading TCINFO for that id each time. The item already has the matrix's length, because
// write_heap_row_matrix and delete_row size it.
template <typename R, typename F>
void basic_table<R, F>::write_raw_row(std::uint64_t row, std::uint64_t value, std::size_t offset, std::size_t width) {
    check_row(row);
    if (offset > row_size() || width > row_size() - offset) throw database_corrupt("cell outside its row");
    if (!m_row_matrix_node) {
        std::uint8_t* at = &m_row_matrix[row * row_size() + offset];
        for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
        m_heap->write(m_row_matrix, read_table_info().rows, 0);
        return;
    }
    const std::size_t rpp = rows_per_page();
    const std::size_t page = row / rpp;
    const std::size_t at = (row % rpp) * row_size() + offset;
    switch (width) {
        case 1: m_row_matrix_node->write<std::uint8_t>(static_cast<std::uint8_t>(value), page, at); break;
        case 2: m_row_matrix_node->write<std::uint16_t>(static_cast<std::uint16_t>(value), page, at); break;
        case 4: m_row_matrix_node->write<std::uint32_t>(static_cast<std::uint32_t>(value), page, at); break;
        default: m_row_matrix_node->write<std::uint64_t>(value, page, at); break;
    }
}

// The bitmap is every byte from the end of the 1-byte group to the end of the row. A table without
// bitmap bytes returns an empty vector and reads nothing.
template <typename R, typename F>
std::vector<std::uint8_t> basic_table<R, F>::get_exists_bitmap(std::uint64_t row) const {
    check_row(row);
    const std::size_t from = m_group_ends[kGroup1b];
    std::vector<std::uint8_t> bitmap(row_size() - from);
    if (bitmap.empty()) return bitmap;
    if (!m_row_matrix_node) {
        const std::size_t at = row * row_size() + from;
        std::copy(m_row_matrix.begin() + at, m_row_matrix.begin() + at + bitmap.size(), bitmap.begin());
        return bitmap;
    }
    const std::size_t rpp = rows_per_page();
    // A short page read means the row runs past the stored data and throws, rather than returning
    // a partial bitmap.
    if (m_row_matrix_node->read_page(bitmap.data(), bitmap.size(), row / rpp, (row % rpp) * row_size() + from) !=
        bitmap.size())
        throw std::out_of_range("sizeof(T) + offset >= size()");
    return bitmap;
}

template <typename R, typename F>
void basic_table<R, F>::set_exists_bitmap(std::uint64_t row, const std::vector<std::uint8_t>& bitmap) {
    check_row(row);
    const std::size_t from = m_group_ends[kGroup1b];
    // The caller must pass exactly the bitmap's length, as get_exists_bitmap returns it.
    if (bitmap.size() != row_size() - from) throw std::invalid_argument("invalid exists_bitmap");
    if (bitmap.empty()) return;
    if (!m_row_matrix_node) {
        std::copy(bitmap.begin(), bitmap.end(), m_row_matrix.begin() + row * row_size() + from);
        m_heap->write(m_row_matrix, read_table_info().rows, 0);
        return;
    }
    const std::size_t rpp = rows_per_page();
    m_row_matrix_node->write_page(bitmap.data(), bitmap.size(), row / rpp, (row % rpp) * row_size() + from);
}

// A read-modify-write of the whole bitmap. Bits count from the high bit of each byte: bit 10 is
// byte 1, mask 0x80 >> 2 = 0x20.
template <typename R, typename F>
void basic_table<R, F>::set_exists_bit(std::uint64_t row, std::uint8_t bit, bool exists) {
    std::vector<std::uint8_t> bitmap = get_exists_bitmap(row);
    if (bit / 8u >= bitmap.size()) throw database_corrupt("column bit outside the bitmap");
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    if (exists)
        bitmap[bit / 8] |= mask;
    else
        bitmap[bit / 8] &= static_cast<std::uint8_t>(~mask);
    set_exists_bitmap(row, bitmap);
}

// A column the table lacks is simply absent and does not throw. The row must still be in range,
// because get_exists_bitmap checks it.
template <typename R, typename F>
bool basic_table<R, F>::prop_exists(std::uint64_t row, prop_tag tag) const {
    const disk::column_description* found = find_column(tag);
    if (!found) return false;
    const std::vector<std::uint8_t> bitmap = get_exists_bitmap(row);
    if (found->bit / 8u >= bitmap.size()) throw database_corrupt("column bit outside the bitmap");
    return (bitmap[found->bit / 8] & (0x80 >> (found->bit % 8))) != 0;
}

template <typename R, typename F>
std::uint64_t basic_table<R, F>::get_cell_value(std::uint64_t row, prop_tag tag) const {
    // Throws key_not_found both for an unknown column and for a cell whose bit is clear. For
    // variable-size types the value returned is the HNID itself.
    if (!prop_exists(row, tag)) throw key_not_found<std::uint32_t>(tag);
    const disk::column_description& found = column(tag);
    if (!is_cell_width(found.size)) throw database_corrupt("get_cell_value: invalid cell size");
    return read_raw_row(row, found.offset, found.size);
}

template <typename R, typename F>
heapnode_id basic_table<R, F>::cell_hnid(std::uint64_t row, prop_tag tag) const {
    return static_cast<heapnode_id>(get_cell_value(row, tag));
}

// Dispatches on the HNID: a heap id is read from this node's heap, and anything else is a subnode
// read whole.
template <typename R, typename F>
std::vector<std::uint8_t> basic_table<R, F>::read_cell(std::uint64_t row, prop_tag tag) const {
    const heapnode_id id = cell_hnid(row, tag);
    if (!is_heap_id(id)) return m_node->lookup(id)->read_all();
    return m_heap->read(id);
}

// The same dispatch as read_cell, but it returns a stream over the value instead of copying it.
template <typename R, typename F>
hnid_stream_device basic_table<R, F>::open_cell_stream(std::uint64_t row, prop_tag tag) {
    const heapnode_id id = cell_hnid(row, tag);
    if (!is_heap_id(id)) return hnid_stream_device(m_node->lookup(id));
    return hnid_stream_device(m_heap, id);
}

// The value's length, taken from the subnode or heap item without reading the data.
template <typename R, typename F>
std::size_t basic_table<R, F>::row_prop_size(std::uint64_t row, prop_tag tag) const {
    const heapnode_id id = cell_hnid(row, tag);
    if (!is_heap_id(id)) return m_node->lookup(id)->size();
    return m_heap->size(id);
}

// In ascending property-id order, the order of the map, not the order the columns were stored in.
template <typename R, typename F>
std::vector<prop_tag> basic_table<R, F>::get_prop_list() const {
    std::vector<prop_tag> tags;
    for (const auto& entry : m_columns) tags.push_back(entry.second.tag);
    return tags;
}

template <typename R, typename F>
std::uint16_t basic_table<R, F>::get_prop_type(prop_tag tag) const {
    // The type comes from the stored column's tag, so a caller that passes the same id with
    // another type still gets the column's own type.
    return tag_type(column(tag).tag);
}

template <typename R, typename F>
bool basic_table<R, F>::column_exists(prop_tag tag) const {
    return find_column(tag) != nullptr;
}

template <typename R, typename F>
std::uint32_t basic_table<R, F>::get_row_id(std::uint64_t row) const {
    // Reads the 4 bytes at offset 0 without consulting the description of the row id column.
    return static_cast<std::uint32_t>(read_raw_row(row, 0, 4));
}

template <typename R, typename F>
std::uint64_t basic_table<R, F>::lookup_row(std::uint32_t row_id) const {
    // Throws key_not_found for an id the index lacks; add_row relies on that to detect new ids.
    return m_row_index->lookup(row_id);
}

// The value is cut to the cell's width in write_raw_row. Only after it is written is the existence
// bit set, so the cell counts as present.
template <typename R, typename F>
void basic_table<R, F>::set_cell_value(std::uint64_t row, prop_tag tag, std::uint64_t value) {
    check_row(row);
    const disk::column_description* found = find_column(tag);
    if (!found) throw std::invalid_argument("invalid prop_tag");
    if (!is_cell_width(found->size)) throw std::invalid_argument("invalid val");
    const disk::column_description cell = *found;
    write_raw_row(row, value, cell.offset, cell.size);
    set_exists_bit(row, cell.bit, true);
}

template <typename R, typename F>
node basic_table<R, F>::new_value_subnode(const std::vector<std::uint8_t>& bytes) {
    // A fresh subnode id is allocated in the database. The caller still has to save_subnode it
    // under this node.
    node sub = m_node->create_subnode(m_node->get_db()->alloc_nid(kNidTypeLtp));
    sub->resize(bytes.size());
    sub->write_raw(bytes.data(), bytes.size(), 0);
    return sub;
}

template <typename R, typename F>
void basic_table<R, F>::write_cell(std::uint64_t row, prop_tag tag, const std::vector<std::uint8_t>& bytes) {
    // Empty input returns at once and leaves any existing value and its bit unchanged.
    if (bytes.empty()) return;
    check_row(row);
    const disk::column_description& found = column(tag);
    // Only 4-byte cells, which hold an HNID, can take a variable-size value.
    if (found.size != 4) throw std::invalid_argument("invalid prop_tag");
    std::vector<std::uint8_t> value = bytes;
    // Callers always pass UTF-16LE text; for an 8-bit string column it is decoded and re-encoded
    // before storing.
    if (tag_type(found.tag) == kPropTypeString8)
        value = encode_8bit(UTF16LEBytesToWide(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    heapnode_id id;
    // Under 3580 bytes the value goes in a heap item, otherwise in its own subnode. A 4000-byte
    // value therefore becomes a subnode, and the cell holds its id.
    if (value.size() < kMinSubnodeRowMatrixSize) {
        id = m_heap->allocate_heap_item(value.size());
        if (!value.empty()) m_heap->write(value, id, 0);
    } else {
        node sub = new_value_subnode(value);
        m_node->save_subnode(sub);
        id = sub->get_id();
    }
    set_cell_value(row, tag, id);
}

template <typename R, typename F>
void basic_table<R, F>::clear_cell(std::uint64_t row, prop_tag tag) {
    check_row(row);
    // Only the existence bit is cleared; the cell bytes and any heap item or subnode they name are
    // left as they are.
    set_exists_bit(row, column(tag).bit, false);
}

template <typename R, typename F>
void basic_table<R, F>::save() {
    // The row-matrix subnode is saved before the node that holds it.
    if (m_row_matrix_node) m_row_matrix_node->save();
    m_node->save();
}

// The row matrix kept in the heap, written to its item (made, re-sized or
// given up as its length asks); a matrix that has reached the subnode size
// moves to a subnode of its own. A table without rows names no row matrix
// (hnidRows 0): readers refuse a table whose matrix item is there but
// empty.
template <typename R, typename F>
void basic_table<R, F>::write_heap_row_matrix(table_info& info) {
    if (m_row_matrix.empty()) {
        if (info.rows != 0) m_heap->free_heap_item(info.rows);
        info.rows = 0;
        return;
    }
    // At a 20-byte row size, 178 rows (3560 bytes) stay in the heap; the 179th makes 3580 bytes
    // and moves the matrix to a subnode.
    if (m_row_matrix.size() < kMinSubnodeRowMatrixSize) {
        const heap_id id = info.rows == 0 ? m_heap->allocate_heap_item(m_row_matrix.size())
                                          : m_heap->re_allocate_heap_item(info.rows, m_row_matrix.size());
        if (!m_row_matrix.empty()) m_heap->write(m_row_matrix, id, 0);
        info.rows = id;
        return;
    }
    // Once the matrix has moved, the vector is emptied and the node is set, so every later call
    // takes the subnode path. The heap item it used is freed.
    node sub = new_value_subnode(m_row_matrix);
    m_node->save_subnode(sub);
    if (info.rows != 0) m_heap->free_heap_item(info.rows);
    info.rows = sub->get_id();
    m_row_matrix.clear();
    m_row_matrix_node = sub;
}

// Only for a subnode matrix, since it dereferences m_row_matrix_node. It joins the whole rows of
// every page into one vector, skipping the unused tail of each full block.
template <typename R, typename F>
std::vector<std::uint8_t> basic_table<R, F>::read_all_rows() const {
    const std::uint64_t count = size();
    const std::size_t rs = row_size();
    const std::size_t rpp = rows_per_page();
    std::vector<std::uint8_t> rows(count * rs);
    for (std::uint64_t done = 0, page = 0; done < count; ++page) {
        const std::size_t in_page = static_cast<std::size_t>(std::min<std::uint64_t>(rpp, count - done));
        if (m_row_matrix_node->read_page(&rows[done * rs], in_page * rs, page, 0) != in_page * rs)
            throw std::out_of_range("sizeof(T) + offset >= size()");
        done += in_page;
    }
    return rows;
}

// Rows laid out in blocks of whole rows, every block but the last padded to
// the full payload.
template <typename R, typename F>
void basic_table<R, F>::write_node_row_matrix(const std::vector<std::uint8_t>& rows, std::size_t rs) {
    const std::size_t rpp = block_payload / rs;
    const std::size_t count = rows.size() / rs;
    // Full blocks count whole payloads, and the last counts only its rows. With 408 rows per page,
    // 410 rows of 20 bytes give 8176 + 2*20 = 8216 bytes.
    m_row_matrix_node->resize((count / rpp) * block_payload + (count % rpp) * rs);
    for (std::size_t done = 0, page = 0; done < count; ++page) {
        const std::size_t in_page = std::min(rpp, count - done);
        m_row_matrix_node->write_page(&rows[done * rs], in_page * rs, page, 0);
        done += in_page;
    }
}

template <typename R, typename F>
std::uint64_t basic_table<R, F>::add_row(std::uint32_t row_id) {
    // The index reports a missing id by throwing, so absence is what lets the row be added.
    bool exists = true;
    try {
        m_row_index->lookup(row_id);
    } catch (const key_not_found<std::uint32_t>&) {
        exists = false;
    }
    if (exists) throw duplicate_key<std::uint32_t>(row_id);
    // Every row carries its id and version: without those columns nothing is
    // added.
    if (!column_exists(kTagLtpRowId) || !column_exists(kTagLtpRowVer)) throw std::invalid_argument("invalid prop_tag");
    table_info info = read_table_info();
    const std::uint64_t position = size();
    // The row index stores positions as R; with the ANSI instantiation's 16-bit values, position
    // 65536 cannot be stored and is refused.
    if (position > std::numeric_limits<R>::max()) throw std::length_error("row >= row index range");

    // An insert can return a new root, so the BTH header at bytes 4..7 of its heap item is
    // updated, but only when the root id has changed.
    m_row_index = m_row_index->insert(row_id, static_cast<R>(position));
    std::vector<std::uint8_t> header(8);
    m_heap->read(header, info.row_index, 0);
    if (load_le32(&header[4]) != m_row_index->get_id()) {
        store_le32(&header[4], m_row_index->get_id());
        m_heap->write(header, info.row_index, 0);
    }

    const std::size_t rs = row_size();
    if (!m_row_matrix_node) {
        // A zeroed row is appended. write_heap_row_matrix may move the matrix to a subnode, and
        // TCINFO is rewritten with the new rows id.
        m_row_matrix.resize(m_row_matrix.size() + rs, 0);
        write_heap_row_matrix(info);
        write_table_info(info);
    } else {
        const std::size_t rpp = rows_per_page();
        if (rpp == 0) throw database_corrupt("row larger than a block");
        // The row's block and slot. When position starts a new block, block equals the page count,
        // so last is 0 and the node grows to block*payload + rs.
        const std::size_t block = static_cast<std::size_t>(position / rpp);
        const std::size_t slot = static_cast<std::size_t>(position % rpp);
        const std::size_t pages = m_row_matrix_node->get_page_count();
        const std::size_t last =
            block + 1 == pages ? m_row_matrix_node->get_data_block()->get_page(block)->get_total_size() : 0;
        // Otherwise the length is kept at least to the existing last page. With 20-byte rows,
        // position 410 is block 1, slot 2; a 40-byte last page makes the size 8176 + 60.
        m_row_matrix_node->resize(block * block_payload + std::max(last, slot * rs) + rs);
        const std::vector<std::uint8_t> zeros(rs, 0);
        m_row_matrix_node->write_page(zeros.data(), zeros.size(), block, slot * rs);
    }
    // Setting the id and a version of 0 also sets both columns' existence bits in the new row.
    set_cell_value(position, kTagLtpRowId, row_id);
    set_cell_value(position, kTagLtpRowVer, 0);
    return position;
}

template <typename R, typename F>
void basic_table<R, F>::add_column(prop_tag tag) {
    if (column_exists(tag)) throw duplicate_key<std::uint32_t>(tag);
    // An unsupported type throws before any state changes.
    const std::size_t width = cell_width_for_type(tag_type(tag));
    if (m_columns.size() >= kMaxColumns) throw std::length_error("cCols > 255");
    // The lowest existence bit no column uses.
    std::vector<bool> used(kMaxColumnBits, false);
    for (const auto& entry : m_columns) used[entry.second.bit] = true;
    // At most 255 columns use at most 255 of the 256 bits, so a free bit always exists. With bits
    // 0, 1 and 3 in use it picks 2.
    const std::size_t bit = static_cast<std::size_t>(std::find(used.begin(), used.end(), false) - used.begin());

    table_info info = read_table_info();
    const std::size_t old_rs = row_size();
    const std::size_t bitmap_bytes = m_group_ends[kGroupBitmap] - m_group_ends[kGroup1b];
    // The bitmap needs bit/8 + 1 bytes. A 2-byte bitmap with a new bit of 16 needs 3 bytes, so it
    // grows by 1.
    const std::size_t grow = bit / 8 + 1 > bitmap_bytes ? bit / 8 + 1 - bitmap_bytes : 0;
    const std::size_t new_rs = old_rs + width + grow;
    if (new_rs > block_payload) throw std::length_error("row size > block payload");

    // The new cell goes to the end of its size group; the groups after it
    // and the bitmap move up.
    std::uint16_t ends[4];
    std::copy(m_group_ends, m_group_ends + 4, ends);
    // 8-byte cells share the first group with 4-byte ones.
    const int group = width >= 4 ? kGroup4b : (width == 2 ? kGroup2b : kGroup1b);
    const std::size_t offset = ends[group];
    // The new cell takes the old end of its group, and that group's end and every later one move
    // up by its width. With ends {16,18,19,21}, a 2-byte cell goes at 18 and the ends become
    // {16,20,21,23}, before any bitmap growth.
    for (int g = group; g < 4; ++g) ends[g] = static_cast<std::uint16_t>(ends[g] + width);
    ends[kGroupBitmap] = static_cast<std::uint16_t>(ends[kGroupBitmap] + grow);

    // Any column at or past the insertion point moves by the cell width; bitmap bits keep their
    // numbers.
    for (auto& entry : m_columns)
        if (entry.second.offset >= offset)
            entry.second.offset = static_cast<std::uint16_t>(entry.second.offset + width);
    const disk::column_description added{tag, static_cast<std::uint16_t>(offset), static_cast<std::uint8_t>(width),
                                         static_cast<std::uint8_t>(bit)};

    // Every row anew: w zero bytes at the new cell, the bitmap grown at its
    // end, the new column's bit clear.
    const std::vector<std::uint8_t> old_rows = m_row_matrix_node ? read_all_rows() : m_row_matrix;
    // The bytes before the new cell are copied as they are; the rest, bitmap included, shifts by
    // width. Any added bitmap bytes at the end stay zero.
    const std::size_t count = old_rs == 0 ? 0 : old_rows.size() / old_rs;
    std::vector<std::uint8_t> rows(count * new_rs, 0);
    for (std::size_t r = 0; r < count; ++r) {
        const std::uint8_t* from = &old_rows[r * old_rs];
        std::uint8_t* to = &rows[r * new_rs];
        std::copy(from, from + offset, to);
        std::copy(from + offset, from + old_rs, to + offset + width);
        // The new column's bit is cleared in every row, so no existing row reports the new cell.
        to[ends[kGroup1b] + bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
    }
    // Members are updated only after the rows have been rebuilt; the subnode is rewritten with the
    // new row size, which changes rows_per_page.
    m_columns[tag >> 16] = added;
    std::copy(ends, ends + 4, m_group_ends);
    if (m_row_matrix_node) {
        write_node_row_matrix(rows, new_rs);
    } else {
        m_row_matrix = rows;
        write_heap_row_matrix(info);
    }

    info.columns.clear();
    // TCINFO's columns are emitted again in property-id order.
    for (const auto& entry : m_columns) info.columns.push_back(entry.second);
    std::copy(ends, ends + 4, info.group_ends);
    write_table_info(info);
}

template <typename R, typename F>
void basic_table<R, F>::delete_row(std::uint64_t row) {
    check_row(row);
    // The row's index entry is removed first. Each later row then shifts down by one, so its
    // stored position is lowered: deleting row 2 of 5 moves rows 3 and 4 to 2 and 3.
    m_row_index->remove(get_row_id(row));
    const std::uint64_t count = size();
    for (std::uint64_t r = row + 1; r < count; ++r) {
        if (m_row_index->num_values() == 0) break;
        const std::uint32_t id = get_row_id(r);
        const std::uint64_t position = m_row_index->lookup(id);
        if (position > row) m_row_index->modify(id, static_cast<R>(position - 1));
    }
    const std::size_t rs = row_size();
    // In a heap matrix the row's bytes are cut out and the item is re-sized to the new length.
    // TCINFO is rewritten in case the item moved.
    if (!m_row_matrix_node) {
        m_row_matrix.erase(m_row_matrix.begin() + row * rs, m_row_matrix.begin() + (row + 1) * rs);
        table_info info = read_table_info();
        const heap_id id = m_heap->re_allocate_heap_item(info.rows, m_row_matrix.size());
        if (!m_row_matrix.empty()) m_heap->write(m_row_matrix, id, 0);
        info.rows = id;
        write_table_info(info);
        return;
    }
    // In a subnode, all rows are read, one is erased and the rest are rewritten with the same
    // blocking.
    std::vector<std::uint8_t> rows = read_all_rows();
    rows.erase(rows.begin() + row * rs, rows.begin() + (row + 1) * rs);
    if (rows.empty()) {
        // The last row gone: the table names no row matrix any more. The node
        // layer cannot remove a subnode, so the old one stays, unnamed.
        table_info info = read_table_info();
        info.rows = 0;
        write_table_info(info);
        m_row_matrix_node.reset();
        return;
    }
    // The matrix stays in its subnode even if it has fallen under 3580 bytes.
    write_node_row_matrix(rows, rs);
}

// Builds the table variant for the database's format. An empty root item means the node has no
// table and gives a null pointer; a short one is corrupt.
table_ptr open_table(const node& n) {
    if (n->get_id() == kNidGustTable) throw not_implemented("gust table");
    const heap h = heap_impl::open(n);
    const std::vector<std::uint8_t> info = h->read(h->get_root_id());
    if (info.empty()) return table_ptr();
    if (info.size() < kTableInfoHeaderSize) throw database_corrupt("TCINFO shorter than its header");
    // The row-index item named at offset 10 is read before any table is built; its contents are
    // not used here.
    h->read(load_le32(&info[10]));
    const std::uint16_t format = n->get_db()->get_format_version();
    // ANSI files store 16-bit row positions; Unicode files store 32-bit positions, and the 4K-page
    // Unicode file has its own block payload.
    if (is_ansi_format(format)) return boost::make_shared<basic_table<std::uint16_t, std::uint32_t>>(n);
    if (format == kFormatUnicode4K) return boost::make_shared<basic_table<std::uint32_t, ost2013_type>>(n);
    return boost::make_shared<basic_table<std::uint32_t, unsigned long long>>(n);
}

void create_table_context(const node& n) {
    const heap h = heap_impl::create_or_open(n, kHeapClientTableContext);
    const bool ansi = is_ansi_format(n->get_db()->get_format_version());
    const heap_id row_index = h->allocate_heap_item(8);
    h->write(std::vector<std::uint8_t>{kBTHSignature, 4, static_cast<std::uint8_t>(ansi ? 2 : 4), 0, 0, 0, 0, 0},
             row_index, 0);
    // Every other byte is zero: no columns, all group ends 0 (so a row size of 0) and rows 0. Such
    // a table has size 0 until a column is added.
    std::vector<std::uint8_t> info(kTableInfoHeaderSize, 0);
    info[0] = kTableSignature;
    store_le32(&info[10], row_index);
    const heap_id info_id = h->allocate_heap_item(info.size());
    h->write(info, info_id, 0);
    h->set_root_id(info_id);
}

// Wraps open_table and turns its null result, a node whose table information is empty, into an
// exception.
table::table(const node& n) : m_table(open_table(n)) {
    if (!m_table) throw std::runtime_error("unable to construct table for node");
}

// The only instantiations this file provides, matching the extern declarations: ANSI, Unicode and
// Unicode with 4K pages.
template class basic_table<std::uint16_t, std::uint32_t>;
template class basic_table<std::uint32_t, unsigned long long>;
template class basic_table<std::uint32_t, ost2013_type>;

}  // namespace pstcore
