/*
 * Tells whether a mail folder's file holds a message by running its bytes, piece by piece, through
 * a character-level state machine. Take gathers the first four bytes to choose a unit width and
 * byte order, then TakeUnits turns the bytes into single characters, with any beyond ASCII as
 * 0x80, and hands each to Step. Step moves through the prolog, tags, comments, CDATA, processing
 * instructions and declarations, counting open elements and reading the root's name and its
 * elementCount. Once Told records an answer, m_done makes every later Take return false at once.
 */
#include "olm/OLMMessageFileScan.h"

#include <cstring>

#include "olm/XMLPropertyContainer.h"

namespace {

// Names and values longer than the ones compared are cut: they cannot match.
constexpr std::size_t kKeptCharacters = 32;

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void Keep(std::string& text, unsigned char c) {
    // At most kKeptCharacters + 1 characters are kept, so a longer text still differs in size from
    // every name compared: a 40-character name keeps 33 and can never equal "elementCount".
    if (text.size() <= kKeptCharacters) text += static_cast<char>(c);
}

// Compared for every element of a file that may hold millions: the size
// first, with no length to count.
template <std::size_t N>
bool Is(const std::string& text, const char (&name)[N]) {
    // N counts the literal's closing zero, so "email" (N = 6) compares 5 bytes.
    return text.size() == N - 1 && std::memcmp(text.data(), name, N - 1) == 0;
}

}  // namespace

// Returns false so each caller can return it as is, which ends Take's loops.
bool OLMMessageFileScan::Told(MessageFileTells tells) {
    m_tells = tells;
    m_done = true;
    return false;
}

bool OLMMessageFileScan::Take(const unsigned char* bytes, std::size_t count) {
    if (m_done) return false;
    // Units are not yet known, so bytes gather in m_pending across calls: pieces of 1 and then 3
    // bytes decide on the second call.
    if (m_unitBytes == 0) {
        while (count > 0 && m_pendingCount < 4) {
            m_pending[m_pendingCount++] = *bytes++;
            --count;
        }
        if (m_pendingCount < 4) return true;
        // Copied out because TakeUnits reuses m_pending to build units; it replays the four bytes
        // before the rest of the piece, keeping their order.
        const unsigned char first[4] = {m_pending[0], m_pending[1], m_pending[2], m_pending[3]};
        m_pendingCount = 0;
        DecideUnits(first);
        if (!TakeUnits(first, 4)) return false;
    }
    return TakeUnits(bytes, count);
}

// From the first four bytes, as an XML reader tells an encoding: a byte
// order mark, or the zero bytes around the "<" that begins every document.
// Anything else is read a byte a character, as UTF-8 and every encoding a
// declaration may name write their markup in ASCII.
void OLMMessageFileScan::DecideUnits(const unsigned char* b) {
    m_unitBytes = 1;
    m_bigEndian = false;
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        m_skipBytes = 3;
    } else if (b[0] == 0x00 && b[1] == 0x00 && b[2] == 0xFE && b[3] == 0xFF) {
        m_unitBytes = m_skipBytes = 4;
        m_bigEndian = true;
    } else if (b[0] == 0xFF && b[1] == 0xFE && b[2] == 0x00 && b[3] == 0x00) {
        m_unitBytes = m_skipBytes = 4;
    } else if ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE)) {
        m_unitBytes = m_skipBytes = 2;
        m_bigEndian = b[0] == 0xFE;
    } else if ((b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == '<') ||
               (b[0] == '<' && b[1] == 0 && b[2] == 0 && b[3] == 0)) {
        m_unitBytes = 4;
        m_bigEndian = b[0] == 0;
    } else if ((b[0] == 0 && b[1] == '<') || (b[0] == '<' && b[1] == 0)) {
        m_unitBytes = 2;
        m_bigEndian = b[0] == 0;
    }
}

