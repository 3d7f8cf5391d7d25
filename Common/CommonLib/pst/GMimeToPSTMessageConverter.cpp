/*
 * Turns a parsed GMime message into the properties, recipients and attachments of a PST message.
 * Convert first classifies the top MIME part. S/MIME signed and encrypted messages keep their
 * headers, but their whole signed or encrypted body becomes one attachment. Other messages are
 * walked with ClassifyMessagePart into a GMimeMessageParts, which ConvertBodyPart and ConvertParts
 * then read. ConvertHeaders writes the header-derived properties and the address blocks, and
 * embedded messages are converted recursively by a new converter one level deeper. The address
 * helpers build one-off entry ids and flat entry lists for the sender, recipient and reply-to
 * properties.
 */
#include "pst/GMimeToPSTMessageConverter.h"

#include <algorithm>
#include <cstdlib>

#include <boost/algorithm/string/trim.hpp>
#include <boost/make_shared.hpp>
#include <strings.h>

#include "core/ErrorLogFile.h"
#include "core/KVDataStream.h"
#include "core/StringUtilities.h"
#include "mail/BodyFormat.h"
#include "mail/EmailAddress.h"
#include "mail/GMimeObjectPtr.h"
#include "mail/GMimeStreamKVData.h"
#include "pst/OLMtoPSTConverters.h"
#include "pst/PSTEmbeddedMessage.h"
#include "pst/PSTMailTags.h"
#include "pst/PSTNameIdMap.h"
#include "pst/PSTPropertySetters.h"

