#pragma once
// The mail record: one archive message document, read by MAPI property tag,
// with its address lists and attachment descriptions.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <pugixml.hpp>

#include "olm/XMLPropertyContainer.h"

// Full archive name of an attachment file (UTF-8, as stored) -> entry offset.
typedef std::map<std::string, uint64_t> OLMAttachmentEntryMap;

class OLMRecipient final : public IXMLPropertyContainer {
public:
    enum Kind { KindTo = 1, KindCc = 2, KindBcc = 3, KindSender = 4, KindFrom = 5, KindReplyTo = 6 };
    OLMRecipient(pugi::xml_node node, int kind);

    int kind;
    std::string address;
    std::string name;
    int addressType;
};

class OLMAttachment final : public IXMLPropertyContainer {
public:
    enum AttachMethod { AttachByValue = 1, AttachNoData = 4, AttachEmbeddedMessage = 5 };
    explicit OLMAttachment(pugi::xml_node node);

    int64_t fileSize;
    bool fileSizeGiven = false;  // the document gives a size, 0 perhaps
    std::string entryName;       // the archive entry holding the data
    std::string name;            // the file name shown to the user
    int attachMethod;
    std::string contentID;
    std::string contentType;
    std::string extension;
    std::string contentName;  // no archive attribute fills it
    std::string contentLocation;
};

// The three importance levels every output knows (the values of MAPI's
// PidTagImportance).
enum OLMImportance { ImportanceLow = 0, ImportanceNormal = 1, ImportanceHigh = 2 };

// The archive's priority runs from 1 (highest) to 5 (lowest), 3 being normal.
int ImportanceOfArchivePriority(int priority);

// What to say of an attachment whose archive entry holds fewer bytes than
// declared: both sizes, so it is neither taken for missing nor for whole.
inline std::string EntryDamage(uint64_t held, uint64_t declared) {
    return "is damaged in the archive: its entry holds " + std::to_string(held) + " bytes of the " +
           std::to_string(declared) + " declared";
}

// An entry that is there but empty while the message gives it a size.
inline std::string EmptyEntryDamage(const OLMAttachment& attachment) {
    return EntryDamage(0, static_cast<uint64_t>(attachment.fileSize));
}

// The attachment files messages found by their names while they were read,
// shared by the archive store and the messages it gives: what no message
// named is said once a conversion is done.
class OLMAttachmentsNamed {
public:
    // The files one message names, under one lock.
    void Add(const std::vector<uint64_t>& entryOffsets) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_offsets.insert(entryOffsets.begin(), entryOffsets.end());
    }
    bool Has(uint64_t entryOffset) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_offsets.count(entryOffset) > 0;
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_set<uint64_t> m_offsets;
};

class OLMEmailMessage : public IXMLPropertyContainer {
public:
    // entries: the attachment files listed with this document. archiveEntries
    // (optional, shared): every attachment file of the archive, consulted for
    // names the first table lacks, so an attachment stored anywhere in the
    // archive reaches its message. isCancelled (optional): asked while the
    // document loads; a load it stops leaves the record unreadable, unreported.
    OLMEmailMessage(const char* xml, uint64_t size, const OLMAttachmentEntryMap& entries,
                    boost::shared_ptr<const OLMAttachmentEntryMap> archiveEntries =
                        boost::shared_ptr<const OLMAttachmentEntryMap>(),
                    const OLMCancelQuery& isCancelled = OLMCancelQuery());
    virtual ~OLMEmailMessage() = default;

