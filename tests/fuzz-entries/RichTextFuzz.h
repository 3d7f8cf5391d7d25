#pragma once
// Fuzz entry: the bytes as RTF (read to HTML), as HTML (read to text) and as
// text/enriched (read to HTML).
#include <string>

#include "fuzz-entries/FuzzSupport.h"
#include "mail/BodyFormat.h"
#include "mail/RTFReader.h"

namespace velquist_test {

inline void FuzzRichText(const std::uint8_t* data, std::size_t size) {
    using namespace KorvaneMIMEEngineCommon;
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string html;
    // Inputs that do not start as RTF still reach the reader's body.
    RTFReader::ConvertToHTML(input, html);
    RTFReader::ConvertToHTML("{\\rtf1 " + input, html);
    std::string text;
    ConvertHTMLToText(input, text);
    std::string rendered;
    ConvertEnrichedToHTML(input, rendered);
}

}  // namespace velquist_test