namespace KorvaneMIMEEngineCommon {

using pstcore::message_ptr;
using pstcore::prop_tag;

// Tag sets handed to WriteAddressEntry: one for the From address, one for Sender (which falls back
// to From), and one for Delivered-To.
const PSTAddressTags kSentRepresentingTags = {0x00410102, 0x0042001F, 0x0064001F, 0x0065001F};
const PSTAddressTags kSenderTags = {0x0C190102, 0x0C1A001F, 0x0C1E001F, 0x0C1F001F};
const PSTAddressTags kReceivedByTags = {0x003F0102, 0x0040001F, 0x0075001F, 0x0076001F};

namespace {

constexpr std::uint32_t kLidSideEffects = 0x8510;
constexpr std::uint32_t kLidCurrentVersion = 0x8552;
constexpr std::int32_t kSideEffectsOpenToPermDelete = 0x00004000;
constexpr std::int32_t kCurrentVersion = 146131;

// Recipient types passed to add_recipient for the To, Cc and Bcc lists in ConvertRecipients.
constexpr std::uint32_t kRecipientTo = 1;
constexpr std::uint32_t kRecipientCc = 2;
constexpr std::uint32_t kRecipientBcc = 3;

// What one read of a decoded part asks for.
constexpr std::size_t kDecodedPieceBytes = 64 * 1024;

const wchar_t* const kAddressTypeSMTP = L"SMTP";

struct TextHeader {
    const char* name;
    prop_tag tag;
};
// Headers copied over as decoded text. ConvertHeaders checks these before its special cases, so a
// name listed here is never handled twice.
const TextHeader kTextHeaders[] = {{"return-path", pstcore::kTagReturnPath},
                                   {"subject", pstcore::kTagSubject},
                                   {"message-id", pstcore::kTagInternetMessageId},
                                   {"in-reply-to", pstcore::kTagInReplyToId},
                                   {"references", pstcore::kTagInternetReferences}};

// ASCII-only lowering, so header names compare without locale effects; null gives an empty string.
std::string LowerASCII(const char* text) {
    std::string lower = text ? text : "";
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Takes a GLib-allocated string, copies it and frees it; a null pointer gives an empty string.
std::string TakeGString(char* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// A header's raw value unfolded and decoded from RFC 2047 words, trimmed.
std::string DecodeHeaderValue(const char* raw) {
    if (!raw) return std::string();
    // Unfolding comes first, so encoded words split across folded lines are joined before
    // decoding.
    const std::string unfolded = TakeGString(g_mime_utils_header_unfold(raw));
    std::string decoded = TakeGString(g_mime_utils_header_decode_text(nullptr, unfolded.c_str()));
    boost::algorithm::trim(decoded);
    return decoded;
}

// A null object or a missing header list adds nothing.
void AppendHeaders(GMimeObject* object, std::vector<GMimeHeader*>& headers) {
    GMimeHeaderList* list = object ? g_mime_object_get_header_list(object) : nullptr;
    const int count = list ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < count; ++i) headers.push_back(g_mime_header_list_get_header_at(list, i));
}

// Every header of a message's header block in the order it came: GMime
// keeps the Content-* headers with the top MIME part, the rest with the
// message.
std::vector<GMimeHeader*> HeaderBlock(GMimeObject* object) {
    std::vector<GMimeHeader*> headers;
    AppendHeaders(object, headers);
    // For a message the two lists are merged and re-sorted by each header's offset, restoring the
    // order of the header block. stable_sort keeps headers with equal offsets in their appended
    // order.
    if (GMIME_IS_MESSAGE(object)) {
        AppendHeaders(g_mime_message_get_mime_part(GMIME_MESSAGE(object)), headers);
        std::stable_sort(headers.begin(), headers.end(), [](GMimeHeader* a, GMimeHeader* b) {
            return g_mime_header_get_offset(a) < g_mime_header_get_offset(b);
        });
    }
    return headers;
}

// The header block as text, each header as "Name:" and its raw value, every
// line ended with CR LF (folded lines stay folded).
std::string HeaderBlockText(const std::vector<GMimeHeader*>& headers) {
    std::string text;
    for (GMimeHeader* header : headers) {
        const char* name = g_mime_header_get_name(header);
        std::string raw = g_mime_header_get_raw_value(header) ? g_mime_header_get_raw_value(header) : "";
        while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
        // Trailing line ends are dropped first, then every remaining CR is discarded and every LF
        // becomes CR LF. For example, name Subject with raw " a\r\n b\r\n" becomes "Subject: a\r\n
        // b\r\n".
        for (char c : std::string(name ? name : "") + ":" + raw + "\n") {
            if (c == '\r') continue;
            if (c == '\n') text += '\r';
            text += c;
        }
    }
    return text;
}

GMimeHeader* FindHeader(GMimeObject* object, const char* name) {
    for (GMimeHeader* header : HeaderBlock(object)) {
        const char* headerName = g_mime_header_get_name(header);
        // Comparison ignores case, and the first header with the name in block order wins.
        if (headerName && strcasecmp(headerName, name) == 0) return header;
    }
    return nullptr;
}

// The first address of an address header, tidied; false when it has none.
bool HeaderAddress(GMimeObject* object, const char* name, PSTAddressEntry*& entry, std::vector<PSTAddressEntry>& keep) {
    GMimeHeader* header = FindHeader(object, name);
    if (!header) return false;
    const char* raw = g_mime_header_get_raw_value(header);
    // Only the first address of the list is used; a header that parses to no addresses counts as
    // absent.
    const std::vector<EmailAddressPair> pairs = ParseInternetAddressList(raw ? raw : "");
    if (pairs.empty()) return false;
    std::wstring displayName = pairs[0].first;
    std::wstring address = pairs[0].second;
    FixNameAndAddress(displayName, address, false);
    // The entry is appended to keep and entry points into it, so keep must not reallocate while
    // entry is still in use. Callers reserve room for this.
    keep.emplace_back(displayName, address);
    entry = &keep.back();
    return true;
}

// Unix seconds of an RFC 822 date; false (with the fixed error line) when it
// cannot be read.
bool ParseHeaderDate(const std::string& value, std::int64_t& seconds) {
    // On failure the error line is written for each unreadable value, and seconds is left
    // untouched.
    GDateTime* date = g_mime_utils_header_decode_date(value.c_str());
    if (!date) {
        ReportErrorText("MIME : Invalid date format : %s", value.c_str());
        return false;
    }
    seconds = g_date_time_to_unix(date);
    g_date_time_unref(date);
    return true;
}

// The part's content decoded piece by piece into the blocks of a PST value,
// so that an attachment is not held whole beside them on its way in.
void ReadDecodedPart(GMimePart* part, pstcore::data_builder& data) {
    boost::shared_ptr<GMimeStream> stream = AdoptGObject(GetDecodedPartStream(part));
    if (!stream) return;
    std::vector<char> piece(kDecodedPieceBytes);
    // Reads at most 64 KiB per call into the reused buffer. A negative read stops the loop and
    // keeps whatever was appended so far, and a missing decoded stream leaves data empty.
    while (!g_mime_stream_eos(stream.get())) {
        const ssize_t got = g_mime_stream_read(stream.get(), piece.data(), piece.size());
        if (got < 0) break;
        data.append(reinterpret_cast<const std::uint8_t*>(piece.data()), static_cast<std::size_t>(got));
    }
}

// The object written out with the given format options.
std::vector<std::uint8_t> WrittenObjectBytes(GMimeObject* object, GMimeFormatOptions* options) {
    boost::shared_ptr<std::vector<unsigned char>> bytes = boost::make_shared<std::vector<unsigned char>>();
    // The GMime stream writes through into bytes, which the shared_ptr keeps alive. The stream is
    // flushed before bytes is moved out.
    boost::shared_ptr<GMimeStream> sink = AdoptGObject(CreateGMimeStreamKVData(MakeMemoryDataStream(bytes)));
    g_mime_object_write_to_stream(object, options, sink.get());
    g_mime_stream_flush(sink.get());
    return std::move(*bytes);
}

std::wstring Wide(const char* text) { return text ? UTF8ToWide(text) : std::wstring(); }

}  // namespace

// ---- address entries ---------------------------------------------------------

PSTAddressEntry::PSTAddressEntry(const std::wstring& name, const std::wstring& emailAddress)
    : displayName(name), address(emailAddress), addressType(kAddressTypeSMTP) {
    // Every entry is SMTP, and its one-off entry id is built from the name, type and address at
    // construction.
    BuildOneOffEntryId();
}

void PSTAddressEntry::BuildOneOffEntryId() {
    const std::vector<std::uint8_t> id = pstcore::MakeOneOffEntryId(displayName, addressType, address);
    // Appends rather than assigns, so entryId holds exactly this id only when it starts empty, as
    // it does during construction.
    entryId.insert(entryId.end(), id.begin(), id.end());
}

void WriteAddressEntry(const message_ptr& target, const PSTAddressEntry& entry, const PSTAddressTags& tags) {
    target->write_prop(tags.entryId, entry.entryId);
    target->write_prop(tags.name, entry.displayName);
    target->write_prop(tags.addressType, entry.addressType);
    target->write_prop(tags.address, entry.address);
}

std::vector<std::uint8_t> MakeFlatEntryList(const std::vector<PSTAddressEntry>& entries) {
    // The first 8 bytes are reserved for the entry count and the byte length of what follows; both
    // are filled in after the loop.
    std::vector<std::uint8_t> list(8, 0);
    // Each entry is a 4-byte little-endian length, the id bytes, then zero padding to a 4-byte
    // boundary. For one 22-byte id the list is 8 + 4 + 22 + 2 = 36 bytes, with count 1 and length
    // 28.
    for (const PSTAddressEntry& entry : entries) {
        std::uint8_t size[4];
        pstcore::store_le32(size, static_cast<std::uint32_t>(entry.entryId.size()));
        list.insert(list.end(), size, size + 4);
        list.insert(list.end(), entry.entryId.begin(), entry.entryId.end());
        while (list.size() % 4 != 0) list.push_back(0);
    }
    pstcore::store_le32(&list[0], static_cast<std::uint32_t>(entries.size()));
    pstcore::store_le32(&list[4], static_cast<std::uint32_t>(list.size() - 8));
    return list;
}

void WriteReplyRecipients(const message_ptr& target, const std::vector<PSTAddressEntry>& entries) {
    // Names and addresses are each joined with ';' and no trailing separator. With no entries both
    // strings are empty, and the list is just its 8-byte header of zeros.
    std::wstring names;
    std::wstring addresses;
    for (const PSTAddressEntry& entry : entries) {
        if (!names.empty()) names += L";";
        names += entry.displayName;
        if (!addresses.empty()) addresses += L";";
        addresses += entry.address;
    }
    target->write_prop(pstcore::kTagReplyRecipientNames, names);
    target->write_prop(pstcore::kTagReplyRecipientAddresses, addresses);
    target->write_prop(pstcore::kTagReplyRecipientEntries, MakeFlatEntryList(entries));
}

// ---- the converter -----------------------------------------------------------

int GMimeToPSTMessageConverter::Convert(GMimeMessage* message, const message_ptr& target, bool flag) {
    if (!message) return kPSTConvertNoItem;
    // Signed and encrypted messages skip part classification; their bodies go out as one S/MIME
    // attachment.
    switch (ClassifySecurity(message)) {
        case 2: return ConvertEncryptedMessage(message, target, flag);
        case 1: return ConvertSignedMessage(message, target, flag);
        default: {
            GMimeMessageParts parts;
            // The walk collects into parts what ConvertBodyPart and ConvertParts read.
            g_mime_message_foreach(message, ClassifyMessagePart, &parts);
            return ConvertContent(message, parts, target, flag);
        }
    }
}

// Looks only at the top part's content type. multipart/signed gives 1, application/pkcs7-mime or
// its x- form gives 2, and anything else or a missing type gives 0.
int GMimeToPSTMessageConverter::ClassifySecurity(GMimeMessage* message) {
    GMimeObject* top = message ? g_mime_message_get_mime_part(message) : nullptr;
    GMimeContentType* type = top ? g_mime_object_get_content_type(top) : nullptr;
    if (!type) return 0;
    if (g_mime_content_type_is_type(type, "multipart", "signed")) return 1;
    if (g_mime_content_type_is_type(type, "application", "pkcs7-mime") ||
        g_mime_content_type_is_type(type, "application", "x-pkcs7-mime"))
        return 2;
    return 0;
}

int GMimeToPSTMessageConverter::ConvertContent(GMimeMessage* message, GMimeMessageParts& parts,
                                               const message_ptr& target, bool) {
    if (!message) return kPSTConvertNoItem;
    ConvertHeaders(GMIME_OBJECT(message), target);
    ConvertBodyPart(parts, target);
    ConvertParts(parts, target);
    return kPSTConvertDone;
}

prop_tag GMimeToPSTMessageConverter::ContentTypeTag() {
    // Looked up by name in the internet-headers property set on each call, so the id comes from
    // this PST's own name-to-id map.
    const pstcore::prop_id id = pstcore::GetOrAddNamedPropertyId(m_context->get_name_id_map(),
                                                                 pstcore::ps_internet_headers, L"content-type", true);
    return pstcore::make_tag(id, pstcore::kPropTypeUnicode);
}

void GMimeToPSTMessageConverter::ConvertHeaders(GMimeObject* object, const message_ptr& target) {
    const prop_tag contentTypeTag = ContentTypeTag();
    const std::vector<GMimeHeader*> headers = HeaderBlock(object);
    // A Delivery-Date header wins over Date for the delivery time in either order. A Date that
    // comes after it is held back by this flag, and a Date that comes before it is overwritten.
    bool deliveryDateSeen = false;
    for (GMimeHeader* header : headers) {
        const std::string name = LowerASCII(g_mime_header_get_name(header));
        // Every value is unfolded and RFC 2047-decoded before any case below reads it.
        const std::string value = DecodeHeaderValue(g_mime_header_get_raw_value(header));
        bool handled = false;
        for (const TextHeader& text : kTextHeaders) {
            if (name != text.name) continue;
            target->write_prop(text.tag, UTF8ToWide(value));
            handled = true;
        }
        if (handled) continue;
        std::int64_t seconds = 0;
        if (name == "content-type") {
            target->write_prop(contentTypeTag, UTF8ToWide(value));
        } else if (name == "date") {
            // A date that cannot be read writes nothing for this header; the error line has
            // already been written.
            if (!ParseHeaderDate(value, seconds)) continue;
            target->write_prop(pstcore::kTagClientSubmitTime, seconds);
            target->write_prop(pstcore::kTagLastModificationTime, seconds);
            if (!deliveryDateSeen) target->write_prop(pstcore::kTagMessageDeliveryTime, seconds);
        } else if (name == "delivery-date") {
            if (!ParseHeaderDate(value, seconds)) continue;
            target->write_prop(pstcore::kTagMessageDeliveryTime, seconds);
            deliveryDateSeen = true;
        } else if (name == "priority") {
            // "urgent" maps to 1, "non-urgent" to -1, and any other value, empty included, to 0;
            // case is ignored.
            const std::int32_t priority = strcasecmp(value.c_str(), "urgent") == 0       ? 1
                                          : strcasecmp(value.c_str(), "non-urgent") == 0 ? -1
                                                                                         : 0;
            target->write_prop(pstcore::kTagPriority, priority);
        } else if (name == "importance") {
            // "high" gives 2, "low" gives 0, and anything else gives 1.
            const std::int32_t importance = strcasecmp(value.c_str(), "high") == 0  ? 2
                                            : strcasecmp(value.c_str(), "low") == 0 ? 0
                                                                                    : 1;
            target->write_prop(pstcore::kTagImportance, importance);
        } else if (name == "x-mozilla-status") {
            // Only the read bit comes from the header; the message's other
            // flags (has-attachment among them) stay as they are.
            const bool read = (std::strtoul(value.c_str(), nullptr, 16) & 0x1) != 0;
            // The value is read as hexadecimal and only bit 0 counts. "8005" gives 0x8005, which
            // is odd, so the message is marked read; a value that does not parse reads as 0 and
            // clears the flag.
            const std::uint32_t flags = target->get_flags() & ~pstcore::kMessageFlagRead;
            target->write_prop(pstcore::kTagMessageFlags, flags | (read ? pstcore::kMessageFlagRead : 0));
        }
    }
    // The header block is stored whole, built from the undecoded raw values, alongside the decoded
    // properties.
    target->write_prop(pstcore::kTagTransportMessageHeaders, UTF8ToWide(HeaderBlockText(headers)));

    ConvertFromAndSender(object, target);
    ConvertDeliveredTo(object, target);
    ConvertReplyTo(object, target);
    ConvertRecipients(object, target);

    // Both named long properties are set on every converted message, signed and encrypted ones
    // included, since those paths also call ConvertHeaders.
    SetNamedLongProperty(target, *m_context, kLidSideEffects, pstcore::psetid_common, kSideEffectsOpenToPermDelete);
    SetNamedLongProperty(target, *m_context, kLidCurrentVersion, pstcore::psetid_common, kCurrentVersion);
}

void GMimeToPSTMessageConverter::ConvertFromAndSender(GMimeObject* object, const message_ptr& target) {
    std::vector<PSTAddressEntry> entries;
    // Room for both entries is reserved, so adding Sender does not move From, whose pointer is
    // still used afterwards.
    entries.reserve(2);
    PSTAddressEntry* from = nullptr;
    PSTAddressEntry* sender = nullptr;
    if (HeaderAddress(object, "From", from, entries)) WriteAddressEntry(target, *from, kSentRepresentingTags);
    // Without a Sender header the From address fills the sender properties too; with neither
    // header, both stay unset.
    if (HeaderAddress(object, "Sender", sender, entries))
        WriteAddressEntry(target, *sender, kSenderTags);
    else if (from)
        WriteAddressEntry(target, *from, kSenderTags);
}

void GMimeToPSTMessageConverter::ConvertDeliveredTo(GMimeObject* object, const message_ptr& target) {
    std::vector<PSTAddressEntry> entries;
    PSTAddressEntry* deliveredTo = nullptr;
    if (HeaderAddress(object, "Delivered-To", deliveredTo, entries))
        WriteAddressEntry(target, *deliveredTo, kReceivedByTags);
}

void GMimeToPSTMessageConverter::ConvertReplyTo(GMimeObject* object, const message_ptr& target) {
    GMimeHeader* header = FindHeader(object, "Reply-To");
    if (!header) return;
    const char* raw = g_mime_header_get_raw_value(header);
    std::vector<PSTAddressEntry> entries;
    // Every Reply-To address is kept, each tidied. A header with no parsable addresses still
    // writes empty reply properties.
    for (EmailAddressPair pair : ParseInternetAddressList(raw ? raw : "")) {
        FixNameAndAddress(pair.first, pair.second, false);
        entries.emplace_back(pair.first, pair.second);
    }
    WriteReplyRecipients(target, entries);
}

void GMimeToPSTMessageConverter::ConvertRecipients(GMimeObject* object, const message_ptr& target) {
    // The To, Cc and Bcc lists exist only on a message object, so for any other object this writes
    // nothing.
    if (!GMIME_IS_MESSAGE(object)) return;
    GMimeMessage* message = GMIME_MESSAGE(object);
    const struct {
        GMimeAddressType list;
        std::uint32_t type;
        prop_tag display;
    } kLists[] = {{GMIME_ADDRESS_TYPE_TO, kRecipientTo, pstcore::kTagDisplayTo},
                  {GMIME_ADDRESS_TYPE_CC, kRecipientCc, pstcore::kTagDisplayCc},
                  {GMIME_ADDRESS_TYPE_BCC, kRecipientBcc, pstcore::kTagDisplayBcc}};
    for (const auto& list : kLists) {
        const std::wstring display =
            AddRecipientList(g_mime_message_get_addresses(message, list.list), list.type, target);
        // A display property is written only for a list that had addresses.
        if (!display.empty()) target->write_prop(list.display, display);
    }
}

std::wstring GMimeToPSTMessageConverter::AddRecipientList(InternetAddressList* list, std::uint32_t type,
                                                          const message_ptr& target) {
    std::wstring display;
    const int count = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress* entry = internet_address_list_get_address(list, i);
        std::wstring name = Wide(internet_address_get_name(entry));
        std::wstring address;
        // A group address has no single mailbox, so its whole string form stands as the address.
        if (INTERNET_ADDRESS_IS_MAILBOX(entry))
            address = Wide(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry)));
        else
            address = UTF8ToWide(TakeGString(internet_address_to_string(entry, nullptr, FALSE)));
        FixNameAndAddress(name, address, false);
        target->add_recipient(name, type, address, kAddressTypeSMTP);
        // Each name is followed by ';', the last one included: "Ann" and "Bob" give "Ann;Bob;".
        display += name + L";";
    }
    return display;
}

