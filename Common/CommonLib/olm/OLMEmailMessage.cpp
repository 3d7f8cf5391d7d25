/*
 * Reads one archive message document into a pugixml tree and answers property queries from its
 * first "emails/email" element, kept in m_itemNode. The constructor refuses oversized or refused
 * documents and keeps what a damaged parse read before the damage; a null m_itemNode leaves the
 * record with no values. kMessageTags maps the MAPI tags this record answers to the elements that
 * hold them. Address lists and attachment descriptions are built on first use and cached.
 * Attachment entry names resolve to archive offsets through this document's table, then the
 * archive's, and in composed form, and the offsets found go to the shared OLMAttachmentsNamed set.
 */
#include "olm/OLMEmailMessage.h"

#include <cstring>

#include "core/ErrorLogFile.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "mail/BodyFormat.h"

namespace {

struct TagRow {
    uint32_t tag;
    const char* element;
};

// GetTagName returns the element of the first row with a matching tag; the string and binary forms
// of the HTML body tag both read the same element.
const TagRow kMessageTags[] = {
    {0x00170003, "OPFMessageGetPriority"},      {0x0037001F, "OPFMessageCopySubject"},
    {0x00390040, "OPFMessageCopySentTime"},     {0x0070001F, "OPFMessageCopyThreadTopic"},
    {0x0E060040, "OPFMessageCopyReceivedTime"}, {0x1000001F, "OPFMessageCopyBody"},
    {0x1013001F, "OPFMessageCopyHTMLBody"},     {0x10130102, "OPFMessageCopyHTMLBody"},
    {0x1035001F, "OPFMessageCopyMessageID"},    {0x1039001F, "OPFMessageCopyReferences"},
    {0x1042001F, "OPFMessageCopyInReplyTo"},    {0x30080040, "OPFMessageCopyModDate"},
};

// The tags the methods below ask for directly; each has a row in kMessageTags, which GetTagName
// searches.
constexpr uint32_t kTagSentTime = 0x00390040;
constexpr uint32_t kTagDeliveryTime = 0x0E060040;
constexpr uint32_t kTagModificationTime = 0x30080040;
constexpr uint32_t kTagBody = 0x1000001F;
constexpr uint32_t kTagHTMLBody = 0x1013001F;
constexpr uint32_t kTagPriority = 0x00170003;

std::string AttributeText(const pugi::xml_node& node, const char* name) {
    return OLMAttributeText(node.attribute(name));
}

// A message's own MIME source is bytes whose parts name their own charsets;
// an attachment's entry name is the key of its archive entry, whatever its
// bytes.
const char kSourceElement[] = "OPFMessageCopySource";
const char kEntryNameAttribute[] = "OPFAttachmentURL";

}  // namespace

OLMRecipient::OLMRecipient(pugi::xml_node node, int m_kind)
    : IXMLPropertyContainer(node),
      kind(m_kind),
      address(AttributeText(node, "OPFContactEmailAddressAddress")),
      name(AttributeText(node, "OPFContactEmailAddressName")),
      addressType(ParseOLMInt(node.attribute("OPFContactEmailAddressType").value())) {}

// A size attribute written as 0 still counts as given, so fileSizeGiven is set apart from
// fileSize.
OLMAttachment::OLMAttachment(pugi::xml_node node)
    : IXMLPropertyContainer(node), fileSize(0), attachMethod(AttachByValue) {
    pugi::xml_attribute size = node.attribute("OPFAttachmentContentFileSize");
    fileSizeGiven = bool(size);
    if (size) fileSize = ParseOLMNumber(size.value());
    name = AttributeText(node, "OPFAttachmentName");
    contentID = AttributeText(node, "OPFAttachmentContentID");
    contentLocation = AttributeText(node, "OPFAttachmentContentLocation");
    extension = AttributeText(node, "OPFAttachmentContentExtension");
    pugi::xml_attribute type = node.attribute("OPFAttachmentContentType");
    if (type) {
        contentType = OLMAttributeText(type);
        // Only the exact text "message/rfc822" marks an embedded message; any other given type
        // keeps AttachByValue.
        if (contentType == "message/rfc822") attachMethod = AttachEmbeddedMessage;
    } else {
        contentType = "application/octet-stream";
    }
    // A size of 0, absent or written, overrides both methods above; LoadAttachments turns it back
    // when the named entry exists.
    if (fileSize == 0) attachMethod = AttachNoData;
    // Taken as the raw attribute value, as IsBytesField names it a bytes field; an absent
    // attribute gives an empty name.
    entryName = node.attribute(kEntryNameAttribute).value();
}

