#pragma once
// What the PST layer tests share: an in-memory back end per format, fresh
// nodes, and byte strings written out by hand from the published layouts.
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "pst/PSTHeap.h"
#include "pst/PSTMemoryDatabase.h"
#include "pst/PSTNode.h"

namespace velquist_test {

typedef std::vector<std::uint8_t> bytes;

// Every format value the back end distinguishes, with a name for test output.
struct format_case {
    std::uint16_t format;
    const char* name;
};
const std::vector<format_case>& all_formats();

boost::shared_ptr<pstcore::pst_memory_database> make_database(std::uint16_t format = pstcore::kFormatUnicode);

// A new top-level node of the back end, not yet in its index.
pstcore::node new_node(const boost::shared_ptr<pstcore::pst_memory_database>& db, std::uint32_t id = 0x21);

// A node whose data are exactly these bytes (not saved).
pstcore::node node_with_data(const boost::shared_ptr<pstcore::pst_memory_database>& db, const bytes& data,
                             std::uint32_t id = 0x21);

// Bytes from a list of values 0-255, and from little-endian fields.
bytes b(std::initializer_list<int> values);
void append_le16(bytes& out, std::uint16_t v);
void append_le32(bytes& out, std::uint32_t v);
void append_le64(bytes& out, std::uint64_t v);
bytes text_bytes(const std::string& text);

// UTF-16LE bytes of a text, as PST values hold it.
bytes utf16(const std::wstring& text);

// The message of the exception f throws, or "no exception".
template <typename F>
std::string error_text(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

// "0C 00 EC ..." for readable failures.
std::string hex(const bytes& data);

bytes slice(const bytes& data, std::size_t from, std::size_t count);

}  // namespace velquist_test