void GMimeToPSTMessageConverter::ConvertBodyPart(GMimeMessageParts& parts, const message_ptr& target) {
    // The plain part, when present, is the body text.
    if (parts.bodyTextPart) target->write_prop_utf8(pstcore::kTagBody, GetPartTextUTF8(parts.bodyTextPart.get(), true));
    std::string html;
    if (parts.alternativeBodyPart) {
        GMimeObject* part = parts.alternativeBodyPart.get();
        const std::string text = GetPartTextUTF8(part, false);
        GMimeContentType* type = g_mime_object_get_content_type(part);
        // HTML is taken as is, while enriched, richtext and RTF are converted; any other
        // alternative type leaves html empty.
        if (g_mime_content_type_is_type(type, "text", "html"))
            html = text;
        else if (g_mime_content_type_is_type(type, "text", "enriched") ||
                 g_mime_content_type_is_type(type, "text", "richtext"))
            ConvertEnrichedToHTML(text, html);
        else if (g_mime_content_type_is_type(type, "text", "rtf"))
            ConvertRTFToHTML(text, html);
        // Without a plain part the body text is derived from the HTML, which is empty for
        // unrecognised alternative types.
        if (!parts.bodyTextPart) {
            std::string plain;
            ConvertHTMLToText(html, plain);
            target->write_prop_utf8(pstcore::kTagBody, plain);
        }
    }
    target->write_prop(pstcore::kTagInternetCodepage, pstcore::kCodePageUtf8);
    // The code page and the HTML property are written even when there is no HTML body, the HTML
    // then as an empty value.
    target->write_prop(pstcore::kTagHtml, std::vector<std::uint8_t>(html.begin(), html.end()));
    target->write_prop(pstcore::kTagRtfInSync, false);
}