// m_document is allocated before any early return, so every refused, cancelled or empty document
// ends with a null m_itemNode and IsReadable false.
OLMEmailMessage::OLMEmailMessage(const char* xml, uint64_t size, const OLMAttachmentEntryMap& entries,
                                 boost::shared_ptr<const OLMAttachmentEntryMap> archiveEntries,
                                 const OLMCancelQuery& isCancelled)
    : m_document(new pugi::xml_document), m_attachmentEntries(entries), m_archiveEntries(archiveEntries), m_size(size) {
    if (!xml || size == 0) return;
    if (size > VelquistLimits::kMaxXMLDocumentBytes) {
        ReportErrorLine("OLMEmailMessage : OLMEmailMessage", "message document of %llu bytes is too large",
                        static_cast<unsigned long long>(size));
        return;
    }
    const OLMDocumentParse loaded = LoadOLMDocument(*m_document, xml, static_cast<size_t>(size), isCancelled);
    // A cancelled load returns without a report line, as the header promises.
    if (loaded.cancelled) return;
    if (!loaded.refusal.empty()) {
        // Left unreadable: text read in the wrong encoding would be written
        // as if it were the message's own, and part of a document is not
        // the message.
        m_refusal = loaded.refusal;
        ReportErrorLine("OLMEmailMessage : OLMEmailMessage", "the message document %s", m_refusal.c_str());
        return;
    }
    // Only the first email element under the root is read; any later ones are ignored.
    m_itemNode = m_document->child("emails").child("email");
    if (!loaded.parsed) m_parseFailure = OLMParseFailureText(loaded.parsed);
    // Whole when an email was found and it is not the item the parse cut, e.g. when only bytes
    // after the closing root are damaged.
    m_messageWhole = m_itemNode && loaded.cutItem != m_itemNode;
    // A damaged document that yielded no email is not reported here; it is just unreadable.
    if (!loaded.parsed && m_itemNode) {
        // A document cut short still gives what was read before the damage.
        ReportErrorLine("OLMEmailMessage : OLMEmailMessage", "damaged message document (%s)", m_parseFailure.c_str());
    }
}

bool OLMEmailMessage::HasHeaders() const {
    static const char* const kHeaderElements[] = {
        "OPFMessageCopyFromAddresses", "OPFMessageCopySenderAddress", "OPFMessageCopyToAddresses",
        "OPFMessageCopyCCAddresses",   "OPFMessageCopyBCCAddresses",  "OPFMessageCopyReplyToAddresses",
        "OPFMessageCopySubject",       "OPFMessageCopySentTime",      "OPFMessageCopyReceivedTime",
        "OPFMessageCopyMessageID",     "OPFMessageCopySource"};
    // Presence alone counts: an empty subject element still makes this true.
    for (const char* name : kHeaderElements)
        if (m_itemNode.child(name)) return true;
    return false;
}

int ImportanceOfArchivePriority(int priority) {
    // Worked values: 1 or 2 give high, 4 or 5 low; 3, 0 and any other number give normal.
    if (priority == 1 || priority == 2) return ImportanceHigh;
    if (priority == 4 || priority == 5) return ImportanceLow;
    return ImportanceNormal;
}

bool OLMEmailMessage::GetImportance(int& importance) {
    int priority = 0;
    if (!GetIntProperty(kTagPriority, priority)) return false;
    importance = ImportanceOfArchivePriority(priority);
    return true;
}

