/*
 * Converts message bodies between formats, in one of three ways. For HTML to text,
 * LeaveOutDeepTags first drops tags nested too deep by a plain scan of the markup. Gumbo then
 * parses what is left, and the tree is walked depth-first with an explicit stack rather than
 * recursion. Text nodes are copied out, and AppendSeparator, called after every node, adds a
 * newline where a block element ends or a space between siblings. Enriched text goes through one
 * character scan that escapes markup, maps known tags and keeps a count of open param and nofill
 * tags; RTF goes to RTFReader.
 */
#include "mail/BodyFormat.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <boost/algorithm/string/trim.hpp>
#include <gumbo.h>

#include "core/ErrorLogFile.h"
#include "core/Limits.h"
#include "mail/RTFReader.h"

namespace KorvaneMIMEEngineCommon {

namespace {

bool IsBlockTag(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_P:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_FORM: return true;
        default: return false;
    }
}

// The children of these elements are never pushed, so none of their text reaches the output.
bool IsSkippedTag(GumboTag tag) { return tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_SCRIPT; }

bool IsBlockElement(const GumboNode* node) {
    return node->type == GUMBO_NODE_ELEMENT && IsBlockTag(node->v.element.tag);
}

bool EndsWith(const std::string& text, char c) { return !text.empty() && text.back() == c; }

// Separator after node n: a line break when n closes a block element on the
// way up to where the walk continues, else one space between siblings.
// Answers false when the walk is over.
bool AppendSeparator(const GumboNode* n, const std::vector<const GumboNode*>& stack, std::string& text) {
    // Nothing has been written yet, so a leading separator would only be noise.
    if (text.empty()) return true;
    // The next node to walk is n's own child, so the walk is going down into n and n has not ended
    // yet.
    if (!stack.empty() && stack.back()->parent == n) return true;
    if (!EndsWith(text, '\n')) {
        const GumboNode* stop = stack.empty() ? nullptr : stack.back()->parent;
        // Climbs from n to the parent of the next node to walk: these are the elements that end
        // before the walk goes on. For "<p>a</p><p>b</p>", after text "a" the climb passes the
        // first p, which is a block, so a newline goes in.
        for (const GumboNode* p = n; p && p != stop; p = p->parent) {
            if (IsBlockElement(p)) {
                text += '\n';
                break;
            }
        }
    }
    // The newline above is still added for the last node, but a trailing space is not.
    if (stack.empty()) return false;
    if (!EndsWith(text, ' ') && !EndsWith(text, '\t') && !EndsWith(text, '\n')) text += ' ';
    return true;
}

// Elements that never hold the next start tag of their kind: void elements,
// and those a new sibling of the same kind closes (p, li, table rows...).
bool IsNonNestingTagName(const std::string& name) {
    static const char* const kNames[] = {"area",  "base",  "br",    "col",      "embed",    "hr",  "img",    "input",
                                         "link",  "meta",  "param", "source",   "track",    "wbr", "keygen", "p",
                                         "li",    "dt",    "dd",    "option",   "optgroup", "tr",  "td",     "th",
                                         "thead", "tbody", "tfoot", "colgroup", "rb",       "rt",  "rp",     "rtc"};
    for (const char* known : kNames)
        if (name == known) return true;
    return false;
}

// The HTML with every tag that opens (or closes) an element deeper than
// kMaxHTMLNestingDepth left out, text and shallower tags as they were. Depth
// is counted from the tags as written, so it is an estimate; it only has to
// keep hostile nesting away from the parser. Answers false (out untouched)
// when nothing is deep enough to leave out.
bool LeaveOutDeepTags(const std::string& html, std::string& out) {
    const std::size_t n = html.size();
    int depth = 0;
    bool cut = false;
    std::string kept;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A '<' as the last byte cannot open a tag.
        if (html[i] != '<' || i + 1 == n) continue;
        const bool closing = html[i + 1] == '/';
        const std::size_t nameStart = i + (closing ? 2 : 1);
        // Only names that start with a letter count as tags, so "<!--", "<?" and "< 3" stay text
        // and change no depth.
        if (nameStart >= n || !std::isalpha(static_cast<unsigned char>(html[nameStart]))) continue;
        std::size_t end = html.find('>', nameStart);
        // A tag with no '>' is taken to run to the end of the input.
        if (end == std::string::npos) end = n - 1;
        std::size_t nameEnd = nameStart;
        while (nameEnd < end && std::isalnum(static_cast<unsigned char>(html[nameEnd]))) ++nameEnd;
        std::string name = html.substr(nameStart, nameEnd - nameStart);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        const bool selfClosing = html[end] == '>' && end > nameStart && html[end - 1] == '/';
        // These tags open nothing that a later tag would close, so counting them would let the
        // depth drift upward; they are kept as written.
        if (IsNonNestingTagName(name) || selfClosing) {
            i = end;
            continue;
        }
        bool deep;
        if (closing) {
            // A closer is judged before the depth drops, so it is cut exactly when its opener was.
            // With limit L, the opener that reaches L+1 is cut, and so is the closer met at L+1.
            deep = depth > VelquistLimits::kMaxHTMLNestingDepth;
            // Stray closers never take the depth below zero.
            if (depth > 0) --depth;
        } else {
            ++depth;
            deep = depth > VelquistLimits::kMaxHTMLNestingDepth;
        }
        if (deep) {
            // Keeps the text between the last cut and this tag, then skips the tag through its
            // '>'.
            kept.append(html, copied, i - copied);
            copied = end + 1;
            cut = true;
        }
        i = end;
    }
    if (!cut) return false;
    kept.append(html, copied, std::string::npos);
    out.swap(kept);
    return true;
}

