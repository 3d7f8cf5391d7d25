#pragma once
// What the message and converter tests share: a seeded back end with its
// mail folder, messages made in it, and properties read back from the saved
// nodes.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "pst/PSTMemoryDatabase.h"
#include "pst/PSTMessage.h"
#include "pst/PSTPropertyBag.h"

namespace velquist_test {

// A seeded back end, its root and mail folders, and a write context.
struct message_store {
    explicit message_store(std::uint16_t format = pstcore::kFormatUnicode);

    // A new message in the mail folder (saved, unread, counted).
    pstcore::message_ptr new_message();
    std::int32_t unread_count() const;

    boost::shared_ptr<pstcore::pst_memory_database> db;
    boost::shared_ptr<pstcore::pst_folder> root;
    boost::shared_ptr<pstcore::pst_folder> folder;
    pstcore::pst_write_context context;
};

// A saved node's properties, read from the back end (not from the objects
// that wrote them).
struct saved_props {
    saved_props(const boost::shared_ptr<pstcore::pst_memory_database>& db, std::uint32_t id);
    explicit saved_props(const pstcore::node& n);

    bool has(pstcore::prop_tag tag) const;
    std::uint32_t u32(pstcore::prop_tag tag) const;
    std::uint64_t u64(pstcore::prop_tag tag) const;
    std::vector<std::uint8_t> raw(pstcore::prop_tag tag) const;
    std::wstring text(pstcore::prop_tag tag) const;
    std::vector<std::wstring> texts(pstcore::prop_tag tag) const;

    pstcore::node node;
    boost::shared_ptr<pstcore::property_bag> bag;
};

// The attachments of a saved message node in their table's order, each
// over its attachment node; none when the message has no attachment table.
std::vector<saved_props> attachments_of(const pstcore::node& message);

// The one-off EntryID of an SMTP address, laid out by hand: flags, the
// one-off provider UID, version 0, the Unicode flag 0x8000, then the display
// name, "SMTP" and the address in UTF-16LE, each ended by two zero bytes.
std::vector<std::uint8_t> smtp_one_off(const std::wstring& name, const std::wstring& address);

// Seconds since 1970 as a FILETIME, worked out apart from the layer.
inline std::uint64_t filetime(std::int64_t seconds) {
    return static_cast<std::uint64_t>(seconds) * 10000000ull + 116444736000000000ull;
}

}  // namespace velquist_test
