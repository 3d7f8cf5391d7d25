#include "mail/RTFReader.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "core/TextEncodingInfo.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// Groups whose content is never text.
const char* const kSkippedDestinations[] = {"colortbl",     "stylesheet",
                                            "info",         "pict",
                                            "header",       "headerl",
                                            "headerr",      "headerf",
                                            "footer",       "footerl",
                                            "footerr",      "footerf",
                                            "listtable",    "listoverridetable",
                                            "revtbl",       "rsidtbl",
                                            "generator",    "objdata",
                                            "themedata",    "colorschememapping",
                                            "latentstyles", "datastore",
                                            "filetbl",      "xmlnstbl",
                                            "mmathPr",      "ftnsep",
                                            "ftnsepc",      "aftnsep",
                                            "aftnsepc",     "private",
                                            "nonshppict",   "shppict",
                                            "bkmkstart",    "bkmkend"};

// One group's state; OpenGroup copies the enclosing one, so a nested group starts with its
// parent's formatting, font and skip flag.
struct GroupState {
    bool skip = false;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int unicodeSkip = 1;  // fallback characters that follow a \uN
    // Set inside \fonttbl, where \f and \fcharset define fonts instead of selecting one; nested
    // font groups inherit it.
    bool fontTable = false;
    int font = -1;  // the \fN in effect; its charset decodes "\'hh" bytes
};

// Windows code page of an RTF \fcharset value; 0 where the document's own
// code page applies (ANSI, default, symbol and unknown charsets).
int CodePageOfCharset(long long charset) {
    // For example, "\fcharset204" gives 1251, so "\'hh" bytes under that font decode through code
    // page 1251; 0 lets ActiveCodePage fall back to m_codePage.
    switch (charset) {
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 130: return 1361;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        default: return 0;
    }
}

// Works byte by byte; the bytes of multi-byte UTF-8 sequences are never ASCII, so they pass
// through unchanged.
void AppendEscaped(std::string& html, const std::string& utf8) {
    for (char c : utf8) {
        switch (c) {
            case '&': html += "&amp;"; break;
            case '<': html += "&lt;"; break;
            case '>': html += "&gt;"; break;
            case '"': html += "&quot;"; break;
            default: html += c; break;
        }
    }
}

class RTFToHTMLWriter {
public:
    // Keeps only a reference to the RTF text, which must outlive the writer; ConvertToHTML's
    // argument does.
    explicit RTFToHTMLWriter(const std::string& rtf) : m_in(rtf) {}

    // The base state pushed here is never popped, because CloseGroup keeps at least one state; the
    // final flush and CloseFormatting write trailing text and close any tags still open.
    std::string Run() {
        m_states.push_back(GroupState());
        while (m_pos < m_in.size()) {
            const char c = m_in[m_pos];
            if (c == '{') {
                ++m_pos;
                OpenGroup();
            } else if (c == '}') {
                ++m_pos;
                CloseGroup();
            } else if (c == '\\') {
                ++m_pos;
                ReadControl();
            } else if (c == '\r' || c == '\n') {
                ++m_pos;  // line breaks in the file are not text
            } else {
                ++m_pos;
                if (ConsumeFallback()) continue;
                if (!State().skip) m_pendingBytes += c;
            }
        }
        FlushText();
        CloseFormatting();
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>" + m_body + "</body></html>\n";
    }

private:
    GroupState& State() { return m_states.back(); }

    void OpenGroup() {
        FlushText();
        // Beyond the depth limit no state is pushed, but m_depth still counts, so the deeper
        // groups share the state at the limit and their closing braces still match.
        if (m_depth < VelquistLimits::kMaxRTFGroupDepth) {
            GroupState copy = State();
            m_states.push_back(copy);
        }
        ++m_depth;
        // A pending fallback count never reaches past a brace.
        m_skipFallback = 0;
    }

    void CloseGroup() {
        FlushText();
        if (m_depth > 0) {
            // Pops only at depths whose opening brace pushed a state (depth at most the limit); an
            // unmatched '}' at depth 0 is ignored.
            if (m_depth <= VelquistLimits::kMaxRTFGroupDepth && m_states.size() > 1) m_states.pop_back();
            --m_depth;
        }
        m_skipFallback = 0;
    }

    // True while the characters after a \uN are its fallback and are dropped.
    bool ConsumeFallback() {
        if (m_skipFallback > 0) {
            --m_skipFallback;
            return true;
        }
        return false;
    }

