/*
 * Builds the XML for each archive message document from plain structs and wraps the documents in a
 * generator description, so a writer test can state a message field by field. MessageXML turns one
 * TestMessage into an emails/email document. It escapes every text value through XMLText and
 * writes each address list through People. MakeMessageArchive joins the documents of all the
 * messages, and the entries their attachments point at, into one JSON description. It passes that
 * to MakeArchive and returns the path of the written archive file.
 */
#pragma once
// Archive message documents built field by field for the writer tests, and
// the generator description that puts them (and their attachment files) into
// an archive.
#include <string>
#include <vector>

#include "WriterTestSupport.h"
#include "support/JSONText.h"

namespace velquist_test {

// One attachment record. The name, url and data size are always written as attributes, and the
// other fields only when they are not empty.
struct TestAttachment {
    std::string name;
    std::string url;  // entry name; empty leaves the attribute empty
    // The bytes stored under url in the archive; their count also becomes
    // OPFAttachmentContentFileSize.
    std::string data;
    std::string contentType;  // empty leaves the attribute out
    std::string contentID;
    std::string contentLocation;
    bool withEntry = true;  // false: the record names an entry the archive lacks
    bool badCRC = false;    // the entry's checksum does not match its data
};

// Written as one emailAddress element with type 0. An empty name or address still gives its
// attribute, with an empty value.
struct TestPerson {
    std::string name, address;
};

// Each string except subject is written only when it is not empty. The subject is controlled by
// hasSubject instead, so a test can produce an empty subject element.
struct TestMessage {
    // Document name inside the archive. When empty, the name becomes message_<10000 + index>.xml,
    // so the third message gets message_10002.xml.
    std::string file;
    std::string subject;
    bool hasSubject = true;
    std::string messageID;
    std::string sent, modified;
    std::string plain, html;
    // Adds OPFMessageGetHasHTML with the text 1, whether html is empty or not.
    bool hasHTML = false;
    std::string source;  // OPFMessageCopySource
    std::vector<TestPerson> from, sender, to, cc, bcc, replyTo;
    std::vector<TestAttachment> attachments;
    std::string priority;
};

// Escapes &, <, > and the double quote, and writes CR and LF as character references so that line
// breaks survive inside attribute values. For example, a<b followed by CR LF becomes
// a&lt;b&#13;&#10;. All other bytes, including UTF-8, pass through unchanged.
inline std::string XMLText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\r': out += "&#13;"; break;
            case '\n': out += "&#10;"; break;
            default: out += c;
        }
    }
    return out;
}

// The tag name is inserted as it stands; only the text is escaped.
inline std::string Element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + XMLText(text) + "</" + name + ">";
}

// No people gives an empty string, so the list element is left out rather than written empty.
inline std::string People(const std::string& list, const std::vector<TestPerson>& people) {
    if (people.empty()) return "";
    std::string xml = "<" + list + ">";
    for (const TestPerson& p : people) {
        xml += "<emailAddress OPFContactEmailAddressAddress=\"" + XMLText(p.address) +
               "\" OPFContactEmailAddressName=\"" + XMLText(p.name) + "\" OPFContactEmailAddressType=\"0\"/>";
    }
    return xml + "</" + list + ">";
}

inline std::string MessageXML(const TestMessage& m) {
    // elementCount is fixed at 1 because each document holds exactly one email.
    std::string xml = "<emails elementCount=\"1\"><email>";
    if (!m.attachments.empty()) {
        xml += "<OPFMessageCopyAttachmentList>";
        for (const TestAttachment& a : m.attachments) {
            xml += "<messageAttachment OPFAttachmentContentFileSize=\"" + std::to_string(a.data.size()) +
                   "\" OPFAttachmentName=\"" + XMLText(a.name) + "\" OPFAttachmentURL=\"" + XMLText(a.url) + "\"";
            if (!a.contentType.empty()) xml += " OPFAttachmentContentType=\"" + XMLText(a.contentType) + "\"";
            if (!a.contentID.empty()) xml += " OPFAttachmentContentID=\"" + XMLText(a.contentID) + "\"";
            if (!a.contentLocation.empty())
                xml += " OPFAttachmentContentLocation=\"" + XMLText(a.contentLocation) + "\"";
            xml += "/>";
        }
        xml += "</OPFMessageCopyAttachmentList>";
    }
    if (m.hasSubject) xml += Element("OPFMessageCopySubject", m.subject);
    if (!m.messageID.empty()) xml += Element("OPFMessageCopyMessageID", m.messageID);
    if (!m.sent.empty()) xml += Element("OPFMessageCopySentTime", m.sent);
    if (!m.modified.empty()) xml += Element("OPFMessageCopyModDate", m.modified);
    if (!m.plain.empty()) xml += Element("OPFMessageCopyBody", m.plain);
    if (!m.html.empty()) xml += Element("OPFMessageCopyHTMLBody", m.html);
    if (m.hasHTML) xml += Element("OPFMessageGetHasHTML", "1");
    if (!m.source.empty()) xml += Element("OPFMessageCopySource", m.source);
    if (!m.priority.empty()) xml += Element("OPFMessageGetPriority", m.priority);
    xml += People("OPFMessageCopyFromAddresses", m.from);
    xml += People("OPFMessageCopySenderAddress", m.sender);
    xml += People("OPFMessageCopyToAddresses", m.to);
    xml += People("OPFMessageCopyCCAddresses", m.cc);
    xml += People("OPFMessageCopyBCCAddresses", m.bcc);
    xml += People("OPFMessageCopyReplyToAddresses", m.replyTo);
    return xml + "</email></emails>";
}

// Writes the messages (and their attachment files) into a generator archive
// and opens it.
inline std::string MakeMessageArchive(const std::vector<TestMessage>& messages, const std::string& name) {
    std::string entries, docs;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        for (const TestAttachment& a : messages[i].attachments) {
            // Records with withEntry false or an empty url get no archive entry. The message then
            // names an entry the archive lacks, or no entry at all.
            if (!a.withEntry || a.url.empty()) continue;
            if (!entries.empty()) entries += ",";
            // The data travels as hex so that any bytes survive inside JSON. bad_crc asks the
            // generator to write a wrong checksum for this entry.
            entries += "{\"name\": " + JSONText(a.url) + ", \"data_hex\": " + JSONText(Hex(a.data)) +
                       (a.badCRC ? ", \"bad_crc\": true" : "") + "}";
        }
        if (!docs.empty()) docs += ",";
        const std::string file =
            messages[i].file.empty() ? "message_" + std::to_string(10000 + i) + ".xml" : messages[i].file;
        // Every document goes into the same Inbox folder; raw_xml carries the finished document
        // text.
        docs += "{\"folder\": \"Local/com.microsoft.__Messages/Inbox\", \"file\": " + JSONText(file) +
                ", \"raw_xml\": " + JSONText(MessageXML(messages[i])) + "}";
    }
    // zip64 is fixed to false. The entries and messages arrays are the comma-joined objects built
    // above.
    return MakeArchive("{\"zip64\": false, \"entries\": [" + entries + "], \"messages\": [" + docs + "]}", name);
}

}  // namespace velquist_test
