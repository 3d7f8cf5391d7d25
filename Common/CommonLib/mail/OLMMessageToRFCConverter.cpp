#include "mail/OLMMessageToRFCConverter.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <list>
#include <sstream>

#include <boost/algorithm/string/predicate.hpp>
#include <strings.h>

#include "core/DateTimeUtilities.h"
#include "core/ErrorLogFile.h"
#include "core/KVUUID.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "core/TransferEncodings.h"
#include "mail/EMLMessage.h"
#include "mail/EmailAddress.h"
#include "mail/HeaderLines.h"
#include "mail/StreamEncodings.h"
#include "olm/OLMEmailMessage.h"
#include "olm/zip/OLMFileProxy.h"

namespace KorvaneMIMEEngineCommon {

const char* const MIMEBoundaryPrefixes::kMixed = "----=_NEXTPART_MIXED_";
const char* const MIMEBoundaryPrefixes::kRelated = "----=_NEXTPART_RELATED_";
const char* const MIMEBoundaryPrefixes::kAlternative = "----=_NEXTPART_ALTERNATE_";

namespace {

constexpr uint32_t kTagSubject = 0x0037001F;
constexpr uint32_t kTagMessageID = 0x1035001F;
constexpr uint32_t kTagReferences = 0x1039001F;
constexpr uint32_t kTagInReplyTo = 0x1042001F;
constexpr uint32_t kTagBody = 0x1000001F;
constexpr uint32_t kTagHTMLBody = 0x1013001F;

// Attempts at a boundary that no embedded message contains; each retry
// changes the digest part, so a clash twice in a row is already unheard of.
constexpr int kMaxBoundaryAttempts = 16;

const char kReceivedText[] =
    "Received: (Synthesized by Korvane MIME Converter Same as Date. Ignore in case of forensic "
    "analysis.); ";
const char kMIMEVersionText[] = "MIME-Version: 1.0 (Converted by Korvane MIME Engine Ver 2.0)";
const char kPreamble[] = "This is a multi-part message in MIME 1.0 format";
const char kTextPlainHeader[] = "Content-Type: text/plain;charset=\"utf-8\"";
const char kTextHTMLHeader[] = "Content-Type: text/html;charset=\"utf-8\"";
const char kQPEncodingHeader[] = "Content-Transfer-Encoding: quoted-printable";

// An entry that broke off while it was read names both sizes; one that was
// read whole but failed its check (a CRC mismatch) has no shortfall to name.
std::string DamagedEntryText(const IBytesStream& source, uint64_t bytesRead) {
    const uint64_t declared = source.GetEntrySize();
    if (bytesRead < declared) return EntryDamage(bytesRead, declared) + "; the readable part was kept";
    return "is damaged in the archive; the readable part was kept";
}

// FNV-1a, 64 bits: a stable digest that needs no state between runs.
class Digest {
public:
    void Add(const std::string& text) {
        for (char c : text) Mix(static_cast<unsigned char>(c));
        Mix(0xFF);  // field separator, so "ab"+"c" and "a"+"bc" differ
    }
    void Add(int64_t value) { Add(std::to_string(value)); }
    uint64_t Value() const { return m_hash; }

private:
    void Mix(unsigned char c) {
        m_hash ^= c;
        m_hash *= 0x100000001B3ull;
    }
    uint64_t m_hash = 0xCBF29CE484222325ull;
};

std::string Hex16(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string EncodedProperty(OLMEmailMessage* message, uint32_t tag) {
    std::string text;
    message->GetStringProperty(tag, text);
    EncodeHeaderWordUTF8(text);
    return text;
}

// A content type the archive gives as the type of a base64 leaf. Types that
// cannot be a base64 leaf (multiparts, messages) and text that is no type
// at all become application/octet-stream, so the data still arrives intact.
std::string LeafContentType(const std::string& type) {
    static const char kFallback[] = "application/octet-stream";
    if (type.empty() || type.find('/') == std::string::npos) return kFallback;
    // No real type comes near the longest header line.
    if (sizeof "Content-Type: " + type.size() > kMaxHeaderLineLength) return kFallback;
    for (char ch : type) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) return kFallback;
    }
    if (boost::algorithm::istarts_with(type, "multipart/") || boost::algorithm::istarts_with(type, "message/"))
        return kFallback;
    return type;
}

}  // namespace

