#pragma once
// Taking a parsed GMime message apart: sorting its parts into body,
// alternative body, inline parts, attachments and embedded messages, and
// reading a part's content decoded (transfer encoding undone, text as UTF-8).
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gmime/gmime.h>

namespace KorvaneMIMEEngineCommon {

// Filled by ClassifyMessagePart. Every pointer owns one GObject reference.
struct GMimeMessageParts {
    boost::shared_ptr<GMimeObject> bodyTextPart;         // first inline text/plain
    boost::shared_ptr<GMimeObject> alternativeBodyPart;  // first inline HTML, enriched, rich text or RTF
    std::vector<boost::shared_ptr<GMimePart>> attachmentParts;
    std::vector<boost::shared_ptr<GMimePart>> inlineParts;
    std::vector<boost::shared_ptr<GMimeMessagePart>> embeddedMessages;
};

// A g_mime_message_foreach callback; userData is a GMimeMessageParts*.
void ClassifyMessagePart(GMimeObject* parent, GMimeObject* part, gpointer userData);

// The message inside an attached-message part that lies `depth` messages
// below the outermost one (1 for a message attached to it), or null when the
// part holds none or lies deeper than VelquistLimits::kMaxMIMENestingDepth.
// Every walk into embedded messages asks here, so a message nested thousands
// of times cannot run it (and what it builds per level) that deep; the part
// past the limit is still a whole message/rfc822 part that can be written out
// as it is, so nothing in it is lost. Not owned by the caller.
GMimeMessage* GetEmbeddedMessage(GMimeMessagePart* part, int depth);

// The part's content with base64, quoted-printable or uuencode undone; null
// when the part has no content. The caller owns the returned reference.
GMimeStream* GetDecodedPartStream(GMimePart* part);

// The part's decoded content converted from its declared charset to UTF-8,
// with CR LF line ends when crlf is set; empty when there is no content.
std::string GetPartTextUTF8(GMimeObject* part, bool crlf);

}  // namespace KorvaneMIMEEngineCommon
