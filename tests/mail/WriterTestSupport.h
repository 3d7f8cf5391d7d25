/*
 * Carries a writer test from a description to checked output. MakeArchive runs the project's
 * Python generator, Archive lists the resulting archive's entries and message documents, Message
 * parses one document, and Convert runs the converter over it. ReadWithPython and ReadWithGMime
 * read the output back and fill the same ReadMessage, so a test can check what each reader found,
 * including every defect or warning as a problem string. Python's findings arrive as hex tokens
 * that Unhex decodes. MboxToMessage, CRLF and Join reshape text for comparisons.
 */
#pragma once
// Shared pieces of the message-writer tests: archives made with the project's
// generator, messages read from them, conversion, and two independent readers
// of what the writer produced (GMime, and Python's email package with the
// default policy).
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "PythonCheck.h"
#include "mail/OLMMessageToRFCConverter.h"
#include "olm/OLMEmailMessage.h"
#include "olm/zip/OLMFileProxy.h"

namespace velquist_test {

// Two lower-case hex digits per byte, so the bytes 0x01 0xff become 01ff; empty input gives an
// empty string.
inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Hex from the Python side carries an "x" in front, so empty values still
// make a token.
inline std::string Unhex(const std::string& hex) {
    std::string out;
    // Starts at 1 to skip the x. For example, x0a (length 3) decodes to one byte, and a lone x
    // decodes to nothing. std::stoi throws on a pair that is not hex.
    for (std::size_t i = 1; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Writes an archive from a generator description (JSON) into a fresh file.
inline std::string MakeArchive(const std::string& json, const std::string& name) {
    // Every archive lands in this one directory, so name must differ between tests, or a later
    // archive replaces an earlier one.
    const std::string dir = std::string(VELQUIST_BINARY_DIR) + "/test-data-mailwriter";
    // mkdir -p does not fail when the directory already exists. The quotes keep a path with spaces
    // as one argument.
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string jsonPath = dir + "/" + name + ".json";
    const std::string olmPath = dir + "/" + name + ".olm";
    std::ofstream(jsonPath, std::ios::binary) << json;
    const std::string command = std::string("/usr/bin/python3 ") + VELQUIST_SOURCE_DIR + "/tools/make_test_olm.py '" +
                                jsonPath + "' '" + olmPath + "'";
    // A nonzero generator exit fails the test, but the path is still returned, and the caller goes
    // on to open it.
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    return olmPath;
}

// An opened archive: every entry by name, the message documents in order.
struct Archive {
    boost::shared_ptr<OLMFileProxy> proxy;
    // Entry name to offset. It is looked up by Message and handed to every OLMEmailMessage it
    // builds.
    OLMAttachmentEntryMap entries;
    std::vector<std::string> documents;

    explicit Archive(const std::string& path) : proxy(new OLMFileProxy(path)) {
        EXPECT_TRUE(proxy->Open()) << path;
        proxy->RewindEntries();
        OLMZipEntryInfo info;
        while (proxy->GetNextEntry(info)) {
            // When a name repeats, the later entry's offset replaces the earlier one.
            entries[info.name] = info.offset;
            // A document is an entry under the messages folder whose name ends in .xml. The length
            // test keeps compare in range and skips a bare .xml.
            if (info.name.find("com.microsoft.__Messages/") != std::string::npos && info.name.size() > 4 &&
                info.name.compare(info.name.size() - 4, 4, ".xml") == 0)
                documents.push_back(info.name);
        }
    }

    boost::shared_ptr<OLMEmailMessage> Message(std::size_t index) {
        std::vector<unsigned char> bytes;
        // at throws std::out_of_range for an index past the documents.
        EXPECT_TRUE(proxy->ReadEntryData(entries[documents.at(index)], bytes));
        // A trailing zero is added to end the text, but the length passed on leaves it out.
        bytes.push_back(0);
        return boost::shared_ptr<OLMEmailMessage>(
            new OLMEmailMessage(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1, entries));
    }
};

// Each call makes a new converter from lfOnly and start. A nonzero result fails the test, but
// whatever text was written is still returned.
inline std::string Convert(OLMEmailMessage* message, OLMFileProxy* proxy, bool lfOnly, int start = 1000) {
    KorvaneMIMEEngineCommon::OLMMessageToRFCConverter converter(lfOnly, start);
    std::ostringstream out;
    EXPECT_EQ(0, converter.Convert(out, message, proxy));
    return out.str();
}

// Turns mbox text (LF lines, "From " quoted) back into the message's CR LF
// form, the way an mbox reader does.
inline std::string MboxToMessage(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Counts leading > characters. When From follows them, one > is removed, undoing mbox
        // quoting: >From x becomes From x, and >>From x becomes >From x.
        std::size_t quotes = 0;
        while (quotes < line.size() && line[quotes] == '>') ++quotes;
        if (quotes > 0 && line.compare(quotes, 5, "From ") == 0) line.erase(0, 1);
        // Each line, including a last one without LF, gets CR LF. A final LF adds no empty line,
        // because start then reaches the size and the loop ends.
        out += line + "\r\n";
        start = end + 1;
    }
    return out;
}

// One leaf as a reader sees it.
struct ReadPart {
    std::string contentType;  // lower case type/subtype
    std::string filename;     // decoded
    std::string content;      // transfer encoding removed (text as UTF-8)
    int depth = 0;            // 0 in the message, 1 inside an attached message...
};

// Both readers fill this the same way, so one check can run against either reader's result.
struct ReadMessage {
    std::vector<std::string> problems;                           // defects and warnings
    std::map<std::string, std::string> headers;                  // decoded, first of each name
    std::vector<std::pair<std::string, std::string>> addresses;  // header -> "name|addr"
    std::vector<ReadPart> parts;
    // Subjects of attached messages, in the order the reader meets them.
    std::vector<std::string> embeddedSubjects;

    // First leaf of the given type at the given depth that has no filename, skipping named parts;
    // null when there is none.
    const ReadPart* Find(const std::string& type, int depth = 0) const {
        for (const ReadPart& p : parts)
            if (p.contentType == type && p.depth == depth && p.filename.empty()) return &p;
        return nullptr;
    }
    // First leaf with exactly this filename at any depth; null when there is none.
    const ReadPart* FindFile(const std::string& filename) const {
        for (const ReadPart& p : parts)
            if (p.filename == filename) return &p;
        return nullptr;
    }
};

// Python's email package, default policy: every defect of every part and
// header, the decoded headers, addresses and leaves.
inline ReadMessage ReadWithPython(const std::string& message) {
    // Prints one line per finding: a keyword followed by hex tokens, so spaces or line breaks in a
    // value cannot split the line. Content type and depth are printed plain because they hold no
    // spaces. An attached message recurses with the depth one higher, and a multipart keeps the
    // depth.
    static const char kScript[] = R"PY(
import sys, binascii, email
from email import policy
def hx(v):
    if isinstance(v, str):
        v = v.encode('utf-8', 'surrogateescape')
    return 'x' + binascii.hexlify(v).decode()
msg = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)
def visit(part, depth):
    for d in part.defects:
        print('PROBLEM', hx('%s: %s %s' % (part.get_content_type(), type(d).__name__, d)))
    for k, v in part.items():
        for d in getattr(v, 'defects', ()):
            print('PROBLEM', hx('%s: %s %s' % (k, type(d).__name__, d)))
    if part.get_content_type() == 'message/rfc822':
        inner = part.get_payload(0)
        print('EMBEDDED', hx(str(inner.get('Subject', ''))))
        visit(inner, depth + 1)
        return
    if part.is_multipart():
        for sub in part.get_payload():
            visit(sub, depth)
        return
    name = part.get_filename() or ''
    if part.get_content_maintype() == 'text' and not name:
        content = part.get_content()
    else:
        content = part.get_payload(decode=True) or b''
    print('PART', part.get_content_type(), depth, hx(name), hx(content))
for k, v in msg.items():
    print('HEADER', hx(k.lower()), hx(str(v)))
    for a in getattr(v, 'addresses', ()):
        print('ADDRESS', hx(k.lower()), hx(a.display_name + '|' + a.addr_spec))
visit(msg, 0)
)PY";
    ReadMessage read;
    int code = 0;
    const std::string output = RunPythonCheck(kScript, message, &code);
    // The output of a failing run is still parsed below; the whole text is also kept as one
    // problem.
    if (code != 0) read.problems.push_back("python failed: " + output);
    std::istringstream lines(output);
    std::string kind;
    // Reads token by token with >>, which works only because every value token contains no
    // whitespace.
    while (lines >> kind) {
        if (kind == "PROBLEM") {
            std::string h;
            lines >> h;
            read.problems.push_back(Unhex(h));
        } else if (kind == "HEADER") {
            std::string k, v;
            lines >> k >> v;
            // Keeps the first header of each name; later ones with the same name are dropped.
            if (!read.headers.count(Unhex(k))) read.headers[Unhex(k)] = Unhex(v);
        } else if (kind == "ADDRESS") {
            std::string k, v;
            lines >> k >> v;
            read.addresses.emplace_back(Unhex(k), Unhex(v));
        } else if (kind == "EMBEDDED") {
            std::string v;
            lines >> v;
            read.embeddedSubjects.push_back(Unhex(v));
        } else if (kind == "PART") {
            ReadPart part;
            std::string name, content;
            lines >> part.contentType >> part.depth >> name >> content;
            part.filename = Unhex(name);
            part.content = Unhex(content);
            read.parts.push_back(part);
        } else {
            read.problems.push_back("python output: " + kind);
            std::string rest;
            std::getline(lines, rest);
            read.problems.back() += rest;
        }
    }
    return read;
}