bool IsEmbeddedMessageAttachment(const OLMAttachment& attachment) {
    return attachment.attachMethod == OLMAttachment::AttachEmbeddedMessage ||
           (attachment.attachMethod == OLMAttachment::AttachByValue &&
            boost::algorithm::iequals(attachment.contentType, "message/rfc822"));
}

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" escapes become their bytes; a "%" that starts no escape stays.
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string WithoutAngleBrackets(const std::string& id) {
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') return id.substr(1, id.size() - 2);
    return id;
}

// Where a URL inside HTML ends: at the quote, bracket or space around it.
bool EndsURL(char c) {
    return c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' || c == '(' ||
           std::isspace(static_cast<unsigned char>(c));
}

// The form two Content-IDs are compared in: without angle brackets, the
// local part as it is, the domain (after the last "@") in lower case.
std::string ContentIDKey(const std::string& id) {
    std::string key = WithoutAngleBrackets(id);
    const std::size_t at = key.rfind('@');
    if (at != std::string::npos)
        for (std::size_t i = at + 1; i < key.size(); ++i)
            key[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[i])));
    return key;
}

}  // namespace

std::set<std::string> FindReferencedContentIDs(const std::string& html) {
    std::set<std::string> found;
    for (std::size_t at = 0; at + 4 <= html.size(); ++at) {
        // The scheme in any case, and as a whole word ("acid:" names no part).
        if (strncasecmp(html.data() + at, "cid:", 4) != 0) continue;
        if (at > 0 && std::isalnum(static_cast<unsigned char>(html[at - 1]))) continue;
        std::size_t end = at + 4;
        while (end < html.size() && !EndsURL(html[end])) ++end;
        const std::string id = ContentIDKey(PercentDecoded(html.substr(at + 4, end - at - 4)));
        if (!id.empty()) found.insert(id);
        at = end - 1;
    }
    return found;
}

bool IsReferencedContentID(const std::string& contentID, const std::set<std::string>& referenced) {
    // One lookup in the keys: an HTML text may refer to a hundred thousand
    // parts, and comparing each attachment with each of them took minutes.
    return referenced.count(ContentIDKey(contentID)) != 0;
}

OLMMessageToRFCConverter::OLMMessageToRFCConverter(bool lfOnly, int startValue)
    : m_lfOnly(lfOnly),
      m_lineEnd(lfOnly ? "\n" : "\r\n"),
      m_messageNumber(startValue != 0 ? startValue : static_cast<int>(std::time(nullptr))),
      m_identifier(startValue != 0 ? GenerateSeededUUIDString(startValue) : GenerateUUIDString()),
      m_structureBits(0),
      m_topLevelKind(0),
      m_messageDigest(0) {}

OLMMessageToRFCConverter::~OLMMessageToRFCConverter() {}

int OLMMessageToRFCConverter::Convert(std::ostream& target, OLMEmailMessage* message, OLMFileProxy* source) {
    if (!message) return 2;
    m_failedAttachments.clear();
    // Counted on its way out, so attachments can be weighed against what one
    // message may hold.
    CountingStreamBuffer counter(target.rdbuf());
    std::ostream out(&counter);
    m_written = &counter;
    const int result = WriteMessage(out, message, source);
    m_written = nullptr;
    out.flush();
    if (!out) target.setstate(std::ios::badbit);
    return result;
}

