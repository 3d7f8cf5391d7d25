#pragma once
// One message split out of an mbox mailbox: its bytes (LF line ends, "From "
// quoting as in the mailbox), the message GMime parsed from them and the
// separator line it is written back with.
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gmime/gmime.h>

#include "assets/AssetBases.h"
#include "mail/EMLMessage.h"

class KVDataStreamOut;

namespace KorvaneMIMEEngineCommon {

class MBOXEmailAsset : public ParsedEmailAsset {
public:
    // Copies the bytes and parses them; text GMime cannot parse still gives an
    // asset, without a parsed message.
    explicit MBOXEmailAsset(const std::vector<unsigned char>& bytes);
    ~MBOXEmailAsset() override;

    // The separator line, a synthesized Received header where its rule applies,
    // the bytes as they are (they keep their quoting) and the empty line that
    // ends an entry. False when the stream failed.
    bool ConvertToMBOX(std::ostream& out) override;
    // The bytes with CR LF line ends and one level of "From " quoting removed;
    // false when the stream did not take every byte.
    bool ConvertToEML(boost::shared_ptr<KVDataStreamOut> stream) override;

    // "From - " and the date, without a line end.
    const std::string& GetSeparatorLine() const { return m_separatorLine; }
    const std::vector<unsigned char>& GetBytes() const { return *m_bytes; }

private:
    std::string m_separatorLine;
};

}  // namespace KorvaneMIMEEngineCommon