    const char* GetTagName(uint32_t tag) override;
    // The stored MIME source and the attachments' entry names.
    bool IsBytesField(const char* name) const override;
    virtual bool IsRead();
    virtual bool HasHTML();
    virtual int GetHTMLCodePage() { return 65001; }
    virtual bool GetHTMLBody(std::string& out);
    virtual bool GetSource(std::string& out);
    virtual bool HasPlainText() { return true; }
    virtual int GetPlainTextCodePage() { return 65001; }
    virtual bool GetPlainTextBody(std::string& out);
    virtual bool HasRichText();
    virtual uint64_t GetSize() { return m_size; }
    // When the message was sent: the sent time, or, where that is absent or
    // 0, the time it was received, or else the last modification time (which
    // archives set to the moment of the export). 0 when none is known.
    int64_t GetMessageDate();

    // False when the document could not be parsed or holds no message:
    // such a record finds no values.
    bool IsReadable() const { return bool(m_itemNode); }
    // Why an unreadable document was left unread when it was refused whole
    // (its declared encoding cannot be read, or it holds more elements than
    // its size allows: OLMDocumentParse::refusal), for the item's report
    // line; empty otherwise.
    const std::string& GetRefusal() const { return m_refusal; }
    // Where and why the document's parse stopped (OLMParseFailureText);
    // empty when it parsed whole. A readable record then holds only what
    // came before.
    const std::string& GetParseFailure() const { return m_parseFailure; }
    // Of a document whose parse stopped part-way: whether its message had
    // ended before the damage (only what follows it, such as trailing bytes,
    // is damaged), so that the record holds the whole message.
    bool IsMessageWhole() const { return m_parseFailure.empty() || m_messageWhole; }
    // Whether the record holds any of the message's headers: its addresses,
    // subject, dates, Message-ID or stored source.
    bool HasHeaders() const;

    OLMRecipient* GetFromAddress();
    OLMRecipient* GetSenderAddress();
    std::vector<OLMRecipient>::iterator RecipientsBegin();
    std::vector<OLMRecipient>::iterator RecipientsEnd();
    std::vector<OLMAttachment>::iterator AttachmentsBegin();
    std::vector<OLMAttachment>::iterator AttachmentsEnd();
    std::vector<std::string> GetCategories();
    // 0 when no attachment file of that name exists in the archive.
    uint64_t GetAttachmentEntryOffset(const std::string& entryName) const;
    // The message's importance (an OLMImportance) from its priority; false when
    // the record has no priority.
    bool GetImportance(int& importance);

    // The archive's attachment entries that hold no bytes at all: an
    // attachment found there is damaged, not missing.
    void SetEmptyArchiveEntries(boost::shared_ptr<const OLMAttachmentEntryMap> entries) {
        m_emptyArchiveEntries = entries;
    }
    bool IsEmptyArchiveEntry(const std::string& entryName) const;
    // Where the attachment files this message names are marked as named, all
    // of them once its attachments are loaded (as the iterator does for every
    // message it gives), whether or not the message is written, or how.
    void SetAttachmentsNamed(boost::shared_ptr<OLMAttachmentsNamed> named) { m_named = named; }

private:
    OLMRecipient* FindAddress(boost::shared_ptr<OLMRecipient>& cache, const char* list, int kind);
    void LoadRecipients();
    void LoadAttachments();
    // The entry of that exact name: this document's first, then the archive's.
    uint64_t FindAttachmentEntry(const std::string& entryName) const;

    boost::shared_ptr<pugi::xml_document> m_document;
    std::string m_refusal;
    std::string m_parseFailure;
    bool m_messageWhole = false;
    boost::shared_ptr<OLMRecipient> m_from;
    boost::shared_ptr<OLMRecipient> m_sender;
    boost::shared_ptr<std::vector<OLMRecipient>> m_recipients;
    boost::shared_ptr<std::vector<OLMAttachment>> m_attachments;
    OLMAttachmentEntryMap m_attachmentEntries;
    boost::shared_ptr<const OLMAttachmentEntryMap> m_archiveEntries;
    boost::shared_ptr<const OLMAttachmentEntryMap> m_emptyArchiveEntries;
    boost::shared_ptr<OLMAttachmentsNamed> m_named;
    uint64_t m_size;
};
