#pragma once
// A message attached to a message: an attachment of method 5 whose node
// holds a whole message node, which the mail converters fill like any other.
#include <cstdint>
#include <string>
#include <vector>

#include "pst/PSTMessage.h"

namespace pstcore {

// Makes the attachment (row, method 5, no rendering position) and the
// embedded message node with its recipient table inside `parent`, fills the
// new message's class, times, flags, search key and size, records it in the
// parent's embedded-message list and saves it. The parent gains
// PidTagHasAttachments and the has-attachment flag.
message_ptr CreateEmbeddedPSTMessage(const message_ptr& parent, const std::wstring& message_class);

// 16 bytes from the system's random source.
std::vector<std::uint8_t> MakeSearchKey();

}  // namespace pstcore