const char* OLMEmailMessage::GetTagName(uint32_t tag) {
    for (const TagRow& row : kMessageTags)
        if (row.tag == tag) return row.element;
    return nullptr;
}

bool OLMEmailMessage::IsBytesField(const char* name) const {
    return std::strcmp(name, kSourceElement) == 0 || std::strcmp(name, kEntryNameAttribute) == 0;
}

bool OLMEmailMessage::IsRead() { return OLMChildFlag(m_itemNode, "OPFMessageGetIsRead"); }
bool OLMEmailMessage::HasHTML() { return OLMChildFlag(m_itemNode, "OPFMessageGetHasHTML"); }
bool OLMEmailMessage::HasRichText() { return OLMChildFlag(m_itemNode, "OPFMessageGetHasRichText"); }

int64_t OLMEmailMessage::GetMessageDate() {
    // Tried in this order; a time that is present but 0 falls through to the next, so a sent time
    // of 0 with a delivery time set yields the delivery time.
    for (uint32_t tag : {kTagSentTime, kTagDeliveryTime, kTagModificationTime}) {
        int64_t when = 0;
        if (GetDateProperty(tag, when) && when != 0) return when;
    }
    return 0;
}

bool OLMEmailMessage::GetHTMLBody(std::string& out) {
    // Without the HTML flag there is no HTML body, even if the element is present.
    if (!HasHTML()) return false;
    return GetStringProperty(kTagHTMLBody, out);
}

bool OLMEmailMessage::GetSource(std::string& out) {
    pugi::xml_node element = m_itemNode.child(kSourceElement);
    if (!element) return false;
    out = OLMElementBytes(element);
    return true;
}

bool OLMEmailMessage::GetPlainTextBody(std::string& out) {
    if (HasHTML() || HasRichText()) {
        std::string html;
        // out is cleared before conversion; a failed conversion returns false and does not fall
        // back to the plain body.
        if (GetStringProperty(kTagHTMLBody, html)) {
            out.clear();
            return KorvaneMIMEEngineCommon::ConvertHTMLToText(html, out);
        }
        // Flagged as HTML or rich text but without an HTML body: the plain
        // body, when there is one, is all that is left of the text.
    }
    return GetStringProperty(kTagBody, out);
}

OLMRecipient* OLMEmailMessage::FindAddress(boost::shared_ptr<OLMRecipient>& cache, const char* list, int kind) {
    // The first call's result is cached, so later calls give the same pointer; a missing list is
    // not cached and is looked up again each time.
    if (cache) return cache.get();
    // Only the first emailAddress child of the list is used.
    pugi::xml_node node = m_itemNode.child(list).child("emailAddress");
    if (!node) return nullptr;
    cache.reset(new OLMRecipient(node, kind));
    return cache.get();
}

OLMRecipient* OLMEmailMessage::GetFromAddress() {
    return FindAddress(m_from, "OPFMessageCopyFromAddresses", OLMRecipient::KindFrom);
}

OLMRecipient* OLMEmailMessage::GetSenderAddress() {
    return FindAddress(m_sender, "OPFMessageCopySenderAddress", OLMRecipient::KindSender);
}

void OLMEmailMessage::LoadRecipients() {
    if (m_recipients) return;
    // The vector is set before filling, so later calls return at once and the iterators handed out
    // stay valid.
    m_recipients.reset(new std::vector<OLMRecipient>);
    static const struct {
        const char* list;
        int kind;
    } kLists[] = {{"OPFMessageCopyToAddresses", OLMRecipient::KindTo},
                  {"OPFMessageCopyCCAddresses", OLMRecipient::KindCc},
                  {"OPFMessageCopyBCCAddresses", OLMRecipient::KindBcc},
                  {"OPFMessageCopyReplyToAddresses", OLMRecipient::KindReplyTo}};
    for (const auto& list : kLists) {
        for (pugi::xml_node child : m_itemNode.child(list.list).children()) {
            // Recipients follow in To, Cc, Bcc, Reply-To order; text and comment children are
            // skipped.
            if (child.type() == pugi::node_element) m_recipients->push_back(OLMRecipient(child, list.kind));
        }
    }
}

