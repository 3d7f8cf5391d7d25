// What loading a large archive document holds, counted by design rather
// than timed (support/CountingAllocator.h; pugixml allocates through the
// engine's functions, which allocate through operator new, so its tree is
// counted too). A document in the encoding it declares was held three times
// over beside a UTF-16 copy and a buffer of four bytes a unit: it must cost
// about what the same document in UTF-8 costs, and one whose bytes are not
// in that encoding no more than its first pieces. A document of tiny
// elements took 17 times its size: it is refused within the memory its size
// allows, while documents of real items far larger than the smallest
// allowance are read whole.
#include <string>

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
        {"nested elements", Repeated(message, "<x>", "", 6 * kMiB)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        OLMDocumentParse loaded;
        pugi::xml_document document;
        const std::size_t peak = LoadPeak(c.xml, loaded, document);
        const std::uint64_t allowed = OLMParseBytesAllowed(c.xml.size());
        EXPECT_EQ("holds too many elements to be read (they would take more than " + std::to_string(allowed) +
                      " bytes of memory, the limit for a document of " + std::to_string(c.xml.size()) + " bytes)",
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