namespace detail {

// Parser warning callback. data is the ReadMessage passed in ReadWithGMime, so warnings join the
// same problem list. item may be null.
inline void Warning(gint64, GMimeParserWarning code, const gchar* item, gpointer data) {
    static_cast<ReadMessage*>(data)->problems.push_back("gmime warning " + std::to_string(code) + ": " +
                                                        (item ? item : ""));
}

inline std::string Decoded(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    // A part without content gives an empty string.
    if (!wrapper) return std::string();
    GMimeStream* mem = g_mime_stream_mem_new();
    // Writing through the data wrapper removes the transfer encoding, so the stream receives
    // decoded bytes.
    g_mime_data_wrapper_write_to_stream(wrapper, mem);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    // The byte array belongs to the memory stream, so it is copied out before the stream is
    // released.
    std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(mem);
    return out;
}

// Multipart children stay at the same depth. An attached message records its subject and adds one
// level. Only leaf parts become ReadParts, in document order.
inline void Visit(GMimeObject* object, int depth, ReadMessage& read) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            Visit(g_mime_multipart_get_part(multipart, i), depth, read);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (!inner) {
            read.problems.push_back("gmime: attached message without message");
            return;
        }
        const char* subject = g_mime_message_get_subject(inner);
        read.embeddedSubjects.push_back(subject ? subject : "");
        Visit(g_mime_message_get_mime_part(inner), depth + 1, read);
    } else if (GMIME_IS_PART(object)) {
        ReadPart part;
        GMimeContentType* type = g_mime_object_get_content_type(object);
        char* mime = g_mime_content_type_get_mime_type(type);
        part.contentType = mime;
        g_free(mime);
        const char* filename = g_mime_part_get_filename(GMIME_PART(object));
        part.filename = filename ? filename : "";
        part.content = Decoded(GMIME_PART(object));
        part.depth = depth;
        read.parts.push_back(part);
    }
}

}  // namespace detail