int OLMMessageToRFCConverter::WriteMessage(std::ostream& out, OLMEmailMessage* message, OLMFileProxy* source) {
    std::string stored;
    m_headerlessSource.clear();
    if (message->GetSource(stored) && !stored.empty()) {
        if (ParseStoredSourceHeaders(stored)) {
            WriteStoredSource(out, stored);
            return 0;
        }
        // A source that begins with its body would leave the message without
        // any header: it is written from its record, the source serving as
        // the text when the record has none.
        m_headerlessSource.swap(stored);
    }
    ++m_messageNumber;
    ClassifyBodyStructure(message);
    ChooseBoundaries(message, source);
    WriteSynthesizedHeaders(out, message);
    WriteContentHeaders(out);
    WriteTextParts(out, message);
    if ((m_structureBits & kAlternativeParts) && m_topLevelKind != kAlternativeParts) {
        out << m_lineEnd;
        WriteCloseDelimiter(out, m_alternativeBoundary);
        out << m_lineEnd << m_lineEnd;
    }
    WriteAttachments(out, message, source);
    if (m_topLevelKind != kPlainOnly) {
        out << m_lineEnd;
        WriteCloseDelimiter(out, m_topLevelKind == kMixedParts     ? m_mixedBoundary
                                 : m_topLevelKind == kRelatedParts ? m_relatedBoundary
                                                                   : m_alternativeBoundary);
        out << m_lineEnd << m_lineEnd << m_lineEnd;
    }
    out.flush();
    return 0;
}

// The stored source is the message as sent (a signature covers it), so only
// its line ends change: each becomes exactly one line end of the output.
void OLMMessageToRFCConverter::WriteStoredSource(std::ostream& out, const std::string& source) {
    if (m_lfOnly) {
        FromEscapeState state;
        WriteFromEscapedChunk(source.data(), source.size(), true, state, out);
    } else {
        CRLFNormalizeState state;
        WriteCRLFNormalizedChunk(source.data(), source.size(), state, out);
    }
    out.flush();
}

bool OLMMessageToRFCConverter::WriteHeaderLine(std::ostream& out, const std::string& line, bool structured) {
    const std::string folded = structured ? FoldStructuredHeaderLine(line, m_lfOnly) : FoldHeaderLine(line, m_lfOnly);
    if (folded.empty()) {
        const std::string name = line.substr(0, line.find(':'));
        ReportErrorLine("OLMMessageToRFCConverter : WriteHeaderLine",
                        "the %s header holds a word longer than a header line may be; it was left out", name.c_str());
        return false;
    }
    out << folded;
    return true;
}

// One entry per line as long as every line fits; otherwise the entries run on
// and fold wherever there is room.
void OLMMessageToRFCConverter::WriteAddressHeader(std::ostream& out, const char* name,
                                                  const std::vector<std::string>& entries) {
    if (entries.empty()) return;
    std::string layout = std::string(name) + ": " + entries.front();
    std::string runOn = layout;
    bool fits = layout.size() + (entries.size() > 1 ? 1 : 0) <= kFoldedHeaderLineLength;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        layout += std::string(",") + m_lineEnd + " " + entries[i];
        runOn += ", " + entries[i];
        fits = fits && 1 + entries[i].size() + (i + 1 < entries.size() ? 1 : 0) <= kFoldedHeaderLineLength;
    }
    if (fits) {
        out << layout << m_lineEnd;
    } else {
        WriteHeaderLine(out, runOn, true);
    }
}