    void ReadControl() {
        if (m_pos >= m_in.size()) return;
        const char c = m_in[m_pos];
        if (!IsAsciiLetter(c)) {
            ++m_pos;
            ReadControlSymbol(c);
            return;
        }
        std::string word;
        while (m_pos < m_in.size() && IsAsciiLetter(m_in[m_pos]) && word.size() < 32) word += m_in[m_pos++];
        bool hasParam = false;
        bool negative = false;
        long long param = 0;
        if (m_pos < m_in.size() && m_in[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        int digits = 0;
        while (m_pos < m_in.size() && m_in[m_pos] >= '0' && m_in[m_pos] <= '9') {
            if (digits < 10) param = param * 10 + (m_in[m_pos] - '0');
            ++digits;
            ++m_pos;
            hasParam = true;
        }
        if (negative) param = -param;
        if (m_pos < m_in.size() && m_in[m_pos] == ' ') ++m_pos;  // the delimiter belongs to the word
        ControlWord(word, hasParam, param);
    }

    void ReadControlSymbol(char c) {
        if (c == '\'') {
            // A decoded byte counts as one fallback character; a malformed escape emits nothing
            // and leaves what follows to be read as text.
            if (m_pos + 2 <= m_in.size() && IsHex(m_in[m_pos]) && IsHex(m_in[m_pos + 1])) {
                const char byte = static_cast<char>(HexValue(m_in[m_pos]) * 16 + HexValue(m_in[m_pos + 1]));
                m_pos += 2;
                if (ConsumeFallback()) return;
                if (!State().skip) m_pendingBytes += byte;
            }
            return;
        }
        if (ConsumeFallback()) return;
        // "\*" marks an ignorable destination: everything else in the current group is skipped.
        if (c == '*') {
            State().skip = true;
            return;
        }
        if (State().skip) return;
        switch (c) {
            case '\\':
            case '{':
            case '}': m_pendingBytes += c; break;
            case '~': Emit(0x00A0); break;
            case '_': Emit(0x2011); break;
            case '\r':
            case '\n': Break(); break;  // "\" before a line end is \par
            default: break;             // \- and unknown symbols
        }
    }

    void ControlWord(const std::string& word, bool hasParam, long long param) {
        if (word == "bin") {
            // Binary data of the given length follows; it is never text.
            const std::size_t left = m_in.size() - m_pos;
            // The skip is clamped to the input left: "\bin5" with 3 bytes remaining skips 3; a
            // zero or negative length skips nothing.
            const std::size_t n = (param > 0 && static_cast<unsigned long long>(param) < left)
                                      ? static_cast<std::size_t>(param)
                                      : (param > 0 ? left : 0);
            m_pos += n;
            return;
        }
        if (word == "u") {
            long long unit = param;
            if (unit < 0) unit += 65536;
            if (!State().skip && hasParam) EmitUTF16Unit(static_cast<std::uint32_t>(unit & 0xFFFF));
            // The fallback count is set even in skipped groups, so the substitute characters are
            // dropped either way.
            m_skipFallback = State().unicodeSkip;
            return;
        }
        // Any other control word also counts as one fallback character.
        if (ConsumeFallback()) return;
        if (word == "fonttbl") {
            State().fontTable = true;
            // Also skipping keeps the font names in the table out of the text.
            State().skip = true;
            return;
        }
        if (State().fontTable) {
            // Inside the font table only the fonts' charsets matter.
            if (word == "f" && hasParam) m_fontBeingDefined = param;
            // Each \fN inside the table names the font that the \fcharset after it belongs to.
            if (word == "fcharset" && hasParam) m_fontCodePages[m_fontBeingDefined] = CodePageOfCharset(param);
            return;
        }
        if (word == "f" && hasParam) {
            // Bytes collected under the previous font are decoded with its code page before the
            // switch.
            FlushBytes();
            State().font = static_cast<int>(param);
            return;
        }
        for (const char* name : kSkippedDestinations) {
            if (word == name) {
                // Skipping lasts only for the current group, because the flag lives in its state.
                State().skip = true;
                return;
            }
        }
        // The code page words are handled before the skip test below, so they take effect inside
        // skipped groups too.
        if (word == "ansicpg" && hasParam) {
            FlushText();
            m_codePage = static_cast<int>(param);
        } else if (word == "mac") {
            m_codePage = 10000;
        } else if (word == "pc") {
            m_codePage = 437;
        } else if (word == "pca") {
            m_codePage = 850;
        } else if (word == "uc" && hasParam) {
            // A count outside 0..15 falls back to 1.
            State().unicodeSkip = (param >= 0 && param < 16) ? static_cast<int>(param) : 1;
        }
        if (State().skip) return;
        if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
            Break();
        } else if (word == "tab" || word == "cell") {
            Emit('\t');
        } else if (word == "b") {
            // "\b" and "\b1" turn bold on, "\b0" turns it off; italic and underline follow the
            // same rule.
            SetFormat(State().bold, !hasParam || param != 0);
        } else if (word == "i") {
            SetFormat(State().italic, !hasParam || param != 0);
        } else if (word == "ul") {
            SetFormat(State().underline, !hasParam || param != 0);
        } else if (word == "ulnone") {
            SetFormat(State().underline, false);
        } else if (word == "plain") {
            FlushText();
            State().bold = State().italic = State().underline = false;
        } else if (word == "emdash") {
            Emit(0x2014);
        } else if (word == "endash") {
            Emit(0x2013);
        } else if (word == "bullet") {
            Emit(0x2022);
        } else if (word == "lquote") {
            Emit(0x2018);
        } else if (word == "rquote") {
            Emit(0x2019);
        } else if (word == "ldblquote") {
            Emit(0x201C);
        } else if (word == "rdblquote") {
            Emit(0x201D);
        } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
            Emit(' ');
        }
    }

