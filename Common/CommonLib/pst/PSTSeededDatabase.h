#pragma once
// An in-memory back end holding the nodes every store has and the PST layers
// look up without making them: the message store (node 0x21), the
// named-property map (0x61) with the names the converters use, the folder
// table templates (0x60D, 0x60E, 0x60F), the attachment and recipient table
// templates (0x671, 0x692), and a root folder with one mail folder, each
// with its hierarchy, contents and associated-contents tables.
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "pst/PSTMemoryDatabase.h"

namespace pstcore {

constexpr std::uint32_t kSeededRootFolder = 0x122;
constexpr std::uint32_t kSeededMailFolder = 0x8022;
// The display name of the seeded mail folder.
extern const wchar_t* const kSeededMailFolderName;
// The display name of the message store.
extern const wchar_t* const kSeededStoreName;

boost::shared_ptr<pst_memory_database> create_seeded_database(std::uint16_t format = kFormatUnicode);

// One more folder below `parent` (the root, say), made like the mail folder
// with the given container class ("IPF.Contact", "IPF.Appointment"); its id.
std::uint32_t add_seeded_folder(const boost::shared_ptr<pst_memory_database>& db, std::uint32_t parent,
                                const std::wstring& name, const std::wstring& container_class);

}  // namespace pstcore