void OLMEmailMessage::LoadAttachments() {
    if (m_attachments) return;
    m_attachments.reset(new std::vector<OLMAttachment>);
    std::vector<uint64_t> named;
    for (pugi::xml_node child : m_itemNode.child("OPFMessageCopyAttachmentList").children()) {
        if (child.type() != pugi::node_element) continue;
        OLMAttachment attachment(child);
        // An offset of 0 means no entry of that name, in either table or either form.
        const uint64_t offset = attachment.entryName.empty() ? 0 : GetAttachmentEntryOffset(attachment.entryName);
        if (offset != 0) named.push_back(offset);
        // Archives leave the size out, or write 0, for some attachments whose
        // data is there all the same: the entry decides, not the attribute.
        if (attachment.attachMethod == OLMAttachment::AttachNoData && offset != 0) {
            // The type, not the earlier method, decides between embedded message and plain file
            // once data is known to exist.
            attachment.attachMethod = attachment.contentType == "message/rfc822" ? OLMAttachment::AttachEmbeddedMessage
                                                                                 : OLMAttachment::AttachByValue;
        }
        m_attachments->push_back(attachment);
    }
    // Named as read, not as written: a message written from its stored
    // source, or one a run passes over, looks none of its files up again.
    if (m_named && !named.empty()) m_named->Add(named);
}

// Begin and end each trigger the load, but the vectors are built once, so iterators from separate
// calls pair correctly.
std::vector<OLMRecipient>::iterator OLMEmailMessage::RecipientsBegin() {
    LoadRecipients();
    return m_recipients->begin();
}
std::vector<OLMRecipient>::iterator OLMEmailMessage::RecipientsEnd() {
    LoadRecipients();
    return m_recipients->end();
}
std::vector<OLMAttachment>::iterator OLMEmailMessage::AttachmentsBegin() {
    LoadAttachments();
    return m_attachments->begin();
}
std::vector<OLMAttachment>::iterator OLMEmailMessage::AttachmentsEnd() {
    LoadAttachments();
    return m_attachments->end();
}

std::vector<std::string> OLMEmailMessage::GetCategories() {
    return OLMCategoryNames(m_itemNode.child("OPFMessageCopyCategoryList"));
}

// The archive store keys attachment files by their names composed (NFC); a
// message may name one in the other form, as a Mac's tools write names.
uint64_t OLMEmailMessage::GetAttachmentEntryOffset(const std::string& entryName) const {
    // The name as written is tried first; the composed form is looked up only when it differs,
    // e.g. an "e" followed by a combining accent rather than a precomposed accented letter.
    uint64_t offset = FindAttachmentEntry(entryName);
    if (offset == 0) {
        const std::string composed = ComposedText(entryName);
        if (composed != entryName) offset = FindAttachmentEntry(composed);
    }
    return offset;
}

uint64_t OLMEmailMessage::FindAttachmentEntry(const std::string& entryName) const {
    OLMAttachmentEntryMap::const_iterator found = m_attachmentEntries.find(entryName);
    // An offset of 0 in this document's table counts as absent and falls through to the archive's
    // table, whose value is returned as found.
    if (found != m_attachmentEntries.end() && found->second != 0) return found->second;
    if (m_archiveEntries) {
        found = m_archiveEntries->find(entryName);
        if (found != m_archiveEntries->end()) return found->second;
    }
    return 0;
}

bool OLMEmailMessage::IsEmptyArchiveEntry(const std::string& entryName) const {
    // False when no table of empty entries has been set; otherwise either form of the name
    // matches.
    return m_emptyArchiveEntries &&
           (m_emptyArchiveEntries->count(entryName) > 0 || m_emptyArchiveEntries->count(ComposedText(entryName)) > 0);
}