    void SetFormat(bool& flag, bool on) {
        FlushText();
        flag = on;
    }

    void Break() {
        FlushText();
        // Closing the tags at each break keeps every line's tags self-contained; FlushText reopens
        // them for the next text because the open flags were cleared.
        CloseFormatting();
        // The line break sits inside the tag, where it keeps the HTML readable
        // without becoming text.
        m_body += "<br\n>";
    }

    void EmitUTF16Unit(std::uint32_t unit) {
        FlushBytes();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            m_highSurrogate = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (m_highSurrogate) {
                const std::uint32_t cp = 0x10000 + ((m_highSurrogate - 0xD800) << 10) + (unit - 0xDC00);
                m_highSurrogate = 0;
                Emit(cp);
            } else {
                // A low surrogate without a pending high one becomes U+FFFD.
                Emit(0xFFFD);
            }
            return;
        }
        Emit(unit);
    }

    void Emit(std::uint32_t cp) {
        FlushBytes();
        // A high surrogate still waiting when any other character comes is written as U+FFFD.
        if (m_highSurrogate) {
            m_highSurrogate = 0;
            AppendUTF8(m_pendingText, 0xFFFD);
        }
        AppendUTF8(m_pendingText, cp);
    }

    // Bytes of the document's code page become UTF-8 together, so multi-byte
    // code pages decode whole characters.
    void FlushBytes() {
        if (m_pendingBytes.empty()) return;
        m_pendingText += DecodeCodePage(m_pendingBytes);
        m_pendingBytes.clear();
    }

    int ActiveCodePage() {
        // A font's charset code page wins unless the font is unknown or its charset maps to 0.
        const std::map<long long, int>::const_iterator found = m_fontCodePages.find(State().font);
        if (found != m_fontCodePages.end() && found->second != 0) return found->second;
        return m_codePage;
    }

    std::string DecodeCodePage(const std::string& bytes) {
        try {
            boost::shared_ptr<KorvaneStringUtilities::TextEncodingInfo> info =
                KorvaneStringUtilities::GetTextEncodingInfo(ActiveCodePage());
            // An unknown code page falls back to 1252 before the byte-for-byte mapping below is
            // used.
            if (!info) info = KorvaneStringUtilities::GetTextEncodingInfo(1252);
            if (info) {
                const std::u16string units = MultiBytesToUTF16LEBytes(bytes.data(), bytes.size(), info);
                return UTF16LEBytesToUTF8(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t));
            }
        } catch (const std::exception&) {
            // An unknown code page falls through to Latin-1 below.
        }
        std::string out;
        // Each byte becomes the code point of the same value.
        for (char c : bytes) AppendUTF8(out, static_cast<unsigned char>(c));
        return out;
    }

    // Writes the collected text under the current formatting.
    void FlushText() {
        FlushBytes();
        if (m_pendingText.empty()) return;
        const GroupState& s = State();
        // Tags are rewritten only when the group's formatting differs from what is open, so runs
        // with the same formatting share one set of tags.
        if (s.bold != m_openBold || s.italic != m_openItalic || s.underline != m_openUnderline) {
            CloseFormatting();
            if (s.bold) m_body += "<b>";
            if (s.italic) m_body += "<i>";
            if (s.underline) m_body += "<u>";
            m_openBold = s.bold;
            m_openItalic = s.italic;
            m_openUnderline = s.underline;
        }
        AppendEscaped(m_body, m_pendingText);
        m_pendingText.clear();
    }

    void CloseFormatting() {
        // Tags close in the reverse of the order FlushText opens them, keeping them properly
        // nested.
        if (m_openUnderline) m_body += "</u>";
        if (m_openItalic) m_body += "</i>";
        if (m_openBold) m_body += "</b>";
        m_openBold = m_openItalic = m_openUnderline = false;
    }

    static bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    static int HexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return c - 'A' + 10;
    }

    const std::string& m_in;
    std::size_t m_pos = 0;
    std::vector<GroupState> m_states;
    int m_depth = 0;
    int m_skipFallback = 0;
    int m_codePage = 1252;
    std::map<long long, int> m_fontCodePages;
    long long m_fontBeingDefined = -1;
    std::uint32_t m_highSurrogate = 0;
    std::string m_pendingBytes;
    std::string m_pendingText;
    std::string m_body;
    bool m_openBold = false;
    bool m_openItalic = false;
    bool m_openUnderline = false;
};

bool LooksLikeRTF(const std::string& rtf) {
    std::size_t at = 0;
    while (at < rtf.size() && (rtf[at] == ' ' || rtf[at] == '\t' || rtf[at] == '\r' || rtf[at] == '\n')) ++at;
    return rtf.compare(at, 5, "{\\rtf") == 0;
}

}  // namespace

bool RTFReader::ConvertToHTML(const std::string& rtf, std::string& html) {
    // Returns false and leaves html unchanged when the text does not start as RTF.
    if (!LooksLikeRTF(rtf)) return false;
    RTFToHTMLWriter writer(rtf);
    html = writer.Run();
    return true;
}

}  // namespace KorvaneMIMEEngineCommon
