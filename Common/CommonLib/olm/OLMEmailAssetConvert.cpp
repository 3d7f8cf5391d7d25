// The archive message's RFC 822 renderings (EML and mbox). They hand the
// message and the archive (for attachment files) to the RFC 822 writer, which
// writes straight to the destination: no message is held whole in memory.
#include <ostream>
#include <string>

#include "core/ErrorLogFile.h"
#include "core/KVDataStream.h"
#include "core/StringUtilities.h"
#include "mail/OLMMessageToRFCConverter.h"
#include "mail/StreamEncodings.h"
#include "olm/OLMAssets.h"

namespace KorvaneMIMEEngineCommon {

namespace {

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
    m_lostParts.clear();
    OLMMessageToRFCConverter converter(false, static_cast<int>(m_messageTime));
    KVStreamOutBuffer buffer(stream);
    std::ostream out(&buffer);
    if (converter.Convert(out, m_message.get(), m_proxy.get()) != 0) return false;
    m_lostParts = LostPartsOf(converter);
    out.flush();
    if (!out) {
        // A message cut short on disk must not count as written.
        ReportErrorLine("OLMEmailAsset : ConvertToEML", "the message could not be written whole");
        return false;
    }
    return true;
}

// Written straight into the mailbox; a failure part-way leaves part of an
// entry there, which the mailbox folder cuts back out.
bool OLMEmailAsset::ConvertToMBOX(std::ostream& out) {
    m_lostParts.clear();
    OLMMessageToRFCConverter converter(true, static_cast<int>(m_messageTime));
    CountingStreamBuffer counter(out.rdbuf());
    std::ostream entry(&counter);
    entry << m_fromLine;
    if (converter.Convert(entry, m_message.get(), m_proxy.get()) != 0) return false;
    m_lostParts = LostPartsOf(converter);
    // Exactly one empty line ends the entry (RFC 4155); more would come back
    // as part of the message on reading.
    const bool endsWithLineEnd = counter.Count() > m_fromLine.size() && counter.Last() == '\n';
    entry << (endsWithLineEnd ? "\n" : "\n\n");
    entry.flush();
    if (!entry) out.setstate(std::ios::badbit);
    // A stream that refused the bytes holds no whole entry.
    return static_cast<bool>(out);
}

}  // namespace KorvaneMIMEEngineCommon
