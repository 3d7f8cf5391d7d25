// The archive message's RFC 822 renderings (EML and mbox). They hand the
// message and the archive (for attachment files) to the RFC 822 writer.
#include <string>

#include "core/ErrorLogFile.h"
#include "core/KVDataStream.h"
#include "core/StringUtilities.h"
#include "mail/OLMMessageToRFCConverter.h"
#include "olm/OLMAssets.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// Room kept from one message to the next; a buffer grown past it for one
// large message is given back, so memory does not stay at that size.
constexpr std::size_t kKeptMessageBufferBytes = 4 * 1024 * 1024;

// A message's text, in a buffer the thread's next message reuses: most
// messages then grow no buffer at all (each growth copied the text so far
// and touched fresh pages).
class MessageText {
public:
    MessageText() : m_slot(Slot()), m_text(m_slot.inUse ? m_own : m_slot.text) {
        m_slot.inUse = m_slot.inUse || &m_text == &m_slot.text;
        m_text.clear();
    }
    ~MessageText() {
        if (&m_text != &m_slot.text) return;
        if (m_text.capacity() > kKeptMessageBufferBytes) std::string().swap(m_text);
        m_slot.inUse = false;
    }
    MessageText(const MessageText&) = delete;
    MessageText& operator=(const MessageText&) = delete;

    std::string& Get() { return m_text; }

private:
    struct ThreadSlot {
        std::string text;
        bool inUse = false;
    };
    static ThreadSlot& Slot() {
        thread_local ThreadSlot slot;
        return slot;
    }

    ThreadSlot& m_slot;
    std::string m_own;  // when a conversion runs inside another one
    std::string& m_text;
};

// What the writer could not put into the message, for the report.
std::vector<std::wstring> LostPartsOf(const OLMMessageToRFCConverter& converter) {
    std::vector<std::wstring> parts;
    for (const OLMMessageToRFCConverter::AttachmentFailure& failure : converter.GetFailedAttachments())
        parts.push_back(L"Attachment \"" + UTF8ToWide(failure.name) + L"\" " + UTF8ToWide(failure.what));
    return parts;
}

}  // namespace

// The message time seeds the writer, so converting the same asset again
// gives the same text.
bool OLMEmailAsset::ConvertToEML(boost::shared_ptr<KVDataStreamOut> stream) {
    if (!stream) return false;
    OLMMessageToRFCConverter converter(false, static_cast<int>(m_messageTime));
    MessageText text;
    std::string& bytes = text.Get();
    m_lostParts.clear();
    if (converter.ConvertToText(bytes, m_message.get(), m_proxy.get()) != 0) return false;
    m_lostParts = LostPartsOf(converter);
    const std::size_t written = KVLockedWrite(*stream, bytes.data(), bytes.size());
    if (written != bytes.size()) {
        // A message cut short on disk must not count as written.
        ReportErrorLine("OLMEmailAsset : ConvertToEML", "wrote %zu of %zu bytes", written, bytes.size());
        return false;
    }
    return true;
}

bool OLMEmailAsset::ConvertToMBOX(std::ostream& out) {
    OLMMessageToRFCConverter converter(true, static_cast<int>(m_messageTime));
    // The separator goes out only with a message behind it: a failed
    // conversion must leave the mailbox as it was.
    MessageText text;
    std::string& entry = text.Get();
    entry = m_fromLine;
    m_lostParts.clear();
    if (converter.ConvertToText(entry, m_message.get(), m_proxy.get()) != 0) return false;
    m_lostParts = LostPartsOf(converter);
    // Exactly one empty line ends the entry (RFC 4155); more would come back
    // as part of the message on reading.
    const bool endsWithLineEnd = entry.size() > m_fromLine.size() && entry.back() == '\n';
    entry += endsWithLineEnd ? "\n" : "\n\n";
    out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    // A stream that refused the bytes holds no whole entry.
    return static_cast<bool>(out);
}

}  // namespace KorvaneMIMEEngineCommon
