#pragma once
// The tags of the mail properties both mail converters write (from MIME
// headers and from archive records).
#include "pst/PSTPropertyBag.h"

namespace pstcore {

constexpr prop_tag kTagImportance = 0x00170003;
constexpr prop_tag kTagPriority = 0x00260003;
constexpr prop_tag kTagSubject = 0x0037001F;
constexpr prop_tag kTagClientSubmitTime = 0x00390040;
constexpr prop_tag kTagReplyRecipientEntries = 0x004F0102;
constexpr prop_tag kTagReplyRecipientNames = 0x0050001F;
constexpr prop_tag kTagConversationTopic = 0x0070001F;
constexpr prop_tag kTagTransportMessageHeaders = 0x007D001F;
constexpr prop_tag kTagDisplayBcc = 0x0E02001F;
constexpr prop_tag kTagDisplayCc = 0x0E03001F;
constexpr prop_tag kTagDisplayTo = 0x0E04001F;
constexpr prop_tag kTagMessageDeliveryTime = 0x0E060040;
constexpr prop_tag kTagRtfInSync = 0x0E1F000B;
constexpr prop_tag kTagBody = 0x1000001F;
constexpr prop_tag kTagHtml = 0x10130102;
constexpr prop_tag kTagInternetMessageId = 0x1035001F;
constexpr prop_tag kTagInternetReferences = 0x1039001F;
constexpr prop_tag kTagInReplyToId = 0x1042001F;
constexpr prop_tag kTagReturnPath = 0x1046001F;
constexpr prop_tag kTagInternetCodepage = 0x3FDE0003;
constexpr prop_tag kTagReplyRecipientAddresses = 0x3FFC001F;

// Bodies are written as UTF-8 HTML and UTF-16 text.
constexpr std::int32_t kCodePageUtf8 = 65001;

}  // namespace pstcore