bool OLMMessageFileScan::TakeUnits(const unsigned char* bytes, std::size_t count) {
    // The byte order mark is skipped before any character is stepped.
    for (; m_skipBytes > 0 && count > 0; --m_skipBytes, --count) ++bytes;
    if (m_unitBytes == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            // Text between elements holds nothing that tells.
            if (m_state == State::kContent && bytes[i] != '<') {
                // Jumps to the next '<' in the piece; with none, the whole rest is text and the
                // state stays kContent.
                const void* next = std::memchr(bytes + i, '<', count - i);
                if (!next) return true;
                i = static_cast<std::size_t>(static_cast<const unsigned char*>(next) - bytes);
            }
            if (!Step(bytes[i])) return false;
        }
        return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // A unit split between two pieces is finished on the next call from m_pending.
        m_pending[m_pendingCount++] = bytes[i];
        if (m_pendingCount < m_unitBytes) continue;
        m_pendingCount = 0;
        std::uint32_t unit = 0;
        for (unsigned k = 0; k < m_unitBytes; ++k)
            unit |= static_cast<std::uint32_t>(m_pending[k]) << (8 * (m_bigEndian ? m_unitBytes - 1 - k : k));
        // 0x80 is no markup character, so a character beyond ASCII can only lengthen a name or
        // token.
        if (!Step(unit < 0x80 ? static_cast<unsigned char>(unit) : 0x80)) return false;
    }
    return true;
}

bool OLMMessageFileScan::Step(unsigned char c) {
    switch (m_state) {
        case State::kProlog:
            // Only markup and white space come before the root.
            if (c == '<') {
                m_state = State::kOpen;
                return true;
            }
            // Text before the root means the file is no XML document.
            return IsSpace(c) ? true : Told(MessageFileTells::kCannotTell);
        case State::kContent:
            if (c == '<') m_state = State::kOpen;
            return true;
        case State::kOpen: return StepOpen(c);
        case State::kBang: return StepBang(c);
        case State::kComment:
        case State::kCData: {
            const unsigned char closing = m_state == State::kComment ? '-' : ']';
            // m_run counts the closing characters just before: "-->" or "]]>" ends only after two
            // of them.
            if (c == '>' && m_run >= 2) Back();
            m_run = c == closing ? m_run + 1 : 0;
            return true;
        }
        case State::kPI:
            if (c == '>' && m_run > 0) Back();
            m_run = c == '?' ? 1 : 0;
            return true;
        case State::kDoctype: return StepDoctype(c);
        // An end tag's name is not read; only its '>' matters.
        case State::kEndTag: return c == '>' ? EndTagEnded() : true;
        case State::kName: return StepName(c);
        case State::kInTag: return StepInTag(c);
    }
    return true;
}

bool OLMMessageFileScan::StepOpen(unsigned char c) {
    if (c == '!') {
        m_bang.clear();
        m_state = State::kBang;
    } else if (c == '?') {
        m_run = 0;
        m_state = State::kPI;
    } else if (c == '/') {
        // An end tag before the root is no XML.
        if (!m_rootSeen) return Told(MessageFileTells::kCannotTell);
        m_state = State::kEndTag;
    } else if (IsSpace(c) || c == '>' || c == '<' || c == '=') {
        return Told(MessageFileTells::kCannotTell);
    } else {
        m_name.clear();
        m_name += static_cast<char>(c);
        m_state = State::kName;
    }
    return true;
}

bool OLMMessageFileScan::StepBang(unsigned char c) {
    static const std::string kComment = "--", kCData = "[CDATA[";
    m_bang += static_cast<char>(c);
    m_run = 0;
    // m_bang grows until it equals "--" or "[CDATA[", or stops being a prefix of both: "<!D"
    // leaves both at its first character.
    if (m_bang == kComment) {
        m_state = State::kComment;
    } else if (m_bang == kCData) {
        if (!m_rootSeen) return Told(MessageFileTells::kCannotTell);
        m_state = State::kCData;
    } else if (kComment.compare(0, m_bang.size(), m_bang) != 0 && kCData.compare(0, m_bang.size(), m_bang) != 0) {
        // A declaration: a document type, its internal subset included.
        m_quote = 0;
        m_brackets = 0;
        m_state = State::kDoctype;
        // The character that left both prefixes is stepped again, so a quote or bracket in it
        // counts.
        return StepDoctype(c);
    }
    return true;
}

