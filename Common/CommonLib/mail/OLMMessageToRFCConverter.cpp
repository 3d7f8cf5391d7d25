#include "mail/OLMMessageToRFCConverter.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <list>
#include <sstream>
#include <streambuf>

#include <boost/algorithm/string/predicate.hpp>

#include "core/DateTimeUtilities.h"
#include "core/ErrorLogFile.h"
#include "core/KVUUID.h"
#include "core/StringUtilities.h"
#include "core/TransferEncodings.h"
#include "mail/EmailAddress.h"
#include "mail/StreamEncodings.h"
#include "olm/OLMEmailMessage.h"
#include "olm/OLMFileProxy.h"

namespace KorvaneMIMEEngineCommon {

const char* const MIMEBoundaryPrefixes::kMixed = "----=_NEXTPART_MIXED_";
const char* const MIMEBoundaryPrefixes::kRelated = "----=_NEXTPART_RELATED_";
const char* const MIMEBoundaryPrefixes::kAlternative = "----=_NEXTPART_ALTERNATE_";

namespace {

constexpr uint32_t kTagImportance = 0x00170003;
constexpr uint32_t kTagSubject = 0x0037001F;
constexpr uint32_t kTagSentTime = 0x00390040;
constexpr uint32_t kTagMessageID = 0x1035001F;
constexpr uint32_t kTagReferences = 0x1039001F;
constexpr uint32_t kTagInReplyTo = 0x1042001F;
constexpr uint32_t kTagModificationTime = 0x30080040;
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

// FNV-1a, 64 bits: a stable digest that needs no state between runs.
class Digest {
public:
    void Add(const std::string& text) {
        for (char c : text) Mix(static_cast<unsigned char>(c));
        Mix(0xFF);  // field separator, so "ab"+"c" and "a"+"bc" differ
    }
    void Add(int64_t value) { Add(std::to_string(value)); }
    uint64_t Value() const { return hash_; }

private:
    void Mix(unsigned char c) {
        hash_ ^= c;
        hash_ *= 0x100000001B3ull;
    }
    uint64_t hash_ = 0xCBF29CE484222325ull;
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

// The sent time, or when that is absent or 0 the last modification time.
int64_t MessageDate(OLMEmailMessage* message) {
    int64_t date = 0;
    if (!message->GetDateProperty(kTagSentTime, date) || date == 0) {
        date = 0;
        message->GetDateProperty(kTagModificationTime, date);
    }
    return date;
}

// A content type the archive gives as the type of a base64 leaf. Types that
// cannot be a base64 leaf (multiparts, messages) and text that is no type
// at all become application/octet-stream, so the data still arrives intact.
std::string LeafContentType(const std::string& type) {
    static const char kFallback[] = "application/octet-stream";
    if (type.empty() || type.find('/') == std::string::npos) return kFallback;
    for (char ch : type) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) return kFallback;
    }
    if (boost::algorithm::istarts_with(type, "multipart/") || boost::algorithm::istarts_with(type, "message/"))
        return kFallback;
    return type;
}

// A parameter value as one quoted string ('"' and '\' escaped).
std::string QuotedParameter(const std::string& value) {
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The file name parameter: ASCII names as a quoted string, other names (and
// names with line breaks) in the RFC 2231 form, which readers decode; an
// encoded word inside quotes is shown literally by many of them.
std::string FileNameParameter(const std::string& name) {
    std::string probe = name;
    if (EncodeHeaderWordUTF8(probe)) return "filename= " + QuotedParameter(name);
    return "filename*=utf-8''" + URLEscape(name);
}

// Appends what is written to a string, which then needs no copy to be
// handed on (a string stream copies its whole text out).
class StringAppendBuffer : public std::streambuf {
public:
    explicit StringAppendBuffer(std::string& target) : target_(target) { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
    int_type overflow(int_type c) override {
        Drain();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        if (n <= epptr() - pptr()) {
            std::memcpy(pptr(), data, static_cast<std::size_t>(n));
            pbump(static_cast<int>(n));
            return n;
        }
        Drain();
        target_.append(data, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override {
        Drain();
        return 0;
    }

private:
    void Drain() {
        target_.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_, buffer_ + sizeof buffer_);
    }

    std::string& target_;
    char buffer_[8192];
};

}  // namespace

bool IsEmbeddedMessageAttachment(const OLMAttachment& attachment) {
    return attachment.attachMethod == OLMAttachment::AttachEmbeddedMessage ||
           (attachment.attachMethod == OLMAttachment::AttachByValue &&
            boost::algorithm::iequals(attachment.contentType, "message/rfc822"));
}

OLMMessageToRFCConverter::OLMMessageToRFCConverter(bool lfOnly, int startValue)
    : lfOnly_(lfOnly),
      lineEnd_(lfOnly ? "\n" : "\r\n"),
      messageNumber_(startValue != 0 ? startValue : static_cast<int>(std::time(nullptr))),
      identifier_(startValue != 0 ? GenerateSeededUUIDString(startValue) : GenerateUUIDString()),
      structureBits_(0),
      topLevelKind_(0),
      messageDigest_(0),
      failedAttachments_(0) {}

OLMMessageToRFCConverter::~OLMMessageToRFCConverter() {}

int OLMMessageToRFCConverter::Convert(std::ostream& out, OLMEmailMessage* message, OLMFileProxy* source) {
    if (!message) return 2;
    failedAttachments_ = 0;
    std::string stored;
    if (message->GetSource(stored) && !stored.empty()) {
        WriteStoredSource(out, stored);
        return 0;
    }
    ++messageNumber_;
    ClassifyBodyStructure(message);
    ChooseBoundaries(message, source);
    WriteSynthesizedHeaders(out, message);
    WriteContentHeaders(out);
    WriteTextParts(out, message);
    if ((structureBits_ & kAlternativeParts) && topLevelKind_ != kAlternativeParts) {
        out << lineEnd_;
        WriteCloseDelimiter(out, alternativeBoundary_);
        out << lineEnd_ << lineEnd_;
    }
    WriteAttachments(out, message, source);
    if (topLevelKind_ != kPlainOnly) {
        out << lineEnd_;
        WriteCloseDelimiter(out, topLevelKind_ == kMixedParts     ? mixedBoundary_
                                 : topLevelKind_ == kRelatedParts ? relatedBoundary_
                                                                  : alternativeBoundary_);
        out << lineEnd_ << lineEnd_ << lineEnd_;
    }
    out.flush();
    return 0;
}

int OLMMessageToRFCConverter::ConvertToText(std::string& out, OLMEmailMessage* message, OLMFileProxy* source) {
    const std::size_t before = out.size();
    StringAppendBuffer buffer(out);
    std::ostream stream(&buffer);
    const int result = Convert(stream, message, source);
    stream.flush();
    // The stream swallows a failed append (no memory for a huge message): a
    // message cut short must not pass for a whole one.
    if (result == 0 && !stream) {
        out.resize(before);
        return 1;
    }
    return result;
}

// The stored source is the message as sent (a signature covers it), so only
// its line ends change: each becomes exactly one line end of the output.
void OLMMessageToRFCConverter::WriteStoredSource(std::ostream& out, const std::string& source) {
    if (lfOnly_) {
        FromEscapeState state;
        WriteFromEscapedChunk(source.data(), source.size(), true, state, out);
    } else {
        CRLFNormalizeState state;
        WriteCRLFNormalizedChunk(source.data(), source.size(), state, out);
    }
    out.flush();
}

void OLMMessageToRFCConverter::WriteSynthesizedHeaders(std::ostream& out, OLMEmailMessage* message) {
    const int64_t date = MessageDate(message);
    if (date != 0) {
        char text[256];
        FormatMBOXFromLineDate(static_cast<time_t>(date), text, sizeof text);
        out << kReceivedText << text << lineEnd_;
    }
    if (OLMRecipient* from = message->GetFromAddress()) {
        const std::string value = FormatMailbox(from->name, from->address, false);
        if (!value.empty()) out << "From: " << value << lineEnd_;
    }
    if (OLMRecipient* sender = message->GetSenderAddress()) {
        const std::string value = FormatMailbox(sender->name, sender->address, false);
        if (!value.empty()) out << "Sender: " << value << lineEnd_;
    }
    static const struct {
        int kind;
        const char* header;
    } kRecipientHeaders[] = {{OLMRecipient::KindTo, "To: "},
                             {OLMRecipient::KindCc, "Cc: "},
                             {OLMRecipient::KindBcc, "Bcc: "},
                             {OLMRecipient::KindReplyTo, "Reply-To: "}};
    for (const auto& row : kRecipientHeaders) {
        bool first = true;
        for (auto it = message->RecipientsBegin(); it != message->RecipientsEnd(); ++it) {
            if (it->kind != row.kind) continue;
            out << (first ? row.header : ",") << (first ? "" : lineEnd_) << (first ? "" : " ")
                << FormatMailbox(it->name, it->address, true);
            first = false;
        }
        if (!first) out << lineEnd_;
    }
    if (date != 0) out << "Date: " << FormatRFC822Date(static_cast<time_t>(date)) << lineEnd_;
    std::string subject;
    if (message->GetStringProperty(kTagSubject, subject)) {
        EncodeHeaderWordUTF8(subject);
        out << "Subject: " << subject << lineEnd_;
    }
    WriteMessageID(out, message);
    int importance = -1;
    if (message->GetIntProperty(kTagImportance, importance)) {
        out << "Importance: " << (importance == 2 ? "High" : importance == 4 ? "Low" : "Normal") << lineEnd_;
    }
    const std::string inReplyTo = EncodedProperty(message, kTagInReplyTo);
    if (!inReplyTo.empty()) out << "In-Reply-To:" << inReplyTo << lineEnd_;
    const std::string references = EncodedProperty(message, kTagReferences);
    if (!references.empty()) out << "References: " << references << lineEnd_;
    out << kMIMEVersionText << lineEnd_;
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
            id = "<" + std::to_string(messageNumber_) + "." + id.substr(1);
        }
    } else {
        // The digest keeps messages of the same second (same number and
        // identifier) apart; mail programs drop messages whose ids repeat.
        id = "<" + identifier_ + "." + Hex16(messageDigest_) + "@" + std::to_string(messageNumber_) + ">";
    }
    out << "Message-ID:" << id << lineEnd_;
}

void OLMMessageToRFCConverter::ClassifyBodyStructure(OLMEmailMessage* message) {
    structureBits_ = 0;
    for (auto it = message->AttachmentsBegin(); it != message->AttachmentsEnd(); ++it) {
        structureBits_ |= it->contentID.empty() ? kMixedParts : kRelatedParts;
    }
    structureBits_ |= message->HasHTML() ? kAlternativeParts : kPlainOnly;
}

// Boundaries carry the message number and a digest of the message, so two
// messages never share them, and are checked against every attached message
// (whose text is copied verbatim and could hold a delimiter line).
void OLMMessageToRFCConverter::ChooseBoundaries(OLMEmailMessage* message, OLMFileProxy* source) {
    Digest digest;
    digest.Add(identifier_);
    digest.Add(messageNumber_);
    std::string text;
    for (uint32_t tag : {kTagSubject, kTagMessageID, kTagInReplyTo, kTagReferences}) {
        message->GetStringProperty(tag, text);
        digest.Add(text);
    }
    digest.Add(MessageDate(message));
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
    embeddedEntries_.clear();
    for (auto it = message->AttachmentsBegin(); it != message->AttachmentsEnd(); ++it) {
        digest.Add(it->entryName + "\n" + it->name + "\n" + it->contentID);
        digest.Add(it->fileSize);
        if (IsEmbeddedMessageAttachment(*it) && !it->entryName.empty()) {
            EmbeddedEntry entry;
            entry.entryName = it->entryName;
            embeddedEntries_.push_back(entry);
        }
    }
    messageDigest_ = digest.Value();

    uint64_t salt = messageDigest_;
    for (int attempt = 0; attempt < kMaxBoundaryAttempts; ++attempt) {
        const std::string token = std::to_string(messageNumber_) + "." + Hex16(salt);
        bool clash = false;
        for (EmbeddedEntry& entry : embeddedEntries_) {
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
        mixedBoundary_ = MIMEBoundaryPrefixes::kMixed + token;
        relatedBoundary_ = MIMEBoundaryPrefixes::kRelated + token;
        alternativeBoundary_ = MIMEBoundaryPrefixes::kAlternative + token;
        if (!clash) break;
        Digest next;
        next.Add(static_cast<int64_t>(salt));
        salt = next.Value();
    }
}

void OLMMessageToRFCConverter::WriteDelimiter(std::ostream& out, const std::string& boundary) {
    out << "--" << boundary << lineEnd_;
}

void OLMMessageToRFCConverter::WriteCloseDelimiter(std::ostream& out, const std::string& boundary) {
    out << "--" << boundary << "--";
}

void OLMMessageToRFCConverter::WriteContentHeaders(std::ostream& out) {
    if (structureBits_ & kMixedParts) {
        topLevelKind_ = kMixedParts;
    } else if (structureBits_ & kRelatedParts) {
        topLevelKind_ = kRelatedParts;
    } else if (structureBits_ & kAlternativeParts) {
        topLevelKind_ = kAlternativeParts;
    } else {
        topLevelKind_ = kPlainOnly;
    }
    switch (topLevelKind_) {
        case kMixedParts:
            out << "Content-Type: multipart/mixed;" << lineEnd_ << "  boundary=\"" << mixedBoundary_ << "\"" << lineEnd_
                << lineEnd_;
            break;
        case kRelatedParts:
            out << "Content-Type: multipart/related;" << lineEnd_ << "    boundary=\"" << relatedBoundary_ << "\""
                << lineEnd_ << lineEnd_;
            break;
        case kAlternativeParts:
            out << "Content-Type: multipart/alternative;" << lineEnd_ << "    boundary=\"" << alternativeBoundary_
                << "\"" << lineEnd_ << lineEnd_;
            break;
        default: out << kTextPlainHeader << lineEnd_ << kQPEncodingHeader << lineEnd_ << lineEnd_; return;
    }
    out << kPreamble << lineEnd_ << lineEnd_;
    if (topLevelKind_ == kMixedParts || topLevelKind_ == kRelatedParts) {
        WriteDelimiter(out, topLevelKind_ == kMixedParts ? mixedBoundary_ : relatedBoundary_);
    }
    if (topLevelKind_ == kMixedParts && (structureBits_ & kRelatedParts)) {
        // The boundary holds "=", which a parameter may carry only when quoted.
        out << "Content-Type: multipart/related;" << lineEnd_ << "   boundary=\"" << relatedBoundary_ << "\""
            << lineEnd_ << lineEnd_;
        WriteDelimiter(out, relatedBoundary_);
    }
    if ((topLevelKind_ == kMixedParts || topLevelKind_ == kRelatedParts) && (structureBits_ & kAlternativeParts)) {
        out << "Content-Type: multipart/alternative;" << lineEnd_ << "    boundary=\"" << alternativeBoundary_ << "\""
            << lineEnd_;
    }
}

// The encoded body has no hard line breaks, so the line end that follows it
// in the output belongs to the next delimiter and the body decodes to the
// text exactly.
void OLMMessageToRFCConverter::WriteEncodedBody(std::ostream& out, const std::string& text) {
    std::string encoded;
    QuotedPrintableEncode(text, encoded);
    if (lfOnly_) {
        FromEscapeState state;
        WriteFromEscapedChunk(encoded.data(), encoded.size(), true, state, out);
    } else {
        out << encoded;
    }
}

void OLMMessageToRFCConverter::WriteTextParts(std::ostream& out, OLMEmailMessage* message) {
    const bool alternative = (structureBits_ & kAlternativeParts) != 0;
    if (alternative) {
        out << lineEnd_;
        WriteDelimiter(out, alternativeBoundary_);
    }
    if (topLevelKind_ != kPlainOnly) {
        out << kTextPlainHeader << lineEnd_ << kQPEncodingHeader << lineEnd_ << lineEnd_;
    }
    std::string body;
    if (!message->GetPlainTextBody(body)) body.clear();
    WriteEncodedBody(out, body);
    if (topLevelKind_ == kPlainOnly) {
        // A soft line break ends the message with a line end that decodes to
        // nothing.
        out << "=" << lineEnd_;
    }
    if (message->HasHTML()) {
        if (alternative) {
            out << lineEnd_;
            WriteDelimiter(out, alternativeBoundary_);
        }
        out << kTextHTMLHeader << lineEnd_ << kQPEncodingHeader << lineEnd_ << lineEnd_;
        if (!message->GetHTMLBody(body)) body.clear();
        WriteEncodedBody(out, body);
    }
    out.flush();
}

void OLMMessageToRFCConverter::WriteAttachments(std::ostream& out, OLMEmailMessage* message, OLMFileProxy* source) {
    // Inline parts first (they belong to the related part), then the others.
    std::list<OLMAttachment> ordered;
    for (auto it = message->AttachmentsBegin(); it != message->AttachmentsEnd(); ++it) {
        if (it->contentID.empty()) {
            ordered.push_back(*it);
        } else {
            ordered.push_front(*it);
        }
    }
    // A related part nested in the mixed one must be closed before the first
    // mixed part, and closed even when none of its inline parts was written.
    bool relatedOpen = topLevelKind_ == kMixedParts && (structureBits_ & kRelatedParts);
    auto closeRelated = [&]() {
        if (!relatedOpen) return;
        out << lineEnd_;
        WriteCloseDelimiter(out, relatedBoundary_);
        out << lineEnd_ << lineEnd_;
        relatedOpen = false;
    };
    for (const OLMAttachment& attachment : ordered) {
        if (attachment.entryName.empty()) {
            if (attachment.attachMethod != OLMAttachment::AttachNoData) {
                ReportAttachmentFailure("WriteAttachments", attachment, "has no archive entry");
            }
            continue;
        }
        const bool inlinePart = !attachment.contentID.empty();
        const bool hasData = attachment.attachMethod == OLMAttachment::AttachByValue ||
                             attachment.attachMethod == OLMAttachment::AttachEmbeddedMessage;
        // A part is begun only once its data can be read: a delimiter followed
        // by nothing is a part without headers, which readers reject.
        if (hasData) {
            const uint64_t offset = message->GetAttachmentEntryOffset(attachment.entryName);
            if (offset == 0) {
                ReportErrorLine("ERROR: Attachment entry not found: %s\n", attachment.entryName.c_str());
                ++failedAttachments_;
                continue;
            }
            if (!source || !source->OpenEntry(offset)) {
                if (source) source->CloseCurrentEntry();
                ReportAttachmentFailure("WriteAttachments", attachment, "cannot be opened");
                continue;
            }
        }
        if (!inlinePart) closeRelated();
        out << lineEnd_;
        WriteDelimiter(out, inlinePart ? relatedBoundary_ : mixedBoundary_);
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

void OLMMessageToRFCConverter::ReportAttachmentFailure(const char* function, const OLMAttachment& attachment,
                                                       const char* what) {
    ReportErrorLine("ERROR: OLMMessageToRFCConverter : %s - attachment \"%s\" (%s) %s\n", function,
                    attachment.name.c_str(), attachment.entryName.c_str(), what);
    ++failedAttachments_;
}

// The entry, when there is data, is open on `source`; it is closed here.
void OLMMessageToRFCConverter::WriteAttachmentPart(std::ostream& out, const OLMAttachment& attachment,
                                                   OLMFileProxy* source) {
    try {
        out << "Content-Type: " << LeafContentType(attachment.contentType) << lineEnd_;
        out << "Content-Transfer-Encoding: base64" << lineEnd_;
        std::string location = attachment.contentLocation;
        EncodeHeaderWordUTF8(location);
        if (!location.empty()) out << "Content-Location: " << location << lineEnd_;
        std::string contentID = attachment.contentID;
        if (contentID.size() >= 2 && contentID.front() == '<' && contentID.back() == '>') {
            contentID = contentID.substr(1, contentID.size() - 2);
        }
        EncodeHeaderWordUTF8(contentID);
        if (!contentID.empty()) out << "Content-ID: <" << contentID << ">" << lineEnd_;
        out << "Content-Disposition: " << (attachment.contentID.empty() ? "attachment" : "inline");
        if (!attachment.name.empty()) out << "; " << FileNameParameter(attachment.name);
        out << lineEnd_ << lineEnd_;
        if (source) {
            // The record's file size is not compared: archives give the size of
            // the encoded form there, the entry's bytes are what counts.
            const bool intact = Base64EncodeBytesStream(*source, out, lineEnd_);
            out << lineEnd_ << lineEnd_;
            if (!intact) {
                ReportAttachmentFailure("WriteAttachmentPart", attachment,
                                        "is damaged in the archive; the readable part was kept");
            }
            source->CloseCurrentEntry();
        }
        out.flush();
    } catch (const std::exception& e) {
        if (source) source->CloseCurrentEntry();
        ReportAttachmentFailure("WriteAttachmentPart", attachment, e.what());
    }
}

const OLMMessageToRFCConverter::EmbeddedEntry* OLMMessageToRFCConverter::FindEmbeddedEntry(
    const std::string& entryName) const {
    for (const EmbeddedEntry& entry : embeddedEntries_) {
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
        out << "Content-Type: message/rfc822" << lineEnd_ << "Content-Transfer-Encoding: " << encoding << lineEnd_
            << "Content-Disposition: attachment" << lineEnd_ << lineEnd_;
        // Its lines end like the lines around it, so readers see one message and
        // a signature over it (made on CR LF lines) still holds.
        // Nothing follows the message: the line end before the next delimiter
        // belongs to the delimiter, so the attached message arrives unchanged.
        const bool intact =
            lfOnly_ ? WriteFromEscapedStream(*source, out, nullptr, true) : WriteCRLFNormalizedStream(*source, out);
        if (!intact) {
            ReportAttachmentFailure("WriteEmbeddedMessagePart", attachment,
                                    "is damaged in the archive; the readable part was kept");
        }
        source->CloseCurrentEntry();
        out.flush();
    } catch (const std::exception& e) {
        source->CloseCurrentEntry();
        ReportAttachmentFailure("WriteEmbeddedMessagePart", attachment, e.what());
    }
}

}  // namespace KorvaneMIMEEngineCommon
