#pragma once
// The table context of a node: rows of typed cells described by a table
// information record (TCINFO) in the node's heap, a row index (row id to row
// position) in a BTree-on-heap, and the row matrix in a heap item or, from
// 3580 bytes on, in a subnode cut into blocks of whole rows. Every change is
// written through at once; save() commits the nodes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "pst/PSTBTH.h"
#include "pst/PSTHeap.h"
#include "pst/PSTNode.h"
#include "pst/PSTPropertyBag.h"

namespace pstcore {

constexpr std::uint8_t kTableSignature = 0x7C;
constexpr prop_tag kTagLtpRowId = 0x67F20003;
constexpr prop_tag kTagLtpRowVer = 0x67F30003;
// A row matrix of this many bytes or more lives in a subnode.
constexpr std::size_t kMinSubnodeRowMatrixSize = 3580;

namespace disk {

// TCOLDESC.
struct column_description {
    prop_tag tag;
    std::uint16_t offset;  // ibData
    std::uint8_t size;     // cbData
    std::uint8_t bit;      // iBit
};

}  // namespace disk

// The four row-layout group ends of TCINFO.
enum table_group { kGroup4b = 0, kGroup2b = 1, kGroup1b = 2, kGroupBitmap = 3 };

// The cell width of a column of this property type; "invalid type" for a
// type no column can hold.
std::size_t cell_width_for_type(std::uint16_t type);

class table_impl : public boost::enable_shared_from_this<table_impl> {
public:
    virtual ~table_impl() {}
    virtual std::uint64_t lookup_row(std::uint32_t row_id) const = 0;
    virtual node& get_node() = 0;
    virtual const node& get_node() const = 0;
    virtual std::uint64_t get_cell_value(std::uint64_t row, prop_tag tag) const = 0;
    virtual std::vector<std::uint8_t> read_cell(std::uint64_t row, prop_tag tag) const = 0;
    virtual hnid_stream_device open_cell_stream(std::uint64_t row, prop_tag tag) = 0;
    virtual std::vector<prop_tag> get_prop_list() const = 0;
    virtual std::uint16_t get_prop_type(prop_tag tag) const = 0;
    virtual std::uint32_t get_row_id(std::uint64_t row) const = 0;
    virtual std::uint64_t size() const = 0;
    virtual bool prop_exists(std::uint64_t row, prop_tag tag) const = 0;
    virtual std::size_t row_prop_size(std::uint64_t row, prop_tag tag) const = 0;
    virtual void save() = 0;
    virtual std::uint64_t add_row(std::uint32_t row_id) = 0;
    virtual void add_column(prop_tag tag) = 0;
    virtual void delete_row(std::uint64_t row) = 0;
    virtual void clear_cell(std::uint64_t row, prop_tag tag) = 0;
    virtual void set_cell_value(std::uint64_t row, prop_tag tag, std::uint64_t value) = 0;
    // Variable-size values; text comes as UTF-16LE whatever the column type.
    virtual void write_cell(std::uint64_t row, prop_tag tag, const std::vector<std::uint8_t>& bytes) = 0;
    virtual bool column_exists(prop_tag tag) const = 0;
};

typedef boost::shared_ptr<table_impl> table_ptr;

// The node's table, or null when its table information is empty.
table_ptr open_table(const node& n);

// A new, empty table context (no columns, no rows) on a node without data.
void create_table_context(const node& n);

// What a message or folder keeps: a table opened from a node.
class table {
public:
    // Runtime error "unable to construct table for node" for a node without
    // table information.
    explicit table(const node& n);
    table_impl* operator->() const { return m_table.get(); }
    table_impl& operator*() const { return *m_table; }
    const table_ptr& get() const { return m_table; }

private:
    table_ptr m_table;
};

// The file formats, as the table variants are told apart.
struct ost2013_type {};

template <typename Format>
struct table_format;
// The 16-bit file.
template <>
struct table_format<std::uint32_t> {
    static constexpr std::size_t block_payload = 8180;
};
// The Unicode file.
template <>
struct table_format<unsigned long long> {
    static constexpr std::size_t block_payload = 8176;
};
// The Unicode file with 4 KB pages.
template <>
struct table_format<ost2013_type> {
    static constexpr std::size_t block_payload = 65512;
};

template <typename RowIndexValue, typename Format>
class basic_table : public table_impl {
public:
    typedef bth_node<std::uint32_t, RowIndexValue> row_index_tree;
    static constexpr std::size_t block_payload = table_format<Format>::block_payload;

    explicit basic_table(const node& n);

    std::uint64_t lookup_row(std::uint32_t row_id) const override;
    node& get_node() override { return m_node; }
    const node& get_node() const override { return m_node; }
    std::uint64_t get_cell_value(std::uint64_t row, prop_tag tag) const override;
    std::vector<std::uint8_t> read_cell(std::uint64_t row, prop_tag tag) const override;
    hnid_stream_device open_cell_stream(std::uint64_t row, prop_tag tag) override;
    std::vector<prop_tag> get_prop_list() const override;
    std::uint16_t get_prop_type(prop_tag tag) const override;
    std::uint32_t get_row_id(std::uint64_t row) const override;
    std::uint64_t size() const override;
    bool prop_exists(std::uint64_t row, prop_tag tag) const override;
    std::size_t row_prop_size(std::uint64_t row, prop_tag tag) const override;
    void save() override;
    std::uint64_t add_row(std::uint32_t row_id) override;
    void add_column(prop_tag tag) override;
    void delete_row(std::uint64_t row) override;
    void clear_cell(std::uint64_t row, prop_tag tag) override;
    void set_cell_value(std::uint64_t row, prop_tag tag, std::uint64_t value) override;
    void write_cell(std::uint64_t row, prop_tag tag, const std::vector<std::uint8_t>& bytes) override;
    bool column_exists(prop_tag tag) const override;

private:
    struct table_info;

    table_info read_table_info() const;
    void write_table_info(const table_info& info);
    std::size_t row_size() const { return m_group_ends[kGroupBitmap]; }
    std::size_t rows_per_page() const;
    const disk::column_description& column(prop_tag tag) const;
    const disk::column_description* find_column(prop_tag tag) const;
    void check_row(std::uint64_t row) const;
    std::uint64_t read_raw_row(std::uint64_t row, std::size_t offset, std::size_t width) const;
    void write_raw_row(std::uint64_t row, std::uint64_t value, std::size_t offset, std::size_t width);
    std::vector<std::uint8_t> get_exists_bitmap(std::uint64_t row) const;
    void set_exists_bitmap(std::uint64_t row, const std::vector<std::uint8_t>& bitmap);
    void set_exists_bit(std::uint64_t row, std::uint8_t bit, bool exists);
    heapnode_id cell_hnid(std::uint64_t row, prop_tag tag) const;
    std::vector<std::uint8_t> read_all_rows() const;
    void write_heap_row_matrix(table_info& info);
    void write_node_row_matrix(const std::vector<std::uint8_t>& rows, std::size_t new_row_size);
    node new_value_subnode(const std::vector<std::uint8_t>& bytes);

    node m_node;
    heap m_heap;
    typename row_index_tree::ptr m_row_index;
    std::vector<std::uint8_t> m_row_matrix;
    node m_row_matrix_node;
    // By property id; the type half of a tag plays no part in finding one.
    std::map<std::uint32_t, disk::column_description> m_columns;
    std::uint16_t m_group_ends[4];
};

extern template class basic_table<std::uint16_t, std::uint32_t>;
extern template class basic_table<std::uint32_t, unsigned long long>;
extern template class basic_table<std::uint32_t, ost2013_type>;

}  // namespace pstcore
