// A file of a mail folder tells whether it holds a message document from its
// markup, read piece by piece: its root element "emails" holding a message
// or claiming items, or a misspelt root whose first child is a message.
// Declarations, comments, a document type, CDATA and attribute values
// holding markup come before or between; bytes that end too soon, or are no
// XML, cannot tell. The same in UTF-16 and UTF-32, and however the bytes
// are cut into pieces.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "olm/OLMMessageFileScan.h"

namespace {

// The text in UTF-16 or UTF-32 of either byte order, behind a byte order
// mark or not (the text is ASCII).
std::string Widened(const std::string& text, unsigned unit, bool bigEndian, bool mark) {
    std::string wide;
    const auto put = [&](unsigned value) {
        for (unsigned k = 0; k < unit; ++k)
            wide += static_cast<char>((value >> (8 * (bigEndian ? unit - 1 - k : k))) & 0xFF);
    };
    if (mark) put(0xFEFF);
    for (unsigned char c : text) put(c);
    return wide;
}

// What the file tells, its bytes taken in pieces of `piece` bytes.
MessageFileTells Scanned(const std::string& file, std::size_t piece) {
    OLMMessageFileScan scan;
    for (std::size_t at = 0; at < file.size(); at += piece) {
        const std::string part = file.substr(at, piece);
        if (!scan.Take(reinterpret_cast<const unsigned char*>(part.data()), part.size())) break;
    }
    return scan.Tells();
}

}  // namespace

TEST(OLMMessageFileScan, AMessageDocumentIsToldFromItsMarkup) {
    const MessageFileTells message = MessageFileTells::kMessage, none = MessageFileTells::kNoMessage,
                           cannot = MessageFileTells::kCannotTell;
    const struct {
        std::string file;
        MessageFileTells tells;
    } cases[] = {
        {"<emails><email/></emails>", message},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- saved --><!DOCTYPE emails [<!ENTITY a \"b>\">]>\n<emails>\n<email>",
         message},
        {"<emails><view/><!-- <email> --><x><email/></x>\n<email>", message},
        {"<emials elementCount=\"1\">\n  <email>", message},
        // A document of the messages' root claiming items it does not hold
        // has lost them: it is a message that fails.
        {"<emails xml:space='preserve' elementCount = '2'/>", message},
        {"<emails elementCount=\"1E0\"><view/></emails>", message},
        {"<emails/>", none},
        {"<emails elementCount=\"0\"></emails>", none},
        {"<emails xml:space=\"preserve\" elementCount=\"0\"><view a='<email>'/><![CDATA[<email>]]></emails><email/>",
         none},
        {"<settings a=\"x>y\"><view/></settings>", none},
        {"<settings b='<email>'/>", none},
        {"<settings></settings>", none},
        {"<settings><![CDATA[<email>]]><view/>", none},
        {"<settings><view/><email/></settings>", none},
        {"<settings><!-- a comment that the file cuts", cannot},
        {"<?xml version=\"1.0\"?><emai", cannot},
        {"<emails elementCount=\"0\"><view/>", cannot},
        {"This is plain text, not XML at all.", cannot},
        {"</emails><email/>", cannot},
        {"<a", cannot},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        for (std::size_t piece : {c.file.size(), std::size_t(1), std::size_t(3)}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(c.tells, Scanned(c.file, piece));
            // Wide forms hold no byte order mark of UTF-8.
            if (c.file.compare(0, 3, "\xEF\xBB\xBF") == 0) continue;
            for (unsigned unit : {2u, 4u})
                for (bool bigEndian : {false, true})
                    for (bool mark : {false, true})
                        EXPECT_EQ(c.tells, Scanned(Widened(c.file, unit, bigEndian, mark), piece))
                            << unit << (bigEndian ? " BE" : " LE") << (mark ? " with its mark" : "");
        }
    }
}

// A file told is read no further: a message's first element ends the scan
// however much follows, and a file that is no XML ends it at its first byte.
TEST(OLMMessageFileScan, NoMoreIsTakenOnceTheFileHasTold) {
    const struct {
        std::string head;
        MessageFileTells tells;
    } cases[] = {
        {"<emails><email>", MessageFileTells::kMessage},
        {"<settings><view/>", MessageFileTells::kNoMessage},
        {"PK\x03\x04", MessageFileTells::kCannotTell},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        OLMMessageFileScan scan;
        EXPECT_FALSE(scan.Take(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size()));
        const std::string more = "</email></emails><emails><email>";
        EXPECT_FALSE(scan.Take(reinterpret_cast<const unsigned char*>(more.data()), more.size()));
        EXPECT_EQ(c.tells, scan.Tells());
    }
}
