#pragma once
// Fills a PST message from a MIME message parsed by GMime: header, address
// and recipient properties, the bodies, attachments, attached messages (as
// embedded messages) and S/MIME messages (as one attachment). Also the
// address entries and reply-recipient list both mail converters write.
#include <cstdint>
#include <string>
#include <vector>

#include <gmime/gmime.h>

#include "mail/MIMEPartWalker.h"
#include "pst/PSTMessage.h"

namespace KorvaneMIMEEngineCommon {

// One address as the mail converters write it; the address type is "SMTP".
struct PSTAddressEntry {
    PSTAddressEntry(const std::wstring& name, const std::wstring& emailAddress);
    // Appends the one-off EntryID of (display name, address type, address).
    void BuildOneOffEntryId();

    std::vector<std::uint8_t> entryId;
    std::wstring displayName;
    std::wstring address;
    std::wstring addressType;
};

// The four properties one address entry fills.
struct PSTAddressTags {
    pstcore::prop_tag entryId;
    pstcore::prop_tag name;
    pstcore::prop_tag addressType;
    pstcore::prop_tag address;
};
extern const PSTAddressTags kSentRepresentingTags;
extern const PSTAddressTags kSenderTags;
extern const PSTAddressTags kReceivedByTags;

void WriteAddressEntry(const pstcore::message_ptr& target, const PSTAddressEntry& entry, const PSTAddressTags& tags);

// The FlatEntryList of the entries: count, total size, then each entry's
// size and EntryID padded to a multiple of 4 bytes.
std::vector<std::uint8_t> MakeFlatEntryList(const std::vector<PSTAddressEntry>& entries);

// The reply-recipient properties: names and addresses joined by ";" and
// the FlatEntryList of the entries.
void WriteReplyRecipients(const pstcore::message_ptr& target, const std::vector<PSTAddressEntry>& entries);

class GMimeToPSTMessageConverter {
public:
    // `depth` counts the messages this one lies within (0 for a message of
    // its own), so attached messages stop at the engine's nesting limit.
    explicit GMimeToPSTMessageConverter(pstcore::pst_write_context* context, int depth = 0)
        : m_context(context), m_depth(depth) {}
    virtual ~GMimeToPSTMessageConverter() = default;

    // 2 without a message, else 0. The target is not saved; embedded
    // messages made on the way are.
    virtual int Convert(GMimeMessage* message, const pstcore::message_ptr& target, bool flag);
    // 1 signed, 2 encrypted, 0 other.
    virtual int ClassifySecurity(GMimeMessage* message);
    virtual int ConvertSignedMessage(GMimeMessage* message, const pstcore::message_ptr& target, bool flag);
    virtual int ConvertEncryptedMessage(GMimeMessage* message, const pstcore::message_ptr& target, bool flag);
    virtual int ConvertContent(GMimeMessage* message, GMimeMessageParts& parts, const pstcore::message_ptr& target,
                               bool flag);

private:
    void ConvertHeaders(GMimeObject* object, const pstcore::message_ptr& target);
    void ConvertFromAndSender(GMimeObject* object, const pstcore::message_ptr& target);
    void ConvertDeliveredTo(GMimeObject* object, const pstcore::message_ptr& target);
    void ConvertReplyTo(GMimeObject* object, const pstcore::message_ptr& target);
    void ConvertRecipients(GMimeObject* object, const pstcore::message_ptr& target);
    std::wstring AddRecipientList(InternetAddressList* list, std::uint32_t type, const pstcore::message_ptr& target);
    void ConvertBodyPart(GMimeMessageParts& parts, const pstcore::message_ptr& target);
    void ConvertParts(GMimeMessageParts& parts, const pstcore::message_ptr& target);
    void ConvertAttachmentPart(const pstcore::message_ptr& target, GMimePart* part, const std::wstring& location);
    void ConvertEmbeddedMessagePart(const pstcore::message_ptr& target, GMimeMessagePart* part);
    pstcore::prop_tag ContentTypeTag();

    pstcore::pst_write_context* m_context;
    int m_depth;
};

}  // namespace KorvaneMIMEEngineCommon
