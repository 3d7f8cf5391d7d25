#pragma once
// Writes one archive message as RFC 822/MIME text: the message's own stored
// MIME source when the archive keeps it (only its line ends adapted), else
// synthesized headers and a MIME body built from the record, with the
// attachments streamed from the archive.
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

class CountingStreamBuffer;
class OLMAttachment;
class OLMEmailMessage;
class OLMFileProxy;

namespace KorvaneMIMEEngineCommon {

// The boundary prefixes of the three multipart kinds.
struct MIMEBoundaryPrefixes {
    static const char* const kMixed;
    static const char* const kRelated;
    static const char* const kAlternative;
};

class OLMMessageToRFCConverter {
public:
    // lfOnly: lines end in LF (inside an mbox) instead of CR LF. startValue
    // seeds message numbers and identifiers; with the same non-zero value the
    // same message always gives the same bytes (0 takes the clock).
    OLMMessageToRFCConverter(bool lfOnly, int startValue);
    virtual ~OLMMessageToRFCConverter();

    // 2 when message is null, else 0. The message goes to `out` as it is
    // made, attachments piece by piece: nothing of it is held whole. A
    // damaged or missing attachment, or one that would take the message past
    // the size a message may have, is reported on the diagnostic stream (and
    // in GetFailedAttachments) and left out; the rest of the message is
    // written all the same.
    virtual int Convert(std::ostream& out, OLMEmailMessage* message, OLMFileProxy* source);

    // An attachment the last Convert could not write whole: its name and what
    // went wrong ("is missing from the archive", ...).
    struct AttachmentFailure {
        std::string name;
        std::string what;
    };
    const std::vector<AttachmentFailure>& GetFailedAttachments() const { return m_failedAttachments; }
    int GetFailedAttachmentCount() const { return static_cast<int>(m_failedAttachments.size()); }

private:
    // What the body structure holds (any combination). Related parts are the
    // attachments the HTML shows (it names their Content-ID), mixed parts all
    // others.
    enum StructureBits { kPlainOnly = 1, kRelatedParts = 4, kMixedParts = 8, kAlternativeParts = 16 };

    // An embedded message as examined before the headers are written.
    struct EmbeddedEntry {
        std::string entryName;
        bool has8Bit = false;
        bool needsBinary = false;
    };

    int WriteMessage(std::ostream& out, OLMEmailMessage* message, OLMFileProxy* source);
    void WriteStoredSource(std::ostream& out, const std::string& source);
    void WriteSynthesizedHeaders(std::ostream& out, OLMEmailMessage* message);
    // Writes the line folded (as a structured header when `structured`);
    // false (with an error line) when it cannot be written within the longest
    // line a header may have.
    bool WriteHeaderLine(std::ostream& out, const std::string& line, bool structured = false);
    void WriteAddressHeader(std::ostream& out, const char* name, const std::vector<std::string>& entries);
    void WriteMessageID(std::ostream& out, OLMEmailMessage* message);
    void ClassifyBodyStructure(OLMEmailMessage* message);
    bool IsInlinePart(const OLMAttachment& attachment) const;
    void ChooseBoundaries(OLMEmailMessage* message, OLMFileProxy* source);
    void WriteContentHeaders(std::ostream& out);
    void WriteTextParts(std::ostream& out, OLMEmailMessage* message);
    void WriteAttachments(std::ostream& out, OLMEmailMessage* message, OLMFileProxy* source);
    void WriteAttachmentPart(std::ostream& out, const OLMAttachment& attachment, OLMFileProxy* source);
    void WriteEmbeddedMessagePart(std::ostream& out, const OLMAttachment& attachment, OLMFileProxy* source);
    void WriteEncodedBody(std::ostream& out, const std::string& text);
    void WriteDelimiter(std::ostream& out, const std::string& boundary);
    void WriteCloseDelimiter(std::ostream& out, const std::string& boundary);
    void ReportAttachmentFailure(const char* function, const OLMAttachment& attachment, const std::string& what);
    void RecordAttachmentFailure(const OLMAttachment& attachment, const std::string& what);
    const EmbeddedEntry* FindEmbeddedEntry(const std::string& entryName) const;
    bool FitsInMessage(const OLMAttachment& attachment, uint64_t entrySize) const;

    bool m_lfOnly;
    const char* m_lineEnd;
    int m_messageNumber;
    std::string m_identifier;
    int m_structureBits;
    int m_topLevelKind;

    // Per synthesized message: a digest of its content, which makes boundaries
    // and synthesized identifiers differ between messages written in the same
    // second, and the boundaries made from it.
    uint64_t m_messageDigest;
    std::string m_mixedBoundary;
    std::string m_relatedBoundary;
    std::string m_alternativeBoundary;
    std::vector<EmbeddedEntry> m_embeddedEntries;
    // A stored source without a header block: the text of a message written
    // from its record when the record has none.
    std::string m_headerlessSource;
    // The Content-IDs the HTML body refers to ("cid:" URLs, decoded).
    std::set<std::string> m_referencedContentIDs;
    std::vector<AttachmentFailure> m_failedAttachments;
    const CountingStreamBuffer* m_written = nullptr;  // what Convert has written so far
};

// Whether an attachment is written as an attached message.
bool IsEmbeddedMessageAttachment(const OLMAttachment& attachment);

// The Content-IDs an HTML text refers to through "cid:" URLs (RFC 2392),
// percent-decoded, without angle brackets, and with the domain in lower
// case (the form IsReferencedContentID looks them up in).
std::set<std::string> FindReferencedContentIDs(const std::string& html);

// Whether a Content-ID (with or without its angle brackets) is one of the
// referenced ones: the local part compared exactly, the domain in any case,
// as for any message identifier.
bool IsReferencedContentID(const std::string& contentID, const std::set<std::string>& referenced);

}  // namespace KorvaneMIMEEngineCommon