void GMimeToPSTMessageConverter::ConvertParts(GMimeMessageParts& parts, const message_ptr& target) {
    // Inline parts carry their Content-Location and plain attachments go without one; embedded
    // messages come last.
    for (const boost::shared_ptr<GMimePart>& part : parts.inlineParts)
        ConvertAttachmentPart(target, part.get(), Wide(g_mime_part_get_content_location(part.get())));
    for (const boost::shared_ptr<GMimePart>& part : parts.attachmentParts)
        ConvertAttachmentPart(target, part.get(), std::wstring());
    for (const boost::shared_ptr<GMimeMessagePart>& part : parts.embeddedMessages)
        ConvertEmbeddedMessagePart(target, part.get());
}

void GMimeToPSTMessageConverter::ConvertAttachmentPart(const message_ptr& target, GMimePart* part,
                                                       const std::wstring& location) {
    const std::wstring contentId = Wide(g_mime_object_get_content_id(GMIME_OBJECT(part)));
    const std::wstring fileName = Wide(g_mime_part_get_filename(part));
    GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
    const std::wstring mimeType = type ? UTF8ToWide(TakeGString(g_mime_content_type_get_mime_type(type))) : L"";
    // The attachment data is built in the target PST's database and fed piece by piece by
    // ReadDecodedPart.
    pstcore::data_builder data(target->get_node()->get_db());
    ReadDecodedPart(part, data);
    target->add_attachment(fileName, location, contentId, fileName, fileName, mimeType, data, L"", false);
}

