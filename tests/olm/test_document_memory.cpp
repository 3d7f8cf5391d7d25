// What loading a large archive document holds, counted by design rather
// than timed (support/CountingAllocator.h; pugixml allocates through the
// engine's functions, which allocate through operator new, so its tree is
// counted too). A document in the encoding it declares was held three times
// over beside a UTF-16 copy and a buffer of four bytes a unit: it must cost
// about what the same document in UTF-8 costs, and one whose bytes are not
// in that encoding no more than its first pieces. A document of tiny
// elements took 17 times its size: it is refused within the memory its size
// allows, while documents of real items far larger than the smallest
// allowance are read whole, in whatever encoding, however much their text
// grows as UTF-8.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "olm/OLMParseBudget.h"
#include "olm/XMLPropertyContainer.h"
#include "support/CountingAllocator.h"

using velquist_test::PeakGrowth;

namespace {

class DocumentMemory : public ::testing::Test {
protected:
    // The peak a load of xml adds, with what the load came to.
    static std::size_t LoadPeak(const std::string& xml, OLMDocumentParse& loaded) {
        pugi::xml_document document;
        return LoadPeak(xml, loaded, document);
    }
    static std::size_t LoadPeak(const std::string& xml, OLMDocumentParse& loaded, pugi::xml_document& document) {
        return PeakGrowth([&] { loaded = LoadOLMDocument(document, xml.data(), xml.size()); });
    }
};

// 16 MiB of text in a message body, behind a declaration of `name`.
std::string LargeDocument(const std::string& name) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"" + name + "\"?>\n<emails><email><OPFMessageCopyBody>";
    const std::string line = "meeting budget report draft review schedule contract invoice delivery\n";
    while (xml.size() < 16u * 1024 * 1024) xml += line;
    return xml + "</OPFMessageCopyBody></email></emails>";
}

}  // namespace

TEST_F(DocumentMemory, ADeclaredEncodingCostsAboutWhatUTF8Costs) {
    OLMDocumentParse loaded;
    const std::size_t utf8 = LoadPeak(LargeDocument("UTF-8"), loaded);
    ASSERT_TRUE(loaded.parsed);
    for (const char* name : {"windows-1252", "ISO-8859-1", "Shift_JIS"}) {
        SCOPED_TRACE(name);
        const std::size_t declared = LoadPeak(LargeDocument(name), loaded);
        EXPECT_TRUE(loaded.parsed);
        EXPECT_LE(declared, utf8 + utf8 / 2) << declared << " against " << utf8 << " for UTF-8";
    }
}

TEST_F(DocumentMemory, BytesNotInTheDeclaredEncodingCostOnlyTheFirstPieces) {
    for (const char* name : {"UTF-16", "UTF-32"}) {
        SCOPED_TRACE(name);
        OLMDocumentParse loaded;
        const std::size_t peak = LoadPeak(LargeDocument(name), loaded);
        EXPECT_FALSE(loaded.refusal.empty());
        EXPECT_LT(peak, 4 * kUTF8PieceSourceBytes);
    }
}

namespace {

// The UTF-16LE form of ASCII text, behind its byte order mark.
std::string UTF16LE(const std::string& text) {
    std::string wide = "\xFF\xFE";
    for (char c : text) wide += std::string(1, c) + '\0';
    return wide;
}

// `unit` over and over between before and after, to about `bytes` bytes.
std::string Repeated(const std::string& before, const std::string& unit, const std::string& after, std::size_t bytes) {
    std::string text = before;
    text.reserve(bytes + unit.size() + after.size());
    while (text.size() + after.size() < bytes) text += unit;
    return text + after;
}

const std::size_t kMiB = 1024 * 1024;

}  // namespace

