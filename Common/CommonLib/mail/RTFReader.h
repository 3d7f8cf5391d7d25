#pragma once
// A reader of Rich Text Format that renders the document's text as HTML:
// groups and their formatting (bold, italic, underline), paragraph, line and
// tab controls, "\'hh" bytes decoded through the document's "\ansicpg" code
// page (or through the charset of the font in use, from the font table), "\uN"
// characters with "\ucN" skipping of their fallbacks. The font table is read
// for its charsets only; colour table, stylesheet, info group, pictures and
// every "\*" destination are skipped. Everything else is left out.
#include <string>

namespace KorvaneMIMEEngineCommon {

class RTFReader {
public:
    // Replaces `html` with a UTF-8 HTML document and answers true, or answers
    // false (html untouched) when `rtf` does not begin as an RTF document.
    static bool ConvertToHTML(const std::string& rtf, std::string& html);
};

}  // namespace KorvaneMIMEEngineCommon