void GMimeToPSTMessageConverter::ConvertEmbeddedMessagePart(const message_ptr& target, GMimeMessagePart* part) {
    GMimeMessage* inner = GetEmbeddedMessage(part, m_depth + 1);
    if (!inner && g_mime_message_part_get_message(part)) {
        // Nested past the engine's limit: the attached message is kept whole,
        // as the file it is, rather than taken apart.
        target->add_attachment(L"", L"", L"", L"", L"", L"message/rfc822",
                               WrittenObjectBytes(GMIME_OBJECT(g_mime_message_part_get_message(part)), nullptr), L"",
                               false);
        return;
    }
    // Each embedded message is converted by a new converter one level deeper that shares the
    // context, then saved into its parent. The recursion ends where GetEmbeddedMessage stops
    // returning messages.
    message_ptr embedded = pstcore::CreateEmbeddedPSTMessage(target, L"IPM.Note");
    GMimeToPSTMessageConverter(m_context, m_depth + 1).Convert(inner, embedded, false);
    embedded->save();
}

int GMimeToPSTMessageConverter::ConvertSignedMessage(GMimeMessage* message, const message_ptr& target, bool) {
    target->write_prop(pstcore::kTagMessageClass, L"IPM.Note.SMIME.MultipartSigned");
    ConvertHeaders(GMIME_OBJECT(message), target);
    GMimeObject* top = g_mime_message_get_mime_part(message);
    // A clone of the defaults is changed, so the shared default options stay untouched; the clone
    // is freed once the bytes are written.
    GMimeFormatOptions* options = g_mime_format_options_clone(g_mime_format_options_get_default());
    GMimeHeaderList* headers = g_mime_object_get_header_list(top);
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    // Every header of the top part except Content-Type is hidden, so the attachment starts with
    // that header alone, followed by the signed body.
    for (int i = 0; i < count; ++i) {
        const char* name = g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i));
        if (name && strcasecmp(name, "content-type") != 0) g_mime_format_options_add_hidden_header(options, name);
    }
    // DOS newline format makes every line of the written bytes end with CR LF.
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    const std::vector<std::uint8_t> bytes = WrittenObjectBytes(top, options);
    g_mime_format_options_free(options);
    // The message class set above marks the message as multipart-signed S/MIME, and the signed
    // content is stored whole as SMIME.p7m.
    target->add_attachment(L"SMIME.p7m", L"", L"", L"SMIME.p7m", L"SMIME.p7m", L"multipart/signed", bytes, L"", false);
    return kPSTConvertDone;
}

