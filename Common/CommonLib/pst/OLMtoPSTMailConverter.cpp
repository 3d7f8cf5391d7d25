// Archive mail into a PST message: through the MIME converter when the
// archive keeps the message's own MIME source, else from the record's
// fields, with attachment files and attached messages read from the archive
// piece by piece.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/ErrorLogFile.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "mail/EMLMessage.h"
#include "mail/EmailAddress.h"
#include "mail/StreamEncodings.h"
#include "olm/OLMEmailMessage.h"
#include "olm/zip/OLMFileProxy.h"
#include "pst/GMimeToPSTMessageConverter.h"
#include "pst/OLMtoPSTConverters.h"
#include "pst/PSTEmbeddedMessage.h"
#include "pst/PSTMailTags.h"
#include "pst/PSTPropertySetters.h"

namespace KorvaneMIMEEngineCommon {

using pstcore::message_ptr;
using pstcore::prop_tag;

namespace {

// Entries are read in pieces of at most 64 KiB, so a 200 KiB entry takes at least four reads
// before the read that ends the loop.
constexpr uint32_t kReadChunk = 64 * 1024;
// At most 16 MiB is reserved up front: an entry that claims 1 GiB reserves 16 MiB, and a byte
// vector grows past that only as bytes really arrive.
constexpr uint64_t kReserveAhead = 16 * 1024 * 1024;

// The place name every error line of this converter is logged under.
const char* const kWhere = "OLMtoPSTMailConverter : Convert";

// Name and address of an archive address, tidied, as an address entry.
PSTAddressEntry AddressEntryOf(const OLMRecipient& recipient) {
    std::wstring name = UTF8ToWide(recipient.name);
    std::wstring address = UTF8ToWide(recipient.address);
    FixNameAndAddress(name, address, false);
    return PSTAddressEntry(name, address);
}

// The name used in reports and lost-part lines is the attachment's name, or its archive entry name
// when it has none.
std::string AttachmentLabel(const OLMAttachment& attachment) {
    return attachment.name.empty() ? attachment.entryName : attachment.name;
}

// The two places an attachment entry is read into: bytes in memory (an
// attached message GMime parses), or the blocks of the PST value itself.
void SetAsideFor(std::vector<uint8_t>& data, uint64_t size) { data.reserve(static_cast<std::size_t>(size)); }
// A data builder takes no reservation; it places the bytes in blocks as they are appended.
void SetAsideFor(pstcore::data_builder&, uint64_t) {}
void Append(std::vector<uint8_t>& data, const uint8_t* bytes, std::size_t count) {
    data.insert(data.end(), bytes, bytes + count);
}
void Append(pstcore::data_builder& data, const uint8_t* bytes, std::size_t count) { data.append(bytes, count); }

}  // namespace

// Resets the per-message state, fills the target from the stored MIME source or field by field,
// and saves it on either path.
int OLMtoPSTMailConverter::Convert(OLMEmailMessage* record, boost::shared_ptr<pstcore::message> target) {
    // A null record returns before the reset, so GetLostParts still shows the previous Convert's
    // list and nothing is saved.
    if (!record) return kPSTConvertNoItem;
    m_lostParts.clear();
    // The size limit in ReadAttachmentEntry covers all attachments of one message together,
    // counted from zero here.
    m_attachmentBytes = 0;
    // Envelope, body and attachments are written only when the source path did not fill the
    // message.
    if (!ConvertFromSource(record, target)) {
        ConvertEnvelope(record, target);
        ConvertBody(record, target);
        ConvertAttachments(record, target);
    }
    target->save();
    return kPSTConvertDone;
}

// False when the record keeps no source, or one GMime cannot read: the
// record's fields then still give the message.
bool OLMtoPSTMailConverter::ConvertFromSource(OLMEmailMessage* record, const message_ptr& target) {
    std::string source;
    // A missing or empty source sends Convert to the field path without any report.
    if (!record->GetSource(source) || source.empty()) return false;
    // Archives keep some sources with bare CR line ends, which GMime reads
    // as one long line: every line end becomes CR LF first. The parsed
    // message reads its parts from these bytes while it lives.
    std::ostringstream normalized;
    CRLFNormalizeState state;
    // The whole source goes through as one chunk, so one fresh state is enough.
    WriteCRLFNormalizedChunk(source.data(), source.size(), state, normalized);
    source.clear();
    const std::string text = normalized.str();
    // Copied into a shared vector, the form ParseMessageBytes takes.
    boost::shared_ptr<std::vector<unsigned char>> bytes =
        boost::make_shared<std::vector<unsigned char>>(text.begin(), text.end());
    boost::shared_ptr<GMimeMessage> parsed = ParseMessageBytes(bytes);
    if (!parsed) {
        ReportErrorLine(kWhere, "the message's stored MIME source cannot be read; its record's fields are used");
        return false;
    }
    // Everything then comes from the parsed message; ReadAttachmentEntry is not reached, so
    // nothing is added to m_attachmentBytes.
    GMimeToPSTMessageConverter(m_context).Convert(parsed.get(), target, true);
    return true;
}

void OLMtoPSTMailConverter::ConvertEnvelope(OLMEmailMessage* record, const message_ptr& target) {
    // Each of these string values is copied only when the record has it; absent ones stay
    // unwritten.
    for (prop_tag tag : {pstcore::kTagReturnPath, pstcore::kTagSubject, pstcore::kTagInternetMessageId,
                         pstcore::kTagInReplyToId, pstcore::kTagInternetReferences, pstcore::kTagConversationTopic})
        CopyStringPropertyIfPresent(*record, target, tag);

    // With a submit time, that one value also stands for the last modification and delivery times;
    // only without it is the record's own last modification time copied.
    if (CopyDatePropertyIfPresent(*record, target, pstcore::kTagClientSubmitTime)) {
        int64_t sent = 0;
        record->GetDateProperty(pstcore::kTagClientSubmitTime, sent);
        target->write_prop(pstcore::kTagLastModificationTime, static_cast<std::int64_t>(sent));
        target->write_prop(pstcore::kTagMessageDeliveryTime, static_cast<std::int64_t>(sent));
    } else {
        CopyDatePropertyIfPresent(*record, target, pstcore::kTagLastModificationTime);
    }

    // Importance is written only when the record gives one; the ImportanceNormal start value is
    // never written on its own.
    int importance = ImportanceNormal;
    if (record->GetImportance(importance)) target->write_prop(pstcore::kTagImportance, std::int32_t(importance));

    // The read state is the record's; the message's other flags stay.
    const std::uint32_t flags = target->get_flags() & ~pstcore::kMessageFlagRead;
    // An unread record clears the read bit even when the target already had it set.
    target->write_prop(pstcore::kTagMessageFlags, flags | (record->IsRead() ? pstcore::kMessageFlagRead : 0));

    OLMRecipient* from = record->GetFromAddress();
    OLMRecipient* sender = record->GetSenderAddress();
    // Either address stands in for the missing one: with only a sender, both the sent-representing
    // and the sender properties take the sender; with neither, none is written.
    if (from || sender) {
        const PSTAddressEntry fromEntry = AddressEntryOf(from ? *from : *sender);
        const PSTAddressEntry senderEntry = AddressEntryOf(sender ? *sender : *from);
        WriteAddressEntry(target, fromEntry, kSentRepresentingTags);
        WriteAddressEntry(target, senderEntry, kSenderTags);
    }

    SetCategoriesProperty(target, *m_context, record->GetCategories());
    ConvertRecipients(record, target);
}

void OLMtoPSTMailConverter::ConvertRecipients(OLMEmailMessage* record, const message_ptr& target) {
    // Display strings for To, Cc and Bcc, indexed by kind minus KindTo.
    std::wstring display[3];
    std::vector<OLMRecipient*> replyTo;
    for (auto it = record->RecipientsBegin(); it != record->RecipientsEnd(); ++it) {
        // Reply-to addresses are not added as recipients: they are gathered and written together
        // at the end.
        if (it->kind == OLMRecipient::KindReplyTo) {
            replyTo.push_back(&*it);
            continue;
        }
        // Any kind outside To to Bcc is dropped without a report.
        if (it->kind < OLMRecipient::KindTo || it->kind > OLMRecipient::KindBcc) continue;
        std::wstring name = UTF8ToWide(it->name);
        std::wstring address = UTF8ToWide(it->address);
        FixNameAndAddress(name, address, false);
        target->add_recipient(name, static_cast<std::uint32_t>(it->kind), address, L"SMTP");
        // Each name gets a trailing separator: two To names A and B give "A;B;", trimmed to "A;B"
        // below.
        display[it->kind - OLMRecipient::KindTo] += name + L";";
    }
    const prop_tag displayTags[3] = {pstcore::kTagDisplayTo, pstcore::kTagDisplayCc, pstcore::kTagDisplayBcc};
    for (int i = 0; i < 3; ++i) {
        // A kind with no recipients gets no display property at all.
        if (display[i].empty()) continue;
        display[i].pop_back();
        target->write_prop(displayTags[i], display[i]);
    }
    ConvertReplyTo(replyTo, target);
}

void OLMtoPSTMailConverter::ConvertReplyTo(const std::vector<OLMRecipient*>& recipients, const message_ptr& target) {
    if (recipients.empty()) return;
    std::vector<PSTAddressEntry> entries;
    for (OLMRecipient* recipient : recipients) entries.push_back(AddressEntryOf(*recipient));
    WriteReplyRecipients(target, entries);
}

void OLMtoPSTMailConverter::ConvertBody(OLMEmailMessage* record, const message_ptr& target) {
    std::string text;
    // The plain body is written only when the record has one and it can be read; the HTML body
    // does not depend on it.
    if (record->HasPlainText() && record->GetPlainTextBody(text)) target->write_prop_utf8(pstcore::kTagBody, text);
    if (!record->HasHTML()) return;
    std::string html;
    record->GetHTMLBody(html);
    // The HTML goes in as raw bytes, with the code page saying they are UTF-8.
    target->write_prop(pstcore::kTagHtml, std::vector<std::uint8_t>(html.begin(), html.end()));
    target->write_prop(pstcore::kTagInternetCodepage, pstcore::kCodePageUtf8);
    target->write_prop(pstcore::kTagRtfInSync, false);
}

void OLMtoPSTMailConverter::ConvertAttachments(OLMEmailMessage* record, const message_ptr& target) {
    for (auto it = record->AttachmentsBegin(); it != record->AttachmentsEnd(); ++it) {
        // An attachment with no archive entry name is skipped and not listed as lost.
        if (it->entryName.empty()) continue;
        // An offset of 0 means no archive entry was found for the name.
        const uint64_t offset = record->GetAttachmentEntryOffset(it->entryName);
        // No data given and none found: nothing to add, and nothing lost
        // that can be told (the report's warning says which).
        if (offset == 0 && it->attachMethod == OLMAttachment::AttachNoData) continue;
        // Data was expected but is not there: listed as lost, as damage when the entry exists but
        // is empty, else as missing.
        if (offset == 0) {
            RecordLostAttachment(*it, record->IsEmptyArchiveEntry(it->entryName) ? EmptyEntryDamage(*it)
                                                                                 : "is missing from the archive");
            continue;
        }
        // Only by-value files and embedded messages are added; any other method is passed over.
        if (it->attachMethod == OLMAttachment::AttachByValue)
            AddFileAttachment(target, *it, offset);
        else if (it->attachMethod == OLMAttachment::AttachEmbeddedMessage)
            AddEmbeddedMessage(target, *it, offset);
    }
}

// The entry's bytes go straight into the blocks of the attachment's value.
void OLMtoPSTMailConverter::AddFileAttachment(const message_ptr& target, const OLMAttachment& attachment,
                                              uint64_t entryOffset) {
    // Built on the message's own database, so the attachment's bytes land in PST blocks as they
    // are read rather than in memory first.
    pstcore::data_builder data(target->get_node()->get_db());
    // A failed read was already reported and listed; an entry that gave zero bytes adds nothing
    // and is not listed.
    if (!ReadAttachmentEntry(attachment, entryOffset, data) || data.size() == 0) return;
    const std::wstring name = UTF8ToWide(attachment.name);
    target->add_attachment(name, UTF8ToWide(attachment.contentLocation), UTF8ToWide(attachment.contentID), name,
                           UTF8ToWide(attachment.contentName), UTF8ToWide(attachment.contentType), data, L"", false);
}

void OLMtoPSTMailConverter::AddEmbeddedMessage(const message_ptr& target, const OLMAttachment& attachment,
                                               uint64_t entryOffset) {
    // Held by a shared pointer because ParseMessageBytes takes one and the parsed message reads
    // from these bytes.
    boost::shared_ptr<std::vector<unsigned char>> bytes = boost::make_shared<std::vector<unsigned char>>();
    if (!ReadAttachmentEntry(attachment, entryOffset, *bytes) || bytes->empty()) return;
    boost::shared_ptr<GMimeMessage> parsed = ParseMessageBytes(bytes);
    if (!parsed) {
        // Not a message GMime can read: kept as the file it is.
        ReportErrorLine(kWhere, "attached message \"%s\" cannot be read as a message; it is kept as a file",
                        AttachmentLabel(attachment).c_str());
        const std::wstring name = UTF8ToWide(attachment.name);
        // The fallback file keeps the name, content ID and type but not the content location or
        // content name.
        target->add_attachment(name, L"", UTF8ToWide(attachment.contentID), name, L"",
                               UTF8ToWide(attachment.contentType), *bytes, L"", false);
        return;
    }
    // The parsed message becomes an embedded IPM.Note under the target and is saved here; the
    // target itself is saved by Convert.
    message_ptr embedded = pstcore::CreateEmbeddedPSTMessage(target, L"IPM.Note");
    GMimeToPSTMessageConverter(m_context, 1).Convert(parsed.get(), embedded, true);
    embedded->save();
}

template <typename Bytes>
bool OLMtoPSTMailConverter::ReadAttachmentEntry(const OLMAttachment& attachment, uint64_t entryOffset, Bytes& data) {
    const std::string label = AttachmentLabel(attachment);
    // A null archive counts as an entry that cannot be opened; after a failed open the entry is
    // still closed.
    if (!m_archive || !m_archive->OpenEntry(entryOffset)) {
        if (m_archive) m_archive->CloseCurrentEntry();
        ReportErrorLine(kWhere, "attachment \"%s\" cannot be opened", label.c_str());
        RecordLostAttachment(attachment, "cannot be opened");
        return false;
    }
    // One message holds at most what the engine reads back as a message.
    const uint64_t room = VelquistLimits::kMaxWrittenMessageBytes - m_attachmentBytes;
    // The declared size is checked before any byte is read: with 300 bytes of room, an entry
    // declaring 400 is refused at once.
    const uint64_t size = m_archive->GetEntrySize();
    if (size > room) {
        m_archive->CloseCurrentEntry();
        ReportErrorLine(kWhere,
                        "attachment \"%s\" was left out: with it the message would be larger than a message "
                        "may be",
                        label.c_str());
        RecordLostAttachment(attachment, "was left out: with it the message would be larger than a message may be");
        return false;
    }
    // The declared size is the archive's word, not bytes that are there:
    // only a bounded part of it is set aside ahead.
    SetAsideFor(data, std::min<uint64_t>(size, kReserveAhead));
    std::vector<uint8_t> chunk(kReadChunk);
    for (;;) {
        // Read answers the number of bytes it gave; 0 or less ends the loop, and HasReadError
        // below tells damage apart from the entry's end.
        const int64_t got = m_archive->Read(chunk.data(), kReadChunk);
        if (got <= 0) break;
        // The declared size can understate the real one, so the running total is checked against
        // the same room on every piece; a refused entry adds nothing to m_attachmentBytes.
        if (data.size() + static_cast<uint64_t>(got) > room) {
            m_archive->CloseCurrentEntry();
            ReportErrorLine(kWhere, "attachment \"%s\" is larger than its entry says; it was left out", label.c_str());
            RecordLostAttachment(attachment, "was left out: it is larger than its entry says");
            return false;
        }
        Append(data, chunk.data(), static_cast<std::size_t>(got));
    }
    // The error state is taken before the entry is closed.
    const bool damaged = m_archive->HasReadError();
    m_archive->CloseCurrentEntry();
    // A damaged entry still returns true: its partial bytes become the attachment, and the loss is
    // listed as well.
    if (damaged) {
        // What was read before the damage is kept.
        ReportErrorLine(kWhere, "attachment \"%s\" is damaged in the archive; %llu bytes could be read", label.c_str(),
                        static_cast<unsigned long long>(data.size()));
        RecordLostAttachment(attachment, "is damaged in the archive; what could be read was kept");
    }
    // Later attachments of the same message get that much less room.
    m_attachmentBytes += data.size();
    return true;
}

void OLMtoPSTMailConverter::RecordLostAttachment(const OLMAttachment& attachment, const std::string& what) {
    // Each line reads Attachment "label" and then the reason, e.g. Attachment "a.pdf" cannot be
    // opened.
    m_lostParts.push_back(L"Attachment \"" + UTF8ToWide(AttachmentLabel(attachment)) + L"\" " + UTF8ToWide(what));
}

}  // namespace KorvaneMIMEEngineCommon