// The tag texts of text/enriched that have an HTML counterpart.
struct EnrichedTag {
    const char* enriched;
    const char* html;
    int noFillChange;
};
const EnrichedTag kEnrichedTags[] = {
    {"nofill", "pre", 1},         {"/nofill", "/pre", -1},       {"bold", "b", 0},   {"/bold", "/b", 0},
    {"italic", "i", 0},           {"/italic", "/i", 0},          {"fixed", "tt", 0}, {"/fixed", "/tt", 0},
    {"excerpt", "blockquote", 0}, {"/excerpt", "/blockquote", 0}};

}  // namespace

bool ConvertHTMLToText(const std::string& html, std::string& text) {
    std::string shallow;
    const bool cut = LeaveOutDeepTags(html, shallow);
    if (cut) {
        ReportErrorLine("ConvertHTMLToText",
                        "HTML nested deeper than %d elements; the deeper tags are left "
                        "out, their text is kept",
                        VelquistLimits::kMaxHTMLNestingDepth);
    }
    // Refers to one string or the other without copying.
    const std::string& input = cut ? shallow : html;
    // The parser copies its stack of open elements into every parse error it
    // records; nothing here reads them, and on badly nested input they cost
    // memory with the square of the nesting.
    GumboOptions options = kGumboDefaultOptions;
    // Setting this to zero turns off error recording in the parser.
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, input.data(), input.size());
    std::vector<const GumboNode*> stack;
    stack.push_back(output->root);
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (n->type == GUMBO_NODE_TEXT) {
            text += n->v.text.text;
        } else if (n->type == GUMBO_NODE_ELEMENT && !IsSkippedTag(n->v.element.tag)) {
            if (IsBlockTag(n->v.element.tag) && !text.empty() && !EndsWith(text, '\n')) text += '\n';
            const GumboVector& children = n->v.element.children;
            // Pushed last to first, so the first child is popped first and text comes out in
            // document order.
            for (unsigned i = children.length; i > 0; --i) {
                stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
            }
        }
        if (!AppendSeparator(n, stack, text)) break;
    }
    // Frees the parse tree, including after an early break from the loop.
    gumbo_destroy_output(&options, output);
    return true;
}

bool ConvertRTFToHTML(const std::string& rtf, std::string& html) { return RTFReader::ConvertToHTML(rtf, html); }

bool ConvertEnrichedToHTML(const std::string& enriched, std::string& html) {
    int paramDepth = 0;
    int noFillDepth = 0;
    const std::size_t n = enriched.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = enriched[i];
        if (c == '&') {
            html += "&amp;";
            ++i;
        } else if (c == '>') {
            html += "&gt;";
            ++i;
        } else if (c == '<') {
            if (i + 1 == n) break;
            // A doubled "<<" is the enriched way to write one literal '<'.
            if (enriched[i + 1] == '<') {
                html += "&lt;";
                i += 2;
                continue;
            }
            std::size_t end = enriched.find('>', i + 1);
            // A tag with no '>' swallows the rest of the input.
            const bool open = (end == std::string::npos);
            if (open) end = n;
            std::string tag = enriched.substr(i + 1, end - i - 1);
            std::transform(tag.begin(), tag.end(), tag.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            boost::algorithm::trim(tag);
            i = open ? n : end + 1;
            // Ends the "<?param " that was opened, with a '>'.
            if (tag == "/param") {
                html += ">";
                if (paramDepth > 0) --paramDepth;
            } else if (paramDepth > 0) {
                html += "&lt;" + tag + "&gt;";
            } else if (tag == "param") {
                html += "<?" + tag + " ";
                ++paramDepth;
                // Steps back to the tag's own '>', so the next pass of the loop writes it as
                // "&gt;" at the start of the parameter.
                if (!open) i = end;  // the closing ">" is written inside the parameter
            } else {
                const EnrichedTag* known = nullptr;
                for (const EnrichedTag& t : kEnrichedTags) {
                    // The names in the table all differ, so at most one entry matches.
                    if (tag == t.enriched) known = &t;
                }
                if (known) {
                    html += std::string("<") + known->html + ">";
                    // Only nofill changes this count; while it is above zero, newlines go through
                    // one for one below.
                    noFillDepth += known->noFillChange;
                } else {
                    html += "<?" + tag + ">";
                }
            }
        } else if (c == '\r') {
            // A carriage return is dropped here; line ends are written as "\r\n" where a newline
            // is handled.
            ++i;
        } else if (c == '\n' && paramDepth <= 0 && noFillDepth <= 0) {
            // Counts a run of line feeds, and a '\r' after each is absorbed. For "a\n\nb" the
            // count is 2, which gives one "<br>" and then "\r\n".
            std::size_t j = i;
            int lineFeeds = 0;
            while (j < n && enriched[j] == '\n') {
                ++lineFeeds;
                ++j;
                if (j < n && enriched[j] == '\r') ++j;
            }
            for (int k = 1; k < lineFeeds; ++k) html += "<br>";
            // At the end of the input the run writes no line end.
            if (j < n && enriched[j - 1] == '\n') html += "\r\n";
            i = j;
        } else if (c == '\n') {
            html += "\r\n";
            ++i;
        } else {
            html += c;
            ++i;
        }
    }
    return true;
}

}  // namespace KorvaneMIMEEngineCommon
