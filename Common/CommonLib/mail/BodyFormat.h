#pragma once
// Conversions between the body formats a message can carry: HTML to plain
// text, RTF to HTML and text/enriched to HTML.
#include <string>

namespace KorvaneMIMEEngineCommon {

// Appends the text of an HTML document (UTF-8) to `text`: block elements on
// lines of their own, inline siblings separated by one space, head, style and
// script left out. Always true.
bool ConvertHTMLToText(const std::string& html, std::string& text);

// Replaces `html` with the HTML rendering of an RTF document; false (html
// untouched) when the bytes are not RTF.
bool ConvertRTFToHTML(const std::string& rtf, std::string& html);

// Appends the HTML rendering of text/enriched (RFC 1896) to `html`. Always
// true.
bool ConvertEnrichedToHTML(const std::string& enriched, std::string& html);

}  // namespace KorvaneMIMEEngineCommon
