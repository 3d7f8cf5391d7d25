#pragma once
// Values every PST layer shares: the format values, the block sizes each
// format gives, node-id types, and little-endian loads and stores for the
// records the layers read out of node bytes.
#include <cstddef>
#include <cstdint>

namespace pstcore {

// Format values the back end reports (the file header's wVer). Up to 15 is
// the 16-bit (ANSI) file, 36 the Unicode file with 4 KB pages, the rest the
// Unicode file.
constexpr std::uint16_t kFormatAnsi = 15;
constexpr std::uint16_t kFormatUnicode = 23;
constexpr std::uint16_t kFormatUnicode4K = 36;

inline bool is_ansi_format(std::uint16_t format) { return format <= kFormatAnsi; }

// Node-id types (the low 5 bits of a node id).
constexpr std::uint16_t kNidTypeNormalFolder = 0x02;
constexpr std::uint16_t kNidTypeNormalMessage = 0x04;
constexpr std::uint16_t kNidTypeAttachment = 0x05;
constexpr std::uint16_t kNidTypeHierarchyTable = 0x0D;
constexpr std::uint16_t kNidTypeContentsTable = 0x0E;
constexpr std::uint16_t kNidTypeAssociatedContentsTable = 0x0F;
constexpr std::uint16_t kNidTypeLtp = 0x1F;

// Node ids every file has.
constexpr std::uint32_t kNidMessageStore = 0x21;
constexpr std::uint32_t kNidNameIdMap = 0x61;
// The tables every new folder's three tables are copied from.
constexpr std::uint32_t kNidHierarchyTableTemplate = 0x60D;
constexpr std::uint32_t kNidContentsTableTemplate = 0x60E;
constexpr std::uint32_t kNidAssociatedContentsTableTemplate = 0x60F;
constexpr std::uint32_t kNidAttachmentTable = 0x671;
constexpr std::uint32_t kNidRecipientTable = 0x692;
constexpr std::uint32_t kNidGustTable = 0x730;

inline std::uint16_t nid_type(std::uint32_t nid) { return static_cast<std::uint16_t>(nid & 0x1F); }
inline std::uint32_t make_nid(std::uint16_t type, std::uint32_t index) { return (index << 5) | (type & 0x1F); }
inline std::uint32_t with_nid_type(std::uint32_t nid, std::uint16_t type) { return (nid & ~0x1Fu) | (type & 0x1F); }

// How a format cuts node data and subnode lists into blocks.
struct block_layout {
    std::size_t page_size;                 // bytes of data a leaf block holds
    std::size_t block_id_size;             // 4 in the 16-bit file, 8 otherwise
    std::size_t extended_fanout;           // child ids one extended block holds
    std::size_t subnode_leaf_capacity;     // entries of a leaf subnode block
    std::size_t subnode_nonleaf_capacity;  // entries of an intermediate subnode block
};

inline block_layout layout_for_format(std::uint16_t format) {
    const std::size_t page = is_ansi_format(format) ? 8180 : (format == kFormatUnicode4K ? 65512 : 8176);
    const std::size_t id = is_ansi_format(format) ? 4 : 8;
    // Extended blocks have an 8-byte header; subnode blocks one of 4 (16-bit
    // file) or 8 bytes, then entries of 3 or 2 ids each (node ids padded to a
    // block id's width).
    const std::size_t subnode_header = is_ansi_format(format) ? 4 : 8;
    return block_layout{page, id, (page - 8) / id, (page - subnode_header) / (3 * id),
                        (page - subnode_header) / (2 * id)};
}

// Largest data one node can hold: its size is a 32-bit field.
constexpr std::uint64_t kMaxNodeDataSize = 0xFFFFFFFFull;

inline std::uint16_t load_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (static_cast<std::uint16_t>(p[1]) << 8));
}
inline std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load_le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(load_le32(p)) | (static_cast<std::uint64_t>(load_le32(p + 4)) << 32);
}
inline void store_le16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void store_le64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The record types read and written whole through the typed node access are
// plain little-endian layouts copied byte for byte, so the host must be
// little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the PST layers copy little-endian records as they are");

}  // namespace pstcore
