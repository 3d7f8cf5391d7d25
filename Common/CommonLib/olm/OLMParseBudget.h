#pragma once
// The memory the parse of one archive document may take. pugixml builds
// its tree through allocation functions set for the whole process; the
// engine's count what the parses of each thread take while a budget is
// open, and refuse the first allocation past it. The parse then stops where
// it is (out of memory, in pugixml's words) having taken no more than the
// budget, however many elements the document would have made. What is
// counted is what the parse holds: the text it parses, in UTF-8, and the
// tree built over it.
#include <cstdint>
#include <string>

// The most the parse of a document of documentBytes bytes may take (see
// VelquistLimits::kMaxXMLParseBytesPerDocumentByte).
std::uint64_t OLMParseBytesAllowed(std::uint64_t documentBytes);

// The budget of the parse of one document on this thread, open while the
// object lives. Only pugixml's allocations count: the caller's copy of the
// document's bytes is its own.
class OLMParseBudget {
public:
    explicit OLMParseBudget(std::uint64_t documentBytes);
    ~OLMParseBudget();
    // The document is parsed as textBytes bytes of UTF-8 made from the
    // encoding it declares: a single-byte encoding of Cyrillic or Greek text
    // doubles, of Thai triples. The parse may take what a document of that
    // many bytes may, where that is more than its own bytes allow: its
    // text, not its bytes, is what it holds.
    void AllowForText(std::uint64_t textBytes);
    OLMParseBudget(const OLMParseBudget&) = delete;
    OLMParseBudget& operator=(const OLMParseBudget&) = delete;

    // Whether an allocation was refused: what was parsed is not the document.
    bool Exceeded() const;
    // The words that follow the document's name when it is refused: "holds
    // too many elements to be read (they would take more than 33554432
    // bytes of memory, the limit for a document of 4000000 bytes)", or,
    // for a document whose text grew as UTF-8, "(..., the limit for a
    // document of 10000000 bytes, 19000000 bytes in UTF-8)".
    std::string RefusalText() const;

private:
    std::uint64_t m_documentBytes;
    std::uint64_t m_textBytes;
    std::uint64_t m_limit;
    // The budget open when this one opened, taken up again when it closes.
    bool m_outerOpen;
    std::uint64_t m_outerLimit;
    std::uint64_t m_outerUsed;
    bool m_outerExceeded;
};
