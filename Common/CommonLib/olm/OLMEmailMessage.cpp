#include "olm/OLMEmailMessage.h"

#include <cstring>

#include "core/ErrorLogFile.h"
#include "core/Limits.h"
#include "mail/BodyFormat.h"

namespace {

struct TagRow {
    uint32_t tag;
    const char* element;
};

const TagRow kMessageTags[] = {
    {0x00170003, "OPFMessageGetPriority"},      {0x0037001F, "OPFMessageCopySubject"},
    {0x00390040, "OPFMessageCopySentTime"},     {0x0070001F, "OPFMessageCopyThreadTopic"},
    {0x0E060040, "OPFMessageCopyReceivedTime"}, {0x1000001F, "OPFMessageCopyBody"},
    {0x1013001F, "OPFMessageCopyHTMLBody"},     {0x10130102, "OPFMessageCopyHTMLBody"},
    {0x1035001F, "OPFMessageCopyMessageID"},    {0x1039001F, "OPFMessageCopyReferences"},
    {0x1042001F, "OPFMessageCopyInReplyTo"},    {0x30080040, "OPFMessageCopyModDate"},
};

constexpr uint32_t kTagBody = 0x1000001F;
constexpr uint32_t kTagHTMLBody = 0x1013001F;

std::string AttributeText(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }

}  // namespace

OLMRecipient::OLMRecipient(pugi::xml_node node, int kind_)
    : IXMLPropertyContainer(node),
      kind(kind_),
      address(AttributeText(node, "OPFContactEmailAddressAddress")),
      name(AttributeText(node, "OPFContactEmailAddressName")),
      addressType(ParseOLMInt(node.attribute("OPFContactEmailAddressType").value())) {}

OLMAttachment::OLMAttachment(pugi::xml_node node)
    : IXMLPropertyContainer(node), fileSize(0), attachMethod(AttachByValue) {
    pugi::xml_attribute size = node.attribute("OPFAttachmentContentFileSize");
    if (size) fileSize = ParseOLMNumber(size.value());
    name = AttributeText(node, "OPFAttachmentName");
    contentID = AttributeText(node, "OPFAttachmentContentID");
    contentLocation = AttributeText(node, "OPFAttachmentContentLocation");
    extension = AttributeText(node, "OPFAttachmentContentExtension");
    pugi::xml_attribute type = node.attribute("OPFAttachmentContentType");
    if (type) {
        contentType = type.value();
        if (contentType == "message/rfc822") attachMethod = AttachEmbeddedMessage;
    } else {
        contentType = "application/octet-stream";
    }
    if (fileSize == 0) attachMethod = AttachNoData;
    entryName = AttributeText(node, "OPFAttachmentURL");
}

OLMEmailMessage::OLMEmailMessage(const char* xml, uint64_t size, const OLMAttachmentEntryMap& entries,
                                 boost::shared_ptr<const OLMAttachmentEntryMap> archiveEntries)
    : document_(new pugi::xml_document), attachmentEntries_(entries), archiveEntries_(archiveEntries), size_(size) {
    if (!xml || size == 0) return;
    if (size > VelquistLimits::kMaxXMLDocumentBytes) {
        ReportErrorLine("ERROR: OLMEmailMessage::OLMEmailMessage - message document of %llu bytes is too large\n",
                        static_cast<unsigned long long>(size));
        return;
    }
    pugi::xml_parse_result parsed =
        document_->load_buffer(xml, static_cast<size_t>(size), pugi::parse_full, pugi::encoding_utf8);
    itemNode_ = document_->child("emails").child("email");
    if (!parsed && itemNode_) {
        // A document cut short still gives what was read before the damage.
        ReportErrorLine("ERROR: OLMEmailMessage::OLMEmailMessage - damaged message document (%s at byte %lld)\n",
                        parsed.description(), static_cast<long long>(parsed.offset));
    }
}

const char* OLMEmailMessage::GetTagName(uint32_t tag) {
    for (const TagRow& row : kMessageTags)
        if (row.tag == tag) return row.element;
    return nullptr;
}

