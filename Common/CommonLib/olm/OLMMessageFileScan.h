#pragma once
// Whether a file of a mail folder holds a message document, told from its
// markup as it is read piece by piece: no tree is built and nothing of the
// file is kept but a name or a value at a time, so a file of any size and
// shape is told in one pass, in memory that does not grow with it.
#include <cstddef>
#include <cstdint>
#include <string>

enum class MessageFileTells {
    // Its root element "emails" holds an "email" element or declares items
    // ("elementCount" above 0: a document that claims a message and holds
    // none has lost it), or another root's first child element is "email"
    // (a misspelt root).
    kMessage,
    // Its root ends holding none and claiming none ("<emails/>",
    // "<emails elementCount="0"></emails>", a view's "<settings>").
    kNoMessage,
    // It is no XML, or its bytes end before they tell.
    kCannotTell,
};

class OLMMessageFileScan {
public:
    // Takes the next piece of the file; false once the file has told or
    // shown it cannot (no more of it is needed).
    bool Take(const unsigned char* bytes, std::size_t count);
    // What the file told; kCannotTell until it tells.
    MessageFileTells Tells() const { return m_tells; }
    // The name of its root element once the scan passed it, cut short past
    // the names compared; empty before.
    const std::string& RootName() const { return m_rootName; }

private:
    enum class State { kProlog, kContent, kOpen, kBang, kComment, kCData, kPI, kDoctype, kEndTag, kName, kInTag };

    void DecideUnits(const unsigned char* first);
    bool TakeUnits(const unsigned char* bytes, std::size_t count);
    // Each step takes one character (one beyond ASCII stands as 0x80);
    // false once the scan is done.
    bool Step(unsigned char c);
    bool StepOpen(unsigned char c);
    bool StepBang(unsigned char c);
    bool StepDoctype(unsigned char c);
    bool StepName(unsigned char c);
    bool StepInTag(unsigned char c);
    void StepRootAttribute(unsigned char c);
    bool StartTagNamed();
    bool StartTagEnded(bool closed);
    bool EndTagEnded();
    bool Told(MessageFileTells tells);
    void Back() { m_state = m_rootSeen ? State::kContent : State::kProlog; }

    MessageFileTells m_tells = MessageFileTells::kCannotTell;
    bool m_done = false;

    // How the file's characters are written: units of 1, 2 or 4 bytes (0
    // until its first bytes tell), and their byte order.
    unsigned m_unitBytes = 0;
    bool m_bigEndian = false;
    unsigned char m_pending[4] = {};  // the first bytes, then a unit's
    unsigned m_pendingCount = 0;
    unsigned m_skipBytes = 0;  // of a byte order mark

    State m_state = State::kProlog;
    std::uint64_t m_depth = 0;  // elements open, the root included
    bool m_rootSeen = false;
    bool m_inRootTag = false;
    bool m_rootIsEmails = false;
    std::string m_rootName;
    std::string m_name;  // the element name being read, cut short past what is compared
    std::string m_bang;  // what follows "<!", until it tells a comment, CDATA or a declaration
    unsigned m_run = 0;  // "-", "]" or "?" just before, for the end of a comment, CDATA or PI
    unsigned char m_quote = 0;
    unsigned m_brackets = 0;
    bool m_slash = false;  // the last character of a tag, outside quotes, was "/"
    // The root's attributes, as far as "elementCount" goes.
    std::string m_token;
    std::string m_lastToken;
    bool m_inCount = false;
    std::string m_count;
};