void OLMMessageToRFCConverter::WriteSynthesizedHeaders(std::ostream& out, OLMEmailMessage* message) {
    const int64_t date = message->GetMessageDate();
    if (date != 0) {
        char text[256];
        FormatMBOXFromLineDate(static_cast<time_t>(date), text, sizeof text);
        WriteHeaderLine(out, std::string(kReceivedText) + text);
    }
    if (OLMRecipient* from = message->GetFromAddress()) {
        const std::string value = FormatAddress(from->name, from->address);
        if (!value.empty()) WriteAddressHeader(out, "From", {value});
    }
    if (OLMRecipient* sender = message->GetSenderAddress()) {
        const std::string value = FormatAddress(sender->name, sender->address);
        if (!value.empty()) WriteAddressHeader(out, "Sender", {value});
    }
    static const struct {
        int kind;
        const char* header;
    } kRecipientHeaders[] = {{OLMRecipient::KindTo, "To"},
                             {OLMRecipient::KindCc, "Cc"},
                             {OLMRecipient::KindBcc, "Bcc"},
                             {OLMRecipient::KindReplyTo, "Reply-To"}};
    for (const auto& row : kRecipientHeaders) {
        std::vector<std::string> entries;
        for (auto it = message->RecipientsBegin(); it != message->RecipientsEnd(); ++it) {
            if (it->kind != row.kind) continue;
            // A recipient without name and address has nothing to write.
            std::string entry = FormatAddress(it->name, it->address);
            if (!entry.empty()) entries.push_back(std::move(entry));
        }
        WriteAddressHeader(out, row.header, entries);
    }
    if (date != 0) out << "Date: " << FormatRFC822Date(static_cast<time_t>(date)) << m_lineEnd;
    std::string subject;
    if (message->GetStringProperty(kTagSubject, subject)) {
        EncodeHeaderText(subject);
        WriteHeaderLine(out, "Subject: " + subject);
    }
    WriteMessageID(out, message);
    int importance = ImportanceNormal;
    if (message->GetImportance(importance)) {
        out << "Importance: "
            << (importance == ImportanceHigh  ? "High"
                : importance == ImportanceLow ? "Low"
                                              : "Normal")
            << m_lineEnd;
    }
    const std::string inReplyTo = EncodedProperty(message, kTagInReplyTo);
    if (!inReplyTo.empty()) WriteHeaderLine(out, "In-Reply-To:" + inReplyTo);
    const std::string references = EncodedProperty(message, kTagReferences);
    if (!references.empty()) WriteHeaderLine(out, "References: " + references);
    out << kMIMEVersionText << m_lineEnd;
    out.flush();
}

void OLMMessageToRFCConverter::WriteMessageID(std::ostream& out, OLMEmailMessage* message) {
    std::string id = EncodedProperty(message, kTagMessageID);
    if (!id.empty()) {
        if (id.front() != '<') id.insert(0, "<");
        if (id.back() != '>') id += '>';
        // Identifiers of the form "<nnnnnnnn.rest>" are made unique per message
        // number by putting the number in front.
        const std::string::size_type dot = id.find('.');
        if (id.size() >= 10 && dot == 9 && id.find('%') > dot) {
            id = "<" + std::to_string(m_messageNumber) + "." + id.substr(1);
        }
        const std::string line = FoldHeaderLine("Message-ID:" + id, m_lfOnly);
        if (!line.empty()) {
            out << line;
            return;
        }
        ReportErrorLine("OLMMessageToRFCConverter : WriteMessageID",
                        "the message identifier is longer than a header line may be; a new one was made");
    }
    // The digest keeps messages of the same second (same number and
    // identifier) apart; mail programs drop messages whose ids repeat.
    id = "<" + m_identifier + "." + Hex16(m_messageDigest) + "@" + std::to_string(m_messageNumber) + ">";
    out << "Message-ID:" << id << m_lineEnd;
}

// A part carrying a Content-ID is not yet one the HTML shows: documents,
// delivery reports and cards carry them too, and inside multipart/related
// they are hidden from every reader that lists attachments. Only the parts
// the HTML names go there.
void OLMMessageToRFCConverter::ClassifyBodyStructure(OLMEmailMessage* message) {
    m_structureBits = 0;
    m_referencedContentIDs.clear();
    std::string html;
    if (message->HasHTML() && message->GetHTMLBody(html)) m_referencedContentIDs = FindReferencedContentIDs(html);
    html = std::string();
    for (auto it = message->AttachmentsBegin(); it != message->AttachmentsEnd(); ++it) {
        m_structureBits |= IsInlinePart(*it) ? kRelatedParts : kMixedParts;
    }
    m_structureBits |= message->HasHTML() ? kAlternativeParts : kPlainOnly;
}

bool OLMMessageToRFCConverter::IsInlinePart(const OLMAttachment& attachment) const {
    return !attachment.contentID.empty() && IsReferencedContentID(attachment.contentID, m_referencedContentIDs);
}