inline ReadMessage ReadWithGMime(const std::string& message) {
    static bool initialised = false;
    if (!initialised) {
        g_mime_init();
        initialised = true;
    }
    ReadMessage read;
    GMimeParserOptions* options = g_mime_parser_options_new();
    // The callback writes into read while the message is parsed below.
    g_mime_parser_options_set_warning_callback(options, detail::Warning, &read);
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* parsed = g_mime_parser_construct_message(parser, options);
    if (!parsed) {
        read.problems.push_back("gmime: no message");
    } else {
        const char* subject = g_mime_message_get_subject(parsed);
        // Only the subject and message-id become headers here, whereas the Python reader records
        // every header.
        if (subject) read.headers["subject"] = subject;
        static const struct {
            GMimeAddressType type;
            const char* name;
        } kLists[] = {{GMIME_ADDRESS_TYPE_FROM, "from"}, {GMIME_ADDRESS_TYPE_SENDER, "sender"},
                      {GMIME_ADDRESS_TYPE_TO, "to"},     {GMIME_ADDRESS_TYPE_CC, "cc"},
                      {GMIME_ADDRESS_TYPE_BCC, "bcc"},   {GMIME_ADDRESS_TYPE_REPLY_TO, "reply-to"}};
        for (const auto& list : kLists) {
            InternetAddressList* addresses = g_mime_message_get_addresses(parsed, list.type);
            for (int i = 0; addresses && i < internet_address_list_length(addresses); ++i) {
                InternetAddress* a = internet_address_list_get_address(addresses, i);
                const char* name = internet_address_get_name(a);
                // A group is not a mailbox, so it gives an empty address after the bar.
                const char* addr = INTERNET_ADDRESS_IS_MAILBOX(a)
                                       ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))
                                       : "";
                // Same name|address form as the Python reader, so address lists from both readers
                // compare directly.
                read.addresses.emplace_back(list.name, std::string(name ? name : "") + "|" + (addr ? addr : ""));
            }
        }
        const char* id = g_mime_message_get_message_id(parsed);
        if (id) read.headers["message-id"] = id;
        detail::Visit(g_mime_message_get_mime_part(parsed), 0, read);
        g_object_unref(parsed);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    g_mime_parser_options_free(options);
    return read;
}

// Line ends as CR LF, for comparing decoded text with the archive's text
// (quoted-printable bodies carry each line break as an encoded CR LF).
inline std::string CRLF(const std::string& text) {
    // Drops every CR and turns each LF into CR LF, so a CR LF b CR c becomes a CR LF bc; a lone CR
    // is removed, not converted.
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

// Ends every item with a newline; an empty list gives an empty string.
inline std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += s + "\n";
    return out;
}

}  // namespace velquist_test
