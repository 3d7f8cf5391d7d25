/*
 * Implements a byte-at-a-time state machine for content lines. ContentLineParserFeed holds each
 * line break until the next byte shows whether it is a fold, then hands bytes to PutChar, which
 * steps through name, parameter and value states. The head of a line builds up in one growing
 * buffer, with a NUL after the name and after each parameter name and value. EmitProperty turns
 * the recorded offsets into pointers for the property callback and then decodes the value over the
 * same buffer from offset 0. EndOfLine delivers the value and resets the line; ParseContentLines
 * wraps the whole sequence, and the last two functions split and unescape values afterwards.
 */
#include "contacts-calendar/ContentLineParser.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/ErrorLogFile.h"
#include "core/Limits.h"
#include "core/TransferEncodings.h"

namespace {

// States follow the grammar in order: the name, then after ";" a parameter start and name, after
// "=" the start and body of a parameter value, and after ":" the value, which PutChar handles in
// its default branch.
enum LineState {
    kStateName = 0,
    kStateParameterStart = 1,
    kStateParameterName = 2,
    kStateParameterValueStart = 3,
    kStateParameterValue = 4,
    kStateValue = 5
};

// Chosen by DetectEncoding; ValueChar treats kEncoding8Bit and kEncodingNone alike and stores the
// bytes unchanged.
enum ValueEncoding { kEncodingNone = 0, kEncodingQuotedPrintable = 1, kEncodingBase64 = 2, kEncoding8Bit = 3 };

// While the head of a line is read, parameters are offsets into the working
// buffer (which may move as it grows); they become pointers only when the head
// is complete. A value offset of 0 means the parameter has no value: offset 0
// is always the property name, never a value.
struct ParameterSlot {
    int nameOffset;
    int valueOffset;
};

bool IsWhiteSpace(int c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

struct ContentLineParser {
    // Set when a "\n" has been read but not yet passed to PutChar, because a following white-space
    // character would make it a fold rather than a line end.
    int pendingNewline;
    // Set once the single white-space character after a held break has been seen; the next byte
    // then continues the same line.
    int foldSpace;
    // Holds the head of the line, and after EmitProperty the decoded value; the callbacks receive
    // pointers into it.
    char* buffer;
    int capacity;
    int length;
    int state;
    // Drops white space at the start of a value, so in "NOTE:  x" the value is "x".
    int skipLeadingSpace;
    ParameterSlot* params;
    int paramCount;
    int paramCapacity;
    // Set by a backslash in an unquoted parameter value; it makes a following ";" or backslash
    // plain text.
    int escape;
    int quoted;  // inside a double-quoted parameter value
    int encoding;
    // Set after "=" in a quoted-printable value, while its two hex digits are still being read.
    int qpPending;
    // Up to four base64 characters of the current group, or the first hex digit of a
    // quoted-printable escape.
    char decode[4];
    int decodeCount;
    ContentLineParameter* list;  // the parameters as handed to the callback
    int listCapacity;
    void* userData;
    ContentLineParserPropertyCallback propertyCallback;
    ContentLineParserValueCallback valueCallback;
};

namespace {

// Starts a fresh line. The parameter arrays keep their capacity for the next line, and the
// held-newline flags are left for ContentLineParserFeed to manage.
void ResetLine(ContentLineParser* p) {
    p->length = 0;
    p->state = kStateName;
    // A photo can grow the buffer to megabytes; give that back after its line
    // rather than holding it for the rest of the file.
    if (p->capacity > 1024) {
        std::free(p->buffer);
        p->buffer = nullptr;
        p->capacity = 0;
    }
    p->skipLeadingSpace = 1;
    std::memset(p->decode, 0, sizeof p->decode);
    p->decodeCount = 0;
    p->encoding = kEncodingNone;
    p->qpPending = 0;
    p->paramCount = 0;
    p->escape = 0;
    p->quoted = 0;
}

// Grows the buffer in steps of 128 bytes (0, 128, 256, …). The length limit is checked only when
// the buffer is full. If realloc fails, the whole line so far is discarded, and the 0 returned
// stops the feed.
int AppendByte(ContentLineParser* p, char c) {
    if (p->length == p->capacity) {
        if (static_cast<std::size_t>(p->length) >= VelquistLimits::kMaxContentLineBytes) {
            ReportErrorLine("ContentLineParser : AppendByte", "content line longer than %zu bytes",
                            VelquistLimits::kMaxContentLineBytes);
            return 0;
        }
        int newCapacity = p->length + 128;
        char* grown = static_cast<char*>(std::realloc(p->buffer, static_cast<std::size_t>(newCapacity)));
        if (grown == nullptr) {
            std::free(p->buffer);
            p->buffer = nullptr;
            p->capacity = 0;
            p->length = 0;
            ReportErrorLine("ContentLineParser : AppendByte", "out of memory at %d bytes", newCapacity);
            return 0;
        }
        p->buffer = grown;
        p->capacity = newCapacity;
    }
    p->buffer[p->length++] = c;
    return 1;
}

// nameOffset is the buffer length at the moment the parameter's first character is about to be
// appended. The value offset starts at 0 (no value) until PutChar meets "=".
int AddParameter(ContentLineParser* p, int nameOffset) {
    if (p->paramCount >= static_cast<int>(VelquistLimits::kMaxContentLineParameters)) {
        ReportErrorLine("ContentLineParser : AddParameter", "more than %d parameters on one line",
                        static_cast<int>(VelquistLimits::kMaxContentLineParameters));
        return 0;
    }
    if (p->paramCount == p->paramCapacity) {
        int newCapacity = p->paramCapacity + 8;
        void* grown = std::realloc(p->params, sizeof(ParameterSlot) * static_cast<std::size_t>(newCapacity));
        if (grown == nullptr) {
            ReportErrorLine("ContentLineParser : AddParameter", "out of memory");
            return 0;
        }
        p->params = static_cast<ParameterSlot*>(grown);
        p->paramCapacity = newCapacity;
    }
    p->params[p->paramCount].nameOffset = nameOffset;
    p->params[p->paramCount].valueOffset = 0;
    p->paramCount++;
    return 1;
}

// The value's transfer encoding is named either as ENCODING=... (vCard 3.0,
// iCalendar) or as a bare parameter (vCard 2.1: "TEL;QUOTED-PRINTABLE:...").
void DetectEncoding(ContentLineParser* p) {
    // The loop does not stop at the first match, so when several parameters name an encoding, the
    // last one wins.
    for (int i = 0; i < p->paramCount; ++i) {
        const ContentLineParameter& param = p->list[i];
        const char* text = (strcasecmp(param.name, "ENCODING") == 0) ? param.value : param.name;
        if (text == nullptr) continue;
        if (strcasecmp(text, "QUOTED-PRINTABLE") == 0) {
            p->encoding = kEncodingQuotedPrintable;
        } else if (strcasecmp(text, "BASE64") == 0) {
            p->encoding = kEncodingBase64;
        } else if (strcasecmp(text, "8BIT") == 0) {
            p->encoding = kEncoding8Bit;
        }
    }
}

// Runs only once the head is complete, so the offsets can safely become pointers: the buffer stops
// moving during the callback. DetectEncoding runs only inside this branch, so with no property
// callback every value is passed through undecoded. Setting length to 0 afterwards makes the value
// overwrite the head.
int EmitProperty(ContentLineParser* p) {
    if (p->propertyCallback != nullptr) {
        if (!AppendByte(p, '\0')) return 0;
        if (p->paramCount + 1 > p->listCapacity) {
            void* grown =
                std::realloc(p->list, sizeof(ContentLineParameter) * static_cast<std::size_t>(p->paramCount + 1));
            if (grown == nullptr) {
                ReportErrorLine("ContentLineParser : EmitProperty", "out of memory");
                return 0;
            }
            p->list = static_cast<ContentLineParameter*>(grown);
            p->listCapacity = p->paramCount + 1;
        }
        for (int i = 0; i < p->paramCount; ++i) {
            p->list[i].name = p->buffer + p->params[i].nameOffset;
            p->list[i].value = p->params[i].valueOffset != 0 ? p->buffer + p->params[i].valueOffset : nullptr;
        }
        p->list[p->paramCount].name = nullptr;
        p->list[p->paramCount].value = nullptr;
        DetectEncoding(p);
        p->propertyCallback(p->userData, p->buffer, p->list);
    }
    p->length = 0;
    p->state = kStateValue;
    p->quoted = 0;
    return 1;
}

// Logs the reason and discards the line. The 0 it returns stops ContentLineParserFeed at this
// byte.
int RefuseHead(ContentLineParser* p, const char* why) {
    ReportErrorLine("ContentLineParser : PutChar", "%s", why);
    ResetLine(p);
    return 0;
}

int Base64Digit(char c) { return Base64DigitValue(static_cast<unsigned char>(c)); }

// Decodes the four characters held in `decode`; "=" in the third or fourth
// place ends the group early. A refused group leaves the line as it was.
int DecodeBase64Group(ContentLineParser* p) {
    const bool oneByte = p->decode[2] == '=';
    const bool atMostTwoBytes = oneByte || p->decode[3] == '=';
    const int d0 = Base64Digit(p->decode[0]);
    const int d1 = Base64Digit(p->decode[1]);
    const int d2 = oneByte ? 0 : Base64Digit(p->decode[2]);
    const int d3 = atMostTwoBytes ? 0 : Base64Digit(p->decode[3]);
    // Worked example: "QQ==" gives d0 = d1 = 16, and only the first byte is produced: (16 << 2) |
    // (16 >> 4) = 65, the letter "A".
    if (d0 < 0 || d1 < 0 || d2 < 0 || d3 < 0) {
        ReportErrorLine("ContentLineParser : PutChar", "undecodable base64 group");
        return 0;
    }
    if (!AppendByte(p, static_cast<char>((d0 << 2) | (d1 >> 4)))) return 0;
    if (!oneByte && !AppendByte(p, static_cast<char>(((d1 & 0x0F) << 4) | (d2 >> 2)))) return 0;
    if (!atMostTwoBytes && !AppendByte(p, static_cast<char>(((d2 & 0x03) << 6) | d3))) return 0;
    std::memset(p->decode, 0, sizeof p->decode);
    p->decodeCount = 0;
    return 1;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A pair that is not two hex digits gives the value of its leading hex digits
// (0 when there are none), the way a lenient "%X" scan reads it.
char QuotedPrintableByte(char first, char second) {
    int hi = HexDigit(first);
    if (hi < 0) return 0;
    int lo = HexDigit(second);
    if (lo < 0) return static_cast<char>(hi);
    return static_cast<char>((hi << 4) | lo);
}

// Returns 1 to keep reading and 0 when a byte cannot be stored. With no value callback the value
// is read but nothing is stored.
int ValueChar(ContentLineParser* p, char c) {
    if (p->skipLeadingSpace) {
        if (IsWhiteSpace(c)) return 1;
        p->skipLeadingSpace = 0;
    }
    if (p->valueCallback == nullptr) return 1;
    switch (p->encoding) {
        case kEncodingQuotedPrintable:
            if (p->qpPending) {
                if (p->decodeCount == 0) {
                    p->decode[0] = c;
                    p->decodeCount = 1;
                    return 1;
                }
                // The escape is complete on its second character. For example, "=3D" gives 0x3D
                // and "=4G" gives 4.
                char byte = QuotedPrintableByte(p->decode[0], c);
                p->qpPending = 0;
                p->decodeCount = 0;
                return AppendByte(p, byte);
            }
            if (c == '=') {
                p->qpPending = 1;
                p->decodeCount = 0;
                std::memset(p->decode, 0, sizeof p->decode);
                return 1;
            }
            return AppendByte(p, c);
        case kEncodingBase64:
            if (IsWhiteSpace(c)) return 1;
            // White space inside base64 is skipped, so line-wrapped data still forms groups of
            // exactly four characters.
            p->decode[p->decodeCount++] = c;
            if (p->decodeCount < 4) return 1;
            return DecodeBase64Group(p);
        default: return AppendByte(p, c);
    }
}

// Order matters here: a pending quoted-printable soft break returns before anything is delivered,
// leaving the state at kStateValue so the next line's bytes extend the same value.
int EndOfLine(ContentLineParser* p) {
    if (p->valueCallback == nullptr) {
        ResetLine(p);
        return 1;
    }
    if (p->encoding == kEncodingQuotedPrintable && p->qpPending) {
        // Soft line break: the value goes on with the next line; a lone hex
        // digit before the break is dropped.
        p->qpPending = 0;
        p->decodeCount = 0;
        return 1;
    }
    if (p->encoding == kEncodingBase64 && p->decodeCount > 0) {
        if (p->decodeCount == 1) {
            // One character cannot make a byte whatever padding follows; the
            // bytes before it are still good.
            ReportErrorLine("ContentLineParser : PutChar", "lone base64 character at the end of a value dropped");
            p->decodeCount = 0;
        } else {
            while (p->decodeCount < 4) p->decode[p->decodeCount++] = '=';
            if (!DecodeBase64Group(p)) return 0;
        }
    }
    // An empty value produces only the (null, 0) end marker.
    if (p->length > 0) p->valueCallback(p->userData, p->buffer, p->length);
    p->valueCallback(p->userData, nullptr, 0);
    ResetLine(p);
    return 1;
}

// Outside quotes, white space is dropped and a comma is stored as text. Only ":", ";", a backslash
// and a double quote are acted on.
int PutParameterValueChar(ContentLineParser* p, char c) {
    if (p->quoted) {
        // Inside quotes ":", ";" and "," are text (CN="Doe: J"); only the
        // closing quote ends it, and a real line end means it never closed.
        if (c == '"') {
            p->quoted = 0;
            return 1;
        }
        if (c == '\n') return RefuseHead(p, "unterminated quoted parameter value");
        return AppendByte(p, c);
    }
    if (IsWhiteSpace(c)) return 1;
    switch (c) {
        case ':': return EmitProperty(p);
        case ';':
            if (p->escape) {
                p->escape = 0;
                return AppendByte(p, ';');
            }
            // The NUL ends this value in the buffer, so the next parameter's name starts just past
            // it.
            if (!AppendByte(p, '\0')) return 0;
            p->state = kStateParameterStart;
            return 1;
        case '\\':
            if (p->escape) {
                p->escape = 0;
                return AppendByte(p, '\\');
            }
            p->escape = 1;
            return 1;
        case '"': p->quoted = 1; return 1;
        default: return AppendByte(p, c);
    }
}

// "\r" is dropped in every state, so CRLF and bare LF end lines alike, and a lone CR inside a
// value disappears.
int PutChar(ContentLineParser* p, char c) {
    if (c == '\r') return 1;
    switch (p->state) {
        case kStateName:
            if (c == '\n') {
                ResetLine(p);  // a line without ":" carries nothing
                return 1;
            }
            if (IsWhiteSpace(c)) return 1;
            // A ":" straight after the name gives a property with an empty parameter list.
            if (c == ':') return EmitProperty(p);
            if (c == ';') {
                if (!AppendByte(p, '\0')) return 0;
                p->state = kStateParameterStart;
                return 1;
            }
            return AppendByte(p, c);
        case kStateParameterStart:
            if (IsWhiteSpace(c)) return 1;
            if (c == ':') return RefuseHead(p, "empty parameter name");
            if (!AddParameter(p, p->length)) return 0;
            p->state = kStateParameterName;
            return AppendByte(p, c);
        case kStateParameterName:
            if (IsWhiteSpace(c)) return 1;
            if (c == ':') return EmitProperty(p);
            if (c == ';' || c == '=') {
                if (!AppendByte(p, '\0')) return 0;
                p->state = (c == ';') ? kStateParameterStart : kStateParameterValueStart;
                return 1;
            }
            return AppendByte(p, c);
        case kStateParameterValueStart:
            if (IsWhiteSpace(c)) return 1;
            if (c == ':' || c == ';') return RefuseHead(p, "empty parameter value");
            // At this point the offset is at least 2 (a parameter name character plus its NUL come
            // first), which keeps it distinct from the no-value offset 0.
            p->params[p->paramCount - 1].valueOffset = p->length;
            p->state = kStateParameterValue;
            if (c == '"') {
                p->quoted = 1;
                return 1;
            }
            return PutParameterValueChar(p, c);
        case kStateParameterValue: return PutParameterValueChar(p, c);
        default:
            if (c == '\n') return EndOfLine(p);
            return ValueChar(p, c);
    }
}

}  // namespace

ContentLineParser* ContentLineParserCreate() {
    // calloc leaves the callbacks and user data null and every count and capacity at 0 until they
    // are set.
    ContentLineParser* p = static_cast<ContentLineParser*>(std::calloc(1, sizeof(ContentLineParser)));
    if (p == nullptr) {
        ReportErrorLine("ContentLineParser : ContentLineParserCreate", "out of memory");
        return nullptr;
    }
    ResetLine(p);
    // The break held at the start reaches an empty line in name state, which only resets it. A
    // leading white-space byte is taken as a fold marker and dropped.
    p->pendingNewline = 1;
    return p;
}

void ContentLineParserFree(ContentLineParser* parser) {
    if (parser == nullptr) return;
    std::free(parser->buffer);
    std::free(parser->params);
    std::free(parser->list);
    std::free(parser);
}

void ContentLineParserSetUserData(ContentLineParser* parser, void* userData) { parser->userData = userData; }

void ContentLineParserSetPropertyCallback(ContentLineParser* parser, ContentLineParserPropertyCallback callback) {
    parser->propertyCallback = callback;
}

void ContentLineParserSetValueCallback(ContentLineParser* parser, ContentLineParserValueCallback callback) {
    parser->valueCallback = callback;
}

namespace {

// Passes on a held line break. A quoted-printable soft break waits for a
// next line; when none comes (end of data, or an empty line follows), the
// value ends here instead of being lost.
int EndHeldLine(ContentLineParser* p) {
    if (!PutChar(p, '\n')) return 0;
    // Still being in the value state after the first break means EndOfLine took it as a soft
    // break. Clearing the flag lets the second break end the value.
    if (p->state == kStateValue && p->encoding == kEncodingQuotedPrintable) {
        p->qpPending = 0;
        return PutChar(p, '\n');
    }
    return 1;
}

}  // namespace

// Worked example: for "NOTE:ab\r\n cd", the "\r" is dropped by PutChar, the "\n" is held, the
// space sets foldSpace, and "c" continues the line, so the value reads "abcd". Line state carries
// across calls, so a line may be split between feeds.
int ContentLineParserFeed(ContentLineParser* p, const char* data, int length, int final) {
    for (int i = 0; i < length; ++i) {
        char b = data[i];
        if (p->pendingNewline) {
            // An empty line ends the held line.
            if (b == '\n') {
                int ok = EndHeldLine(p);
                ResetLine(p);
                if (!ok) return 0;
                continue;
            }
            if (p->foldSpace) {
                // A folded line: the break and the one white-space character
                // after it are removed (RFC 6350 and RFC 5545 unfolding), so text
                // our writers fold at any byte reads back unchanged.
                p->pendingNewline = 0;
                // An "=" pending just before a folded break is dropped together with the break.
                if (p->encoding == kEncodingQuotedPrintable) p->qpPending = 0;
            } else if (IsWhiteSpace(b)) {
                p->foldSpace = 1;
                continue;
            } else {
                // The held break was a real line end. Passing it now ends the previous line before
                // b starts the next one.
                p->pendingNewline = 0;
                if (!PutChar(p, '\n')) return 0;
            }
        } else if (b == '\n') {
            p->pendingNewline = 1;
            p->foldSpace = 0;
            continue;
        }
        if (!PutChar(p, b)) return 0;
    }
    if (final) {
        int ok = EndHeldLine(p);
        ResetLine(p);
        // Restores the start-of-data state, so the parser could take a fresh text after a final
        // feed.
        p->pendingNewline = 1;
        p->foldSpace = 0;
        if (!ok) return 0;
    }
    return 1;
}

int ParseContentLines(const std::vector<unsigned char>& text, void* userData,
                      ContentLineParserPropertyCallback propertyCallback,
                      ContentLineParserValueCallback valueCallback) {
    ContentLineParser* parser = ContentLineParserCreate();
    if (parser == nullptr) return 0;
    ContentLineParserSetUserData(parser, userData);
    ContentLineParserSetPropertyCallback(parser, propertyCallback);
    ContentLineParserSetValueCallback(parser, valueCallback);
    // The feed takes an int length; the parser carries a line across pieces.
    const std::size_t kPiece = INT_MAX / 2;
    const char* data = reinterpret_cast<const char*>(text.data());
    std::size_t remaining = text.size();
    int accepted = 1;
    // The do-while makes an empty text still get one final feed of length 0, which only resets the
    // parser and reports no line.
    do {
        const std::size_t n = remaining < kPiece ? remaining : kPiece;
        remaining -= n;
        accepted = ContentLineParserFeed(parser, data, static_cast<int>(n), remaining == 0 ? 1 : 0);
        data += n;
    } while (accepted && remaining > 0);
    ContentLineParserFree(parser);
    return accepted;
}

std::string UnescapeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == text.size()) break;
        out += (text[i] == 'n') ? '\n' : text[i];
    }
    return out;
}

std::vector<std::string> SplitStructuredValue(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    std::size_t backslashRun = 0;
    for (char c : text) {
        // backslashRun counts the backslashes directly before c. An even run means they escape one
        // another and the ";" splits. For example, with one backslash before ";" the text stays
        // whole, and with two it splits after them.
        if (c == ';' && backslashRun % 2 == 0) {
            parts.push_back(UnescapeText(current));
            current.clear();
            // The run restarts at each split, so backslashes before one ";" never count toward the
            // next.
            backslashRun = 0;
            continue;
        }
        backslashRun = (c == '\\') ? backslashRun + 1 : 0;
        current += c;
    }
    parts.push_back(current);
    return parts;
}