// Boundaries carry the message number and a digest of the message, so two
// messages never share them, and are checked against every attached message
// (whose text is copied verbatim and could hold a delimiter line).
void OLMMessageToRFCConverter::ChooseBoundaries(OLMEmailMessage* message, OLMFileProxy* source) {
    Digest digest;
    digest.Add(m_identifier);
    digest.Add(m_messageNumber);
    std::string text;
    for (uint32_t tag : {kTagSubject, kTagMessageID, kTagInReplyTo, kTagReferences}) {
        message->GetStringProperty(tag, text);
        digest.Add(text);
    }
    digest.Add(message->GetMessageDate());
    for (OLMRecipient* r : {message->GetFromAddress(), message->GetSenderAddress()}) {
        digest.Add(r ? r->name + "\n" + r->address : std::string());
    }
    for (auto it = message->RecipientsBegin(); it != message->RecipientsEnd(); ++it) {
        digest.Add(std::to_string(it->kind) + it->name + "\n" + it->address);
    }
    for (uint32_t tag : {kTagBody, kTagHTMLBody}) {
        message->GetStringProperty(tag, text);
        digest.Add(text);
    }
    m_embeddedEntries.clear();
    for (auto it = message->AttachmentsBegin(); it != message->AttachmentsEnd(); ++it) {
        digest.Add(it->entryName + "\n" + it->name + "\n" + it->contentID);
        digest.Add(it->fileSize);
        if (IsEmbeddedMessageAttachment(*it) && !it->entryName.empty()) {
            EmbeddedEntry entry;
            entry.entryName = it->entryName;
            m_embeddedEntries.push_back(entry);
        }
    }
    m_messageDigest = digest.Value();

    uint64_t salt = m_messageDigest;
    for (int attempt = 0; attempt < kMaxBoundaryAttempts; ++attempt) {
        const std::string token = std::to_string(m_messageNumber) + "." + Hex16(salt);
        bool clash = false;
        for (EmbeddedEntry& entry : m_embeddedEntries) {
            const uint64_t offset = message->GetAttachmentEntryOffset(entry.entryName);
            if (!source || offset == 0) continue;
            EntryScanResult scan;
            if (source->OpenEntry(offset)) {
                ScanBytesStream(*source, token, scan);
                entry.has8Bit = scan.has8Bit;
                entry.needsBinary = scan.needsBinary;
                clash = clash || scan.containsNeedle;
            }
            source->CloseCurrentEntry();
        }
        m_mixedBoundary = MIMEBoundaryPrefixes::kMixed + token;
        m_relatedBoundary = MIMEBoundaryPrefixes::kRelated + token;
        m_alternativeBoundary = MIMEBoundaryPrefixes::kAlternative + token;
        if (!clash) break;
        Digest next;
        next.Add(static_cast<int64_t>(salt));
        salt = next.Value();
    }
}

void OLMMessageToRFCConverter::WriteDelimiter(std::ostream& out, const std::string& boundary) {
    out << "--" << boundary << m_lineEnd;
}

void OLMMessageToRFCConverter::WriteCloseDelimiter(std::ostream& out, const std::string& boundary) {
    out << "--" << boundary << "--";
}

