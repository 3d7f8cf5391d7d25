// The archive message's RFC 822 renderings (EML and mbox). They hand the
// message and the archive (for attachment files) to the RFC 822 writer.
#include <string>

#include "core/ErrorLogFile.h"
#include "core/KVDataStream.h"
#include "mail/OLMMessageToRFCConverter.h"
#include "olm/OLMAssets.h"

namespace KorvaneMIMEEngineCommon {

// The message time seeds the writer, so converting the same asset again
// gives the same text.
bool OLMEmailAsset::ConvertToEML(boost::shared_ptr<KVDataStreamOut> stream) {
    if (!stream) return false;
    OLMMessageToRFCConverter converter(false, static_cast<int>(messageTime_));
    std::string bytes;
    if (converter.ConvertToText(bytes, message_.get(), proxy_.get()) != 0) return false;
    const std::size_t written = KVLockedWrite(*stream, bytes.data(), bytes.size());
    if (written != bytes.size()) {
        // A message cut short on disk must not count as written.
        ReportErrorLine("ERROR: OLMEmailAsset::ConvertToEML - wrote %zu of %zu bytes\n", written,
                        bytes.size());
        return false;
    }
    return true;
}

bool OLMEmailAsset::ConvertToMBOX(std::ostream& out) {
    OLMMessageToRFCConverter converter(true, static_cast<int>(messageTime_));
    // The separator goes out only with a message behind it: a failed
    // conversion must leave the mailbox as it was.
    std::string entry = fromLine_;
    if (converter.ConvertToText(entry, message_.get(), proxy_.get()) != 0) return false;
    // Exactly one empty line ends the entry (RFC 4155); more would come back
    // as part of the message on reading.
    const bool endsWithLineEnd = entry.size() > fromLine_.size() && entry.back() == '\n';
    entry += endsWithLineEnd ? "\n" : "\n\n";
    out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    return true;
}

}  // namespace KorvaneMIMEEngineCommon