bool OLMMessageFileScan::StepDoctype(unsigned char c) {
    // Inside quotes neither brackets nor '>' count, and '>' ends the declaration only outside its
    // internal subset.
    if (m_quote) {
        if (c == m_quote) m_quote = 0;
    } else if (c == '"' || c == '\'') {
        m_quote = c;
    } else if (c == '[') {
        ++m_brackets;
    } else if (c == ']' && m_brackets > 0) {
        --m_brackets;
    } else if (c == '>' && m_brackets == 0) {
        Back();
    }
    return true;
}

bool OLMMessageFileScan::StepName(unsigned char c) {
    // A name ends at white space, '/' or '>'.
    if (!IsSpace(c) && c != '/' && c != '>') {
        Keep(m_name, c);
        return true;
    }
    m_quote = 0;
    m_slash = false;
    m_token.clear();
    m_lastToken.clear();
    m_inCount = false;
    m_state = State::kInTag;
    // Unless the name told, the character that ended it is stepped again in the tag, so the '>' of
    // "<x>" closes it.
    return StartTagNamed() && StepInTag(c);
}

bool OLMMessageFileScan::StepInTag(unsigned char c) {
    // The root's attributes see every character, quotes included, before the quote rules below.
    if (m_inRootTag) StepRootAttribute(c);
    if (m_quote) {
        if (c == m_quote) m_quote = 0;
        return true;
    }
    if (c == '"' || c == '\'') {
        m_quote = c;
    } else if (c == '>') {
        return StartTagEnded(m_slash);
    }
    // Remembered for the next '>': "<x/>" closes itself.
    m_slash = c == '/';
    return true;
}

// The root's attributes, read for its "elementCount": a name, "=", and its
// value in quotes, with white space allowed around the "=".
void OLMMessageFileScan::StepRootAttribute(unsigned char c) {
    if (m_quote) {
        if (c == m_quote) {
            m_inCount = false;
        } else if (m_inCount) {
            Keep(m_count, c);
        }
        return;
    }
    if (c == '"' || c == '\'') {
        // In `elementCount = "3"`, the space moves the name to m_lastToken, '=' keeps it, and this
        // quote starts taking "3" into m_count.
        if (Is(m_lastToken, "elementCount")) {
            m_inCount = true;
            m_count.clear();
        }
        // Cleared at every opening quote, so a value is never taken for a name.
        m_lastToken.clear();
    } else if (c == '=') {
        if (!m_token.empty()) m_lastToken = m_token;
        m_token.clear();
    } else if (IsSpace(c) || c == '/' || c == '>') {
        if (!m_token.empty()) m_lastToken = m_token;
        m_token.clear();
    } else {
        Keep(m_token, c);
    }
}

bool OLMMessageFileScan::StartTagNamed() {
    // The first start tag is the root.
    if (!m_rootSeen) {
        m_inRootTag = true;
        m_rootName = m_name;
        m_rootIsEmails = Is(m_name, "emails");
        return true;
    }
    // Only the root's children tell; deeper elements pass.
    if (m_depth != 1) return true;
    if (Is(m_name, "email")) return Told(MessageFileTells::kMessage);
    // Under a misspelt root only a first child that is a message tells one.
    return m_rootIsEmails ? true : Told(MessageFileTells::kNoMessage);
}

bool OLMMessageFileScan::StartTagEnded(bool closed) {
    if (m_inRootTag) {
        m_inRootTag = false;
        m_rootSeen = true;
        // A root "emails" declaring more than zero items tells a message even before any child.
        if (m_rootIsEmails && ParseOLMNumber(m_count.c_str()) > 0) return Told(MessageFileTells::kMessage);
        // A root that closes itself holds nothing.
        if (closed) return Told(MessageFileTells::kNoMessage);
    }
    // Only a tag left open adds to the depth.
    if (!closed) ++m_depth;
    m_state = State::kContent;
    return true;
}

bool OLMMessageFileScan::EndTagEnded() {
    if (m_depth > 0) --m_depth;
    m_state = State::kContent;
    // The depth back at zero means the root closed without an "email" under it.
    return m_depth == 0 ? Told(MessageFileTells::kNoMessage) : true;
}