void OLMMessageToRFCConverter::WriteContentHeaders(std::ostream& out) {
    if (m_structureBits & kMixedParts) {
        m_topLevelKind = kMixedParts;
    } else if (m_structureBits & kRelatedParts) {
        m_topLevelKind = kRelatedParts;
    } else if (m_structureBits & kAlternativeParts) {
        m_topLevelKind = kAlternativeParts;
    } else {
        m_topLevelKind = kPlainOnly;
    }
    switch (m_topLevelKind) {
        case kMixedParts:
            out << "Content-Type: multipart/mixed;" << m_lineEnd << "  boundary=\"" << m_mixedBoundary << "\""
                << m_lineEnd << m_lineEnd;
            break;
        case kRelatedParts:
            out << "Content-Type: multipart/related;" << m_lineEnd << "    boundary=\"" << m_relatedBoundary << "\""
                << m_lineEnd << m_lineEnd;
            break;
        case kAlternativeParts:
            out << "Content-Type: multipart/alternative;" << m_lineEnd << "    boundary=\"" << m_alternativeBoundary
                << "\"" << m_lineEnd << m_lineEnd;
            break;
        default: out << kTextPlainHeader << m_lineEnd << kQPEncodingHeader << m_lineEnd << m_lineEnd; return;
    }
    out << kPreamble << m_lineEnd << m_lineEnd;
    if (m_topLevelKind == kMixedParts || m_topLevelKind == kRelatedParts) {
        WriteDelimiter(out, m_topLevelKind == kMixedParts ? m_mixedBoundary : m_relatedBoundary);
    }
    if (m_topLevelKind == kMixedParts && (m_structureBits & kRelatedParts)) {
        // The boundary holds "=", which a parameter may carry only when quoted.
        out << "Content-Type: multipart/related;" << m_lineEnd << "   boundary=\"" << m_relatedBoundary << "\""
            << m_lineEnd << m_lineEnd;
        WriteDelimiter(out, m_relatedBoundary);
    }
    if ((m_topLevelKind == kMixedParts || m_topLevelKind == kRelatedParts) && (m_structureBits & kAlternativeParts)) {
        out << "Content-Type: multipart/alternative;" << m_lineEnd << "    boundary=\"" << m_alternativeBoundary << "\""
            << m_lineEnd;
    }
}

// The encoded body has no hard line breaks, so the line end that follows it
// in the output belongs to the next delimiter and the body decodes to the
// text exactly.
void OLMMessageToRFCConverter::WriteEncodedBody(std::ostream& out, const std::string& text) {
    std::string encoded;
    QuotedPrintableEncode(text, encoded);
    if (m_lfOnly) {
        FromEscapeState state;
        WriteFromEscapedChunk(encoded.data(), encoded.size(), true, state, out);
    } else {
        out << encoded;
    }
}

void OLMMessageToRFCConverter::WriteTextParts(std::ostream& out, OLMEmailMessage* message) {
    const bool alternative = (m_structureBits & kAlternativeParts) != 0;
    if (alternative) {
        out << m_lineEnd;
        WriteDelimiter(out, m_alternativeBoundary);
    }
    if (m_topLevelKind != kPlainOnly) {
        out << kTextPlainHeader << m_lineEnd << kQPEncodingHeader << m_lineEnd << m_lineEnd;
    }
    std::string body;
    if (!message->GetPlainTextBody(body)) body = m_headerlessSource;
    WriteEncodedBody(out, body);
    if (m_topLevelKind == kPlainOnly) {
        // A soft line break ends the message with a line end that decodes to
        // nothing.
        out << "=" << m_lineEnd;
    }
    if (message->HasHTML()) {
        if (alternative) {
            out << m_lineEnd;
            WriteDelimiter(out, m_alternativeBoundary);
        }
        out << kTextHTMLHeader << m_lineEnd << kQPEncodingHeader << m_lineEnd << m_lineEnd;
        if (!message->GetHTMLBody(body)) body.clear();
        WriteEncodedBody(out, body);
    }
    out.flush();
}

