#include "mail/MBOXMessage.h"

#include <boost/make_shared.hpp>

#include "core/KVDataStream.h"
#include "mail/EMLMessage.h"
#include "mail/MboxFraming.h"

namespace KorvaneMIMEEngineCommon {

MBOXEmailAsset::MBOXEmailAsset(const std::vector<unsigned char>& bytes)
    : ParsedEmailAsset(boost::make_shared<std::vector<unsigned char>>(bytes)) {
    ParseBytes();
    m_separatorLine = MboxSeparatorLine();
}

MBOXEmailAsset::~MBOXEmailAsset() {}

bool MBOXEmailAsset::ConvertToMBOX(std::ostream& out) {
    out << m_separatorLine << "\n";
    const unsigned char* begin = m_bytes->empty() ? nullptr : &(*m_bytes)[0];
    if (begin) {
        SynthesizeReceivedHeaderFromBytes(begin, begin + m_bytes->size(), out);
        out.write(reinterpret_cast<const char*>(begin), static_cast<std::streamsize>(m_bytes->size()));
    }
    // The bytes end with their own LF; this empty line ends the entry.
    out << "\n";
    return static_cast<bool>(out);
}

bool MBOXEmailAsset::ConvertToEML(boost::shared_ptr<KVDataStreamOut> stream) {
    if (!stream) return false;
    // Built whole first, so the stream gets the message in one write and a
    // short write shows as a failure.
    std::string text;
    boost::shared_ptr<KVDataStreamOut> sink(new KVStringData(&text));
    if (!m_bytes->empty()) WriteUnquotedMboxLines(&(*m_bytes)[0], m_bytes->size(), sink);
    if (text.empty()) return true;
    return KVLockedWrite(*stream, text.data(), text.size()) == text.size();
}

}  // namespace KorvaneMIMEEngineCommon
