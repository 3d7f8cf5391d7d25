/*
 * Implements the helpers that the PST tests use to write byte layouts by hand and compare results:
 * little-endian appends, UTF-16LE text, hex dumps and bounded slices. It also provides the
 * in-memory back end and the nodes that those bytes are loaded into. The wider appends are built
 * from append_le16, so every field comes out low byte first.
 */
#include "pst_test_support.h"

#include <cstdio>

namespace velquist_test {

const std::vector<format_case>& all_formats() {
    // The list is built once on first call and shared by every caller.
    static const std::vector<format_case> formats{
        {pstcore::kFormatUnicode, "unicode"}, {pstcore::kFormatAnsi, "ansi"}, {pstcore::kFormatUnicode4K, "unicode4k"}};
    return formats;
}

boost::shared_ptr<pstcore::pst_memory_database> make_database(std::uint16_t format) {
    return pstcore::pst_memory_database::create(format);
}

pstcore::node new_node(const boost::shared_ptr<pstcore::pst_memory_database>& db, std::uint32_t id) {
    return db->create_node(id, 0);
}

pstcore::node node_with_data(const boost::shared_ptr<pstcore::pst_memory_database>& db, const bytes& data,
                             std::uint32_t id) {
    pstcore::node n = new_node(db, id);
    // The node is sized to the data before the bytes are written at offset 0.
    n->resize(data.size());
    n->write_raw(data.data(), data.size(), 0);
    return n;
}

bytes b(std::initializer_list<int> values) {
    bytes out;
    // Each value keeps only its low 8 bits, so 256 becomes 0 and -1 becomes 0xFF.
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

void append_le16(bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void append_le32(bytes& out, std::uint32_t v) {
    append_le16(out, static_cast<std::uint16_t>(v));
    append_le16(out, static_cast<std::uint16_t>(v >> 16));
}

void append_le64(bytes& out, std::uint64_t v) {
    append_le32(out, static_cast<std::uint32_t>(v));
    append_le32(out, static_cast<std::uint32_t>(v >> 32));
}

bytes utf16(const std::wstring& text) {
    bytes out;
    // Example: L"Hi" gives 48 00 69 00.
    for (wchar_t c : text) append_le16(out, static_cast<std::uint16_t>(c));
    return out;
}

bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

std::string hex(const bytes& data) {
    std::string out;
    // Four chars hold two hex digits and the terminator. Example: {0x0C, 0xEC} gives "0C EC".
    char digits[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02X", data[i]);
        if (i) out += ' ';
        out += digits;
    }
    return out;
}

bytes slice(const bytes& data, std::size_t from, std::size_t count) {
    // A start at or past the end gives an empty result, and count is clamped to what remains.
    // Example: 5 bytes, from 3, count 10 gives 2 bytes.
    if (from >= data.size()) return bytes();
    return bytes(data.begin() + from, data.begin() + std::min(data.size(), from + count));
}

}  // namespace velquist_test