void OLMMessageToRFCConverter::WriteAttachments(std::ostream& out, OLMEmailMessage* message, OLMFileProxy* source) {
    // Inline parts first (they belong to the related part), then the others.
    std::list<OLMAttachment> ordered;
    for (auto it = message->AttachmentsBegin(); it != message->AttachmentsEnd(); ++it) {
        if (IsInlinePart(*it)) {
            ordered.push_front(*it);
        } else {
            ordered.push_back(*it);
        }
    }
    // A related part nested in the mixed one must be closed before the first
    // mixed part, and closed even when none of its inline parts was written.
    bool relatedOpen = m_topLevelKind == kMixedParts && (m_structureBits & kRelatedParts);
    auto closeRelated = [&]() {
        if (!relatedOpen) return;
        out << m_lineEnd;
        WriteCloseDelimiter(out, m_relatedBoundary);
        out << m_lineEnd << m_lineEnd;
        relatedOpen = false;
    };
    for (const OLMAttachment& attachment : ordered) {
        if (attachment.entryName.empty()) {
            if (attachment.attachMethod != OLMAttachment::AttachNoData) {
                ReportAttachmentFailure("WriteAttachments", attachment, "has no archive entry");
            }
            continue;
        }
        const bool inlinePart = IsInlinePart(attachment);
        const bool hasData = attachment.attachMethod == OLMAttachment::AttachByValue ||
                             attachment.attachMethod == OLMAttachment::AttachEmbeddedMessage;
        // A part is begun only once its data can be read: a delimiter followed
        // by nothing is a part without headers, which readers reject.
        if (hasData) {
            const uint64_t offset = message->GetAttachmentEntryOffset(attachment.entryName);
            if (offset == 0 && message->IsEmptyArchiveEntry(attachment.entryName)) {
                ReportAttachmentFailure("WriteAttachments", attachment, EmptyEntryDamage(attachment));
                continue;
            }
            if (offset == 0) {
                ReportErrorText("Attachment entry not found: %s", attachment.entryName.c_str());
                RecordAttachmentFailure(attachment, "is missing from the archive");
                continue;
            }
            if (!source || !source->OpenEntry(offset)) {
                if (source) source->CloseCurrentEntry();
                ReportAttachmentFailure("WriteAttachments", attachment, "cannot be opened");
                continue;
            }
            if (!FitsInMessage(attachment, source->GetEntrySize())) {
                // Refused by our bound on a written message, not damaged:
                // the line says which bound and the attachment's size.
                const std::string what = "was left out: it is " + std::to_string(source->GetEntrySize()) +
                                         " bytes, and with it the message would be larger than a message may be "
                                         "(the limit is " +
                                         std::to_string(VelquistLimits::kMaxWrittenMessageBytes) + " bytes)";
                source->CloseCurrentEntry();
                ReportAttachmentFailure("WriteAttachments", attachment, what);
                continue;
            }
        }
        if (!inlinePart) closeRelated();
        out << m_lineEnd;
        WriteDelimiter(out, inlinePart ? m_relatedBoundary : m_mixedBoundary);
        if (!hasData) {
            // No data: the part still names the (empty) file.
            WriteAttachmentPart(out, attachment, nullptr);
        } else if (IsEmbeddedMessageAttachment(attachment)) {
            WriteEmbeddedMessagePart(out, attachment, source);
        } else {
            WriteAttachmentPart(out, attachment, source);
        }
    }
    closeRelated();
}

// What the part will take, weighed before a byte of it is written: a file's
// base64 lines, or an attached message whose every line may gain a byte (its
// line ends or its quoting), each with room for the part's headers.
bool OLMMessageToRFCConverter::FitsInMessage(const OLMAttachment& attachment, uint64_t entrySize) const {
    constexpr uint64_t kPartHeaderRoom = 64 * 1024;
    const uint64_t limit = VelquistLimits::kMaxWrittenMessageBytes;
    if (!m_written || entrySize > limit) return entrySize <= limit;
    const uint64_t lineEnd = m_lfOnly ? 1 : 2;
    const uint64_t data =
        IsEmbeddedMessageAttachment(attachment)
            ? 2 * entrySize
            : Base64EncodedLength(static_cast<std::size_t>(entrySize)) + (entrySize / 57 + 1) * lineEnd;
    return m_written->Count() + kPartHeaderRoom + data <= limit;
}

void OLMMessageToRFCConverter::ReportAttachmentFailure(const char* function, const OLMAttachment& attachment,
                                                       const std::string& what) {
    const std::string where = std::string("OLMMessageToRFCConverter : ") + function;
    ReportErrorLine(where.c_str(), "attachment \"%s\" (%s) %s", attachment.name.c_str(), attachment.entryName.c_str(),
                    what.c_str());
    RecordAttachmentFailure(attachment, what);
}

void OLMMessageToRFCConverter::RecordAttachmentFailure(const OLMAttachment& attachment, const std::string& what) {
    m_failedAttachments.push_back(
        AttachmentFailure{attachment.name.empty() ? attachment.entryName : attachment.name, what});
}