bool OLMEmailMessage::IsRead() { return OLMChildFlag(itemNode_, "OPFMessageGetIsRead"); }
bool OLMEmailMessage::HasHTML() { return OLMChildFlag(itemNode_, "OPFMessageGetHasHTML"); }
bool OLMEmailMessage::HasRichText() { return OLMChildFlag(itemNode_, "OPFMessageGetHasRichText"); }

bool OLMEmailMessage::GetHTMLBody(std::string& out) {
    if (!HasHTML()) return false;
    return GetStringProperty(kTagHTMLBody, out);
}

bool OLMEmailMessage::GetSource(std::string& out) {
    pugi::xml_node element = itemNode_.child("OPFMessageCopySource");
    if (!element) return false;
    out = OLMElementText(element);
    return true;
}

bool OLMEmailMessage::GetPlainTextBody(std::string& out) {
    if (HasHTML() || HasRichText()) {
        std::string html;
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
    if (cache) return cache.get();
    pugi::xml_node node = itemNode_.child(list).child("emailAddress");
    if (!node) return nullptr;
    cache.reset(new OLMRecipient(node, kind));
    return cache.get();
}

OLMRecipient* OLMEmailMessage::GetFromAddress() {
    return FindAddress(from_, "OPFMessageCopyFromAddresses", OLMRecipient::KindFrom);
}

OLMRecipient* OLMEmailMessage::GetSenderAddress() {
    return FindAddress(sender_, "OPFMessageCopySenderAddress", OLMRecipient::KindSender);
}

void OLMEmailMessage::LoadRecipients() {
    if (recipients_) return;
    recipients_.reset(new std::vector<OLMRecipient>);
    static const struct {
        const char* list;
        int kind;
    } kLists[] = {{"OPFMessageCopyToAddresses", OLMRecipient::KindTo},
                  {"OPFMessageCopyCCAddresses", OLMRecipient::KindCc},
                  {"OPFMessageCopyBCCAddresses", OLMRecipient::KindBcc},
                  {"OPFMessageCopyReplyToAddresses", OLMRecipient::KindReplyTo}};
    for (const auto& list : kLists) {
        for (pugi::xml_node child : itemNode_.child(list.list).children()) {
            if (child.type() == pugi::node_element) recipients_->push_back(OLMRecipient(child, list.kind));
        }
    }
}

void OLMEmailMessage::LoadAttachments() {
    if (attachments_) return;
    attachments_.reset(new std::vector<OLMAttachment>);
    for (pugi::xml_node child : itemNode_.child("OPFMessageCopyAttachmentList").children()) {
        if (child.type() != pugi::node_element) continue;
        OLMAttachment attachment(child);
        // Archives leave the size out, or write 0, for some attachments whose
        // data is there all the same: the entry decides, not the attribute.
        if (attachment.attachMethod == OLMAttachment::AttachNoData && !attachment.entryName.empty() &&
            GetAttachmentEntryOffset(attachment.entryName) != 0) {
            attachment.attachMethod = attachment.contentType == "message/rfc822" ? OLMAttachment::AttachEmbeddedMessage
                                                                                 : OLMAttachment::AttachByValue;
        }
        attachments_->push_back(attachment);
    }
}

std::vector<OLMRecipient>::iterator OLMEmailMessage::RecipientsBegin() {
    LoadRecipients();
    return recipients_->begin();
}
std::vector<OLMRecipient>::iterator OLMEmailMessage::RecipientsEnd() {
    LoadRecipients();
    return recipients_->end();
}
std::vector<OLMAttachment>::iterator OLMEmailMessage::AttachmentsBegin() {
    LoadAttachments();
    return attachments_->begin();
}
std::vector<OLMAttachment>::iterator OLMEmailMessage::AttachmentsEnd() {
    LoadAttachments();
    return attachments_->end();
}

std::vector<std::string> OLMEmailMessage::GetCategories() {
    return OLMCategoryNames(itemNode_.child("OPFMessageCopyCategoryList"));
}

uint64_t OLMEmailMessage::GetAttachmentEntryOffset(const std::string& entryName) {
    OLMAttachmentEntryMap::const_iterator found = attachmentEntries_.find(entryName);
    if (found != attachmentEntries_.end() && found->second != 0) return found->second;
    if (archiveEntries_) {
        found = archiveEntries_->find(entryName);
        if (found != archiveEntries_->end()) return found->second;
    }
    return 0;
}
