// What loading a large archive document holds, counted by design rather
// than timed (support/CountingAllocator.h, with pugixml's own allocations
// counted too). A document in the encoding it declares was held three times
// over beside a UTF-16 copy and a buffer of four bytes a unit: it must cost
// about what the same document in UTF-8 costs, and one whose bytes are not
// in that encoding no more than its first pieces.
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/StringUtilities.h"
#include "olm/XMLPropertyContainer.h"
#include "support/CountingAllocator.h"

using velquist_test::PeakGrowth;

namespace {

class DocumentMemory : public ::testing::Test {
protected:
    void SetUp() override {
        m_allocate = pugi::get_memory_allocation_function();
        m_deallocate = pugi::get_memory_deallocation_function();
        pugi::set_memory_management_functions(&velquist_test::CountedAllocate, &velquist_test::CountedRelease);
    }
    void TearDown() override { pugi::set_memory_management_functions(m_allocate, m_deallocate); }

    // The peak a load of xml adds, with the document it made.
    static std::size_t LoadPeak(const std::string& xml, OLMDocumentParse& loaded) {
        pugi::xml_document document;
        return PeakGrowth([&] { loaded = LoadOLMDocument(document, xml.data(), xml.size()); });
    }

private:
    pugi::allocation_function m_allocate = nullptr;
    pugi::deallocation_function m_deallocate = nullptr;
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
        EXPECT_FALSE(loaded.encodingFailure.empty());
        EXPECT_LT(peak, 4 * kUTF8PieceSourceBytes);
    }
}