// The entry, when there is data, is open on `source`; it is closed here.
void OLMMessageToRFCConverter::WriteAttachmentPart(std::ostream& out, const OLMAttachment& attachment,
                                                   OLMFileProxy* source) {
    try {
        WriteHeaderLine(out, "Content-Type: " + LeafContentType(attachment.contentType), true);
        out << "Content-Transfer-Encoding: base64" << m_lineEnd;
        std::string location = attachment.contentLocation;
        EncodeHeaderWordUTF8(location);
        if (!location.empty()) WriteHeaderLine(out, "Content-Location: " + location);
        std::string contentID = attachment.contentID;
        if (contentID.size() >= 2 && contentID.front() == '<' && contentID.back() == '>') {
            contentID = contentID.substr(1, contentID.size() - 2);
        }
        EncodeHeaderWordUTF8(contentID);
        if (!contentID.empty()) WriteHeaderLine(out, "Content-ID: <" + contentID + ">");
        out << FormatContentDisposition(IsInlinePart(attachment) ? "inline" : "attachment", attachment.name, m_lfOnly)
            << m_lineEnd;
        if (source) {
            // The record's file size is not compared: archives give the size of
            // the encoded form there, the entry's bytes are what counts.
            uint64_t bytesRead = 0;
            const bool intact = Base64EncodeBytesStream(*source, out, m_lineEnd, &bytesRead);
            out << m_lineEnd << m_lineEnd;
            if (!intact) {
                ReportAttachmentFailure("WriteAttachmentPart", attachment, DamagedEntryText(*source, bytesRead));
            }
            source->CloseCurrentEntry();
        }
        out.flush();
    } catch (const std::exception& e) {
        if (source) source->CloseCurrentEntry();
        ReportAttachmentFailure("WriteAttachmentPart", attachment, std::string("could not be written: ") + e.what());
    }
}

const OLMMessageToRFCConverter::EmbeddedEntry* OLMMessageToRFCConverter::FindEmbeddedEntry(
    const std::string& entryName) const {
    for (const EmbeddedEntry& entry : m_embeddedEntries) {
        if (entry.entryName == entryName) return &entry;
    }
    return nullptr;
}

// The entry is open on `source`; it is closed here.
void OLMMessageToRFCConverter::WriteEmbeddedMessagePart(std::ostream& out, const OLMAttachment& attachment,
                                                        OLMFileProxy* source) {
    try {
        // The label follows what the message holds, as found before the headers
        // were written.
        const EmbeddedEntry* scanned = FindEmbeddedEntry(attachment.entryName);
        const char* encoding = "7bit";
        if (scanned && scanned->needsBinary) {
            encoding = "binary";
        } else if (scanned && scanned->has8Bit) {
            encoding = "8bit";
        }
        out << "Content-Type: message/rfc822" << m_lineEnd << "Content-Transfer-Encoding: " << encoding << m_lineEnd
            << "Content-Disposition: attachment" << m_lineEnd << m_lineEnd;
        // Its lines end like the lines around it, so readers see one message and
        // a signature over it (made on CR LF lines) still holds.
        // Nothing follows the message: the line end before the next delimiter
        // belongs to the delimiter, so the attached message arrives unchanged.
        uint64_t bytesRead = 0;
        const bool intact = m_lfOnly ? WriteFromEscapedStream(*source, out, &bytesRead, true)
                                     : WriteCRLFNormalizedStream(*source, out, &bytesRead);
        if (!intact) {
            ReportAttachmentFailure("WriteEmbeddedMessagePart", attachment, DamagedEntryText(*source, bytesRead));
        }
        source->CloseCurrentEntry();
        out.flush();
    } catch (const std::exception& e) {
        source->CloseCurrentEntry();
        ReportAttachmentFailure("WriteEmbeddedMessagePart", attachment,
                                std::string("could not be written: ") + e.what());
    }
}

}  // namespace KorvaneMIMEEngineCommon