int GMimeToPSTMessageConverter::ConvertEncryptedMessage(GMimeMessage* message, const message_ptr& target, bool) {
    target->write_prop(pstcore::kTagMessageClass, L"IPM.Note.SMIME");
    ConvertHeaders(GMIME_OBJECT(message), target);
    GMimeObject* top = g_mime_message_get_mime_part(message);
    GMimeHeader* header = FindHeader(top, "Content-Type");
    std::string contentType;
    if (header) {
        const char* raw = g_mime_header_get_raw_value(header);
        // The value is only unfolded, not decoded, so the stored content type keeps its parameters
        // exactly as written.
        contentType = TakeGString(g_mime_utils_header_unfold(raw ? raw : ""));
        boost::algorithm::trim(contentType);
    }
    target->write_prop(ContentTypeTag(), UTF8ToWide(contentType));
    // Parameters are stripped for the attachment's MIME type, while the full value went into the
    // content-type property above.
    const std::wstring mimeType = UTF8ToWide(StripHeaderParameters(contentType));
    std::wstring fileName;
    pstcore::data_builder data(target->get_node()->get_db());
    // Only a single part has decodable content; for any other top part the attachment has no data.
    if (GMIME_IS_PART(top)) {
        fileName = Wide(g_mime_part_get_filename(GMIME_PART(top)));
        ReadDecodedPart(GMIME_PART(top), data);
    }
    // A part without a file name is stored as smime.p7m.
    if (fileName.empty()) fileName = L"smime.p7m";
    target->add_attachment(fileName, L"", L"", fileName, fileName, mimeType, data, L"", false);
    return kPSTConvertDone;
}

}  // namespace KorvaneMIMEEngineCommon