// Elements, text between them, attributes and comments of a few bytes each,
// in UTF-8, in UTF-16 and in an encoding the document declares: each shape
// would take far more than the memory a document of its size may take, and
// each is refused within that memory, empty, with words that say why.
TEST_F(DocumentMemory, ADocumentOfTinyElementsIsRefusedWithinItsBound) {
    const std::string message = "<emails><email><OPFMessageCopySubject>s</OPFMessageCopySubject>";
    const std::string end = "</email></emails>";
    const struct {
        const char* shape;
        std::string xml;
    } cases[] = {
        {"empty elements", Repeated(message, "<x/>", end, 8 * kMiB)},
        {"text between elements", Repeated(message, "a<x/>", end, 8 * kMiB)},
        {"attributes", Repeated(message, "<x a='' b='' c=''/>", end, 8 * kMiB)},
        {"comments", Repeated(message, "<!---->", end, 8 * kMiB)},
        {"empty elements in UTF-16", UTF16LE(Repeated(message, "<x/>", end, 6 * kMiB))},
        {"empty elements in a declared encoding",
         Repeated("<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + message, "<x/>", end, 8 * kMiB)},
        // Each Thai letter is three bytes in UTF-8: the text the parse
        // holds, and what it may take, is half as large again as the bytes.
        {"empty elements among letters that grow in UTF-8",
         Repeated("<?xml version=\"1.0\" encoding=\"TIS-620\"?>" + message, "<x/>\xA1", end, 8 * kMiB)},
        {"nested elements", Repeated(message, "<x>", "", 6 * kMiB)},
        {"elements of blanks", Repeated(message, "<x> </x>", end, 8 * kMiB)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        OLMDocumentParse loaded;
        pugi::xml_document document;
        const std::size_t peak = LoadPeak(c.xml, loaded, document);
        // Only the Thai letters (0xA1) grow, to three bytes each.
        const std::size_t utf8 = c.xml.size() + 2 * std::count(c.xml.begin(), c.xml.end(), '\xA1');
        const std::uint64_t allowed = OLMParseBytesAllowed(std::max(c.xml.size(), utf8));
        const std::string grown = utf8 > c.xml.size() ? ", " + std::to_string(utf8) + " bytes in UTF-8" : "";
        EXPECT_EQ("holds too many elements to be read (they would take more than " + std::to_string(allowed) +
                      " bytes of memory, the limit for a document of " + std::to_string(c.xml.size()) + " bytes" +
                      grown + ")",
                  loaded.refusal);
        EXPECT_FALSE(document.first_child());
        EXPECT_LE(peak, allowed + kMiB);
    }
}

// Items as an archive writes them (long element names, most holding text,
// some empty, an attribute on each) take about three times their bytes
// parsed, their text's copy included: a document of them well past the
// smallest allowance is read whole.
TEST_F(DocumentMemory, ADocumentOfRealItemsIsReadWhole) {
    const std::string contact =
        "<contact xml:space=\"preserve\"><OPFContactCopyDisplayName xml:space=\"preserve\">Ana Lima</"
        "OPFContactCopyDisplayName><OPFContactCopyFirstName xml:space=\"preserve\">Ana</OPFContactCopyFirstName>"
        "<OPFContactCopyJobTitle xml:space=\"preserve\"/><OPFContactCopyNickName xml:space=\"preserve\"/>"
        "<OPFContactCopyEmailAddressList xml:space=\"preserve\"><contactEmailAddress "
        "OPFContactEmailAddressAddress=\"ana@example.com\" OPFContactEmailAddressType=\"0\"/>"
        "</OPFContactCopyEmailAddressList><OPFContactGetIsCompany xml:space=\"preserve\">0</"
        "OPFContactGetIsCompany></contact>";
    const std::string root = "<contacts xml:space=\"preserve\">", rootEnd = "</contacts>";
    const std::string xml = Repeated(root, contact, rootEnd, 24 * kMiB);
    ASSERT_GT(OLMParseBytesAllowed(xml.size()), VelquistLimits::kMinXMLParseBytesAllowed);
    OLMDocumentParse loaded;
    pugi::xml_document document;
    LoadPeak(xml, loaded, document);
    EXPECT_EQ("", loaded.refusal);
    EXPECT_TRUE(loaded.parsed);
    std::size_t contacts = 0;
    for (pugi::xml_node item = document.child("contacts").child("contact"); item; item = item.next_sibling())
        ++contacts;
    EXPECT_EQ((xml.size() - root.size() - rootEnd.size()) / contact.size(), contacts);
}

namespace {

// A writing system as one encoding writes it: its letters, each as the
// encoding's bytes and as UTF-8. A document of it is all markup in ASCII
// but for the letters, or, "wide", UTF-16LE throughout behind its byte
// order mark.
struct Script {
    const char* name;
    const char* declared;  // null for the UTF-16 document
    std::vector<std::pair<std::string, std::string>> letters;
    bool wide = false;
};

// A letter of the BMP past U+007F in UTF-8, written out here rather than
// by the engine's own encoder.
std::string UTF8Of(char32_t c) {
    if (c < 0x800) return {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    return {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
}

// Letters over a run of code points that an encoding holds in order, one
// byte each, from `first` on.
std::vector<std::pair<std::string, std::string>> LetterRun(unsigned char first, char32_t from, int count) {
    std::vector<std::pair<std::string, std::string>> letters;
    for (int i = 0; i < count; ++i) letters.emplace_back(std::string(1, char(first + i)), UTF8Of(from + i));
    return letters;
}

// The CJK ideographs from U+4E00 on in UTF-16LE.
std::vector<std::pair<std::string, std::string>> Ideographs(int count) {
    std::vector<std::pair<std::string, std::string>> letters;
    for (char32_t c = 0x4E00; c < char32_t(0x4E00 + count); ++c)
        letters.emplace_back(std::string{char(c & 0xFF), char(c >> 8)}, UTF8Of(c));
    return letters;
}

// A contacts document as an archive writes it, of about `bytes` bytes:
// contacts of three elements, a name, a first name and notes of about two
// thousand letters and blanks each, different for each contact.
struct ContactsDocument {
    std::string bytes;
    std::size_t contacts = 0;
    std::string lastNotes;      // the notes of the last contact, in UTF-8
    std::size_t utf8Bytes = 0;  // the whole document's text in UTF-8
};

ContactsDocument ContactsIn(const Script& script, std::size_t bytes) {
    ContactsDocument document;
    const auto markup = [&](const std::string& ascii) {
        for (char c : ascii) document.bytes += script.wide ? std::string{c, '\0'} : std::string(1, c);
        document.utf8Bytes += ascii.size();
    };
    const auto letter = [&](const std::pair<std::string, std::string>& which) {
        document.bytes += which.first;
        document.utf8Bytes += which.second.size();
    };
    if (script.wide) document.bytes = "\xFF\xFE";
    markup(script.declared ? std::string("<?xml version=\"1.0\" encoding=\"") + script.declared + "\"?>\n" : "");
    markup("<contacts xml:space=\"preserve\">");
    const std::size_t letters = script.letters.size();
    while (document.bytes.size() < bytes) {
        const std::string n = std::to_string(document.contacts++);
        markup("<contact xml:space=\"preserve\"><OPFContactCopyDisplayName xml:space=\"preserve\">Contact " + n +
               "</OPFContactCopyDisplayName><OPFContactCopyFirstName xml:space=\"preserve\">");
        // The first name is one letter, the notes words of seven.
        letter(script.letters[document.contacts % letters]);
        markup("</OPFContactCopyFirstName><OPFContactCopyNotesPlain xml:space=\"preserve\">");
        document.lastNotes.clear();
        for (std::size_t i = 0; i < 2000; ++i) {
            if (i % 8 == 7) {
                markup(" ");
                document.lastNotes += ' ';
                continue;
            }
            const auto& which = script.letters[(i * 7 + document.contacts) % letters];
            letter(which);
            document.lastNotes += which.second;
        }
        markup("</OPFContactCopyNotesPlain></contact>");
    }
    markup("</contacts>");
    return document;
}

}  // namespace

// Documents of real text, about 10 MB, in encodings whose letters grow in
// UTF-8: two bytes for each Cyrillic or Greek letter of a single-byte
// encoding, three for a Thai letter, three for each two bytes of CJK in
// UTF-16. Each is read whole, every contact and the last one's notes intact,
// within what its text in UTF-8 allows the parse.
TEST_F(DocumentMemory, RealTextReadsWholeHoweverItGrowsInUTF8) {
    const Script scripts[] = {
        {"Cyrillic in windows-1251", "windows-1251", LetterRun(0xC0, 0x0410, 64)},
        {"Greek in ISO-8859-7", "ISO-8859-7", LetterRun(0xC1, 0x0391, 17)},
        {"Thai in TIS-620", "TIS-620", LetterRun(0xA1, 0x0E01, 46)},
        {"CJK in UTF-16", nullptr, Ideographs(500), true},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        const ContactsDocument contacts = ContactsIn(script, 10 * kMiB);
        OLMDocumentParse loaded;
        pugi::xml_document document;
        const std::size_t peak = LoadPeak(contacts.bytes, loaded, document);
        EXPECT_EQ("", loaded.refusal);
        ASSERT_TRUE(loaded.parsed) << loaded.parsed.description();
        std::size_t read = 0;
        pugi::xml_node last;
        for (pugi::xml_node item = document.child("contacts").child("contact"); item; item = item.next_sibling()) {
            ++read;
            last = item;
        }
        EXPECT_EQ(contacts.contacts, read);
        EXPECT_EQ("Contact " + std::to_string(contacts.contacts - 1), OLMChildText(last, "OPFContactCopyDisplayName"));
        EXPECT_EQ(contacts.lastNotes, OLMChildText(last, "OPFContactCopyNotesPlain"));
        // What the parse holds is the text in UTF-8, made at its size,
        // and the tree, whose few elements take little beside it.
        EXPECT_LE(peak, contacts.utf8Bytes + contacts.utf8Bytes / 2) << contacts.utf8Bytes << " bytes in UTF-8";
    }
}
