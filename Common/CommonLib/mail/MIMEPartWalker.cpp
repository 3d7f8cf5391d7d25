/*
 * Sorts the leaf parts of a GMime message into the fields of a GMimeMessageParts: one plain body,
 * one alternative body, inline parts, attachments and embedded messages. It also opens a part's
 * content as a decoded stream and reads a text part out as UTF-8. Every part stored in parts holds
 * a reference added by RefGObject. GetDecodedPartStream always hands back a reference the caller
 * owns, and GetPartTextUTF8 adopts that reference.
 */
#include "mail/MIMEPartWalker.h"

#include <strings.h>

#include "core/KVDataStream.h"
#include "core/Limits.h"
#include "mail/GMimeObjectPtr.h"
#include "mail/GMimeStreamKVData.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// No Content-Disposition, or one that says "inline"; an empty disposition is
// not inline.
bool IsInlinePart(GMimeObject* part) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
    if (!disposition) return true;
    const char* value = g_mime_content_disposition_get_disposition(disposition);
    return value && strcasecmp(value, "inline") == 0;
}

bool IsPlainBodyType(GMimeContentType* type) {
    // A text part with an empty or missing subtype counts as plain.
    if (g_mime_content_type_is_type(type, "text", "plain")) return true;
    const char* subtype = g_mime_content_type_get_media_subtype(type);
    return g_mime_content_type_is_type(type, "text", "*") && (!subtype || !*subtype);
}

bool IsAlternativeBodyType(GMimeContentType* type) {
    static const char* const kSubtypes[] = {"html", "enriched", "richtext", "rtf"};
    for (const char* subtype : kSubtypes) {
        if (g_mime_content_type_is_type(type, "text", subtype)) return true;
    }
    return false;
}

}  // namespace

// Only the first inline plain part becomes bodyTextPart; with two, the second falls through to
// inlineParts. The same holds for the alternative body.
void ClassifyMessagePart(GMimeObject*, GMimeObject* part, gpointer userData) {
    GMimeMessageParts* parts = static_cast<GMimeMessageParts*>(userData);
    if (!part || !parts) return;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (!type) return;
    // The walk visits a multipart's children itself.
    if (g_mime_content_type_is_type(type, "multipart", "*")) return;

    const bool isInline = IsInlinePart(part);
    if (isInline) {
        if (!parts->bodyTextPart && IsPlainBodyType(type)) {
            parts->bodyTextPart = RefGObject(part);
            return;
        }
        if (!parts->alternativeBodyPart && IsAlternativeBodyType(type)) {
            parts->alternativeBodyPart = RefGObject(part);
            return;
        }
    }
    if (g_mime_content_type_is_type(type, "message", "rfc822")) {
        if (GMIME_IS_MESSAGE_PART(part)) parts->embeddedMessages.push_back(RefGObject(GMIME_MESSAGE_PART(part)));
        return;
    }
    // An encrypted part replaces any body part chosen before it, even one already set.
    if (g_mime_content_type_is_type(type, "application", "pgp-encrypted")) {
        parts->bodyTextPart = RefGObject(part);
        return;
    }
    // Leaf objects that are not GMimePart, and message parts that are not GMimeMessagePart, are
    // dropped.
    if (!GMIME_IS_PART(part)) return;
    if (isInline)
        parts->inlineParts.push_back(RefGObject(GMIME_PART(part)));
    else
        parts->attachmentParts.push_back(RefGObject(GMIME_PART(part)));
}

GMimeMessage* GetEmbeddedMessage(GMimeMessagePart* part, int depth) {
    // Past the nesting limit this returns null; no reference is added to the returned message.
    if (!part || depth > VelquistLimits::kMaxMIMENestingDepth) return nullptr;
    return g_mime_message_part_get_message(part);
}

GMimeStream* GetDecodedPartStream(GMimePart* part) {
    if (!part) return nullptr;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return nullptr;
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
    if (!stream) return nullptr;
    // The stream is rewound so that each call decodes from the start, even if it was read before.
    g_mime_stream_reset(stream);
    switch (encoding) {
        case GMIME_CONTENT_ENCODING_BASE64:
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
        case GMIME_CONTENT_ENCODING_UUENCODE: {
            GMimeStream* filtered = g_mime_stream_filter_new(stream);
            GMimeFilter* decoder = g_mime_filter_basic_new(encoding, FALSE);
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), decoder);
            // The filter stream keeps its own reference to the decoder, so the local one is
            // released.
            g_object_unref(decoder);
            return filtered;
        }
        // Any other encoding is passed through unchanged, with a reference added so the caller
        // always owns one.
        default: g_object_ref(stream); return stream;
    }
}

std::string GetPartTextUTF8(GMimeObject* part, bool crlf) {
    std::string text;
    if (!part || !GMIME_IS_PART(part)) return text;
    boost::shared_ptr<GMimeStream> stream = AdoptGObject(GetDecodedPartStream(GMIME_PART(part)));
    if (!stream) return text;

    std::vector<GMimeFilter*> filters;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const char* charset = type ? g_mime_content_type_get_parameter(type, "charset") : nullptr;
    if (charset && strcasecmp(charset, "UTF-8") != 0) {
        GMimeFilter* convert = g_mime_filter_charset_new(charset, "UTF-8");
        // When no converter exists for the charset, a best-charset filter is used in its place.
        filters.push_back(convert ? convert : g_mime_filter_best_new(GMIME_FILTER_BEST_CHARSET));
    }
    if (crlf) filters.push_back(g_mime_filter_unix2dos_new(FALSE));

    if (!filters.empty()) {
        // Filters are added to the decoded stream itself when it already is a filter stream;
        // otherwise it is wrapped in one first.
        if (!GMIME_IS_STREAM_FILTER(stream.get())) stream = AdoptGObject(g_mime_stream_filter_new(stream.get()));
        for (GMimeFilter* filter : filters) {
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(stream.get()), filter);
            g_object_unref(filter);
        }
    }

    boost::shared_ptr<KVLockable> sink(new KVStringData(&text));
    boost::shared_ptr<GMimeStream> target = AdoptGObject(CreateGMimeStreamKVData(sink));
    // Copying through the wrapper fills text; the flush ensures all output reaches it before it is
    // returned.
    g_mime_stream_write_to_stream(stream.get(), target.get());
    g_mime_stream_flush(target.get());
    return text;
}

}  // namespace KorvaneMIMEEngineCommon
