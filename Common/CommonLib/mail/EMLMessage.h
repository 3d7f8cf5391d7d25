#pragma once
// A mail item read from an .eml file (or any single RFC 822 text): the file's
// bytes, the message GMime parsed from them, and what the run shows of it.
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gmime/gmime.h>

#include "assets/AssetBases.h"

class KVDataStreamOut;

namespace KorvaneMIMEEngineCommon {

// What the run shows of a parsed message; the EML and the mbox message fill
// their summary, key and name from it.
struct MessageDescription {
    std::wstring summary;  // "From : ...\r\nDate : ...\r\nSubject : ..."
    std::string itemKey;   // the Message-ID as GMime gives it, or empty
    std::wstring name;     // the subject made safe as a file name
    time_t time = 0;       // the Date header as Unix seconds; 0 without one
};

// Fills the description from a parsed message; a null message gives empty
// texts and time 0.
MessageDescription BuildDescription(GMimeMessage* message);

// Parses RFC 822 bytes with GMime's default parser options. The bytes are
// shared with the parser's streams (the message's parts read from them), so
// they must stay alive as long as the message; an empty result when GMime
// finds no message.
boost::shared_ptr<GMimeMessage> ParseMessageBytes(const boost::shared_ptr<std::vector<unsigned char>>& bytes);

// The header block a stored message source begins with, parsed; null when
// the source begins with its body instead (nothing there reads as a header),
// so the message can only be described and written from its record.
boost::shared_ptr<GMimeMessage> ParseStoredSourceHeaders(const std::string& source);

// A mail item held as RFC 822 bytes (an .eml file, an mbox entry): the bytes,
// the message GMime parsed from them, and what the run shows of it.
class ParsedEmailAsset : public EmailAssetBase {
public:
    // Fills the target from the parsed message (the caller saves it); false
    // when there is no parsed message. Failures of the PST layers pass
    // through as exceptions.
    bool ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) override;
    int64_t GetSize() override { return static_cast<int64_t>(m_bytes->size()); }

    // Null when GMime found no message in the bytes.
    boost::shared_ptr<GMimeMessage> GetParsedMessage() const { return m_message; }
    time_t GetMessageTime() const { return m_time; }

protected:
    // bytes must not be null; they are parsed by ParseBytes, once they are all there.
    explicit ParsedEmailAsset(const boost::shared_ptr<std::vector<unsigned char>>& bytes);
    // Parses the bytes (text GMime cannot parse leaves no message) and takes
    // the summary, key, name and time from the message.
    void ParseBytes();
    // "From - " and the message's date (now, for a message without one) as an
    // mbox separator line, without a line end.
    std::string MboxSeparatorLine() const;

    boost::shared_ptr<std::vector<unsigned char>> m_bytes;
    boost::shared_ptr<GMimeMessage> m_message;
    time_t m_time;
};

class EMLEmailAsset : public ParsedEmailAsset {
public:
    // Reads the whole file and parses it. A file that cannot be read gives an
    // asset without bytes (and an "ERROR: " line); one GMime cannot parse
    // gives an asset without a parsed message. Both are still yielded.
    explicit EMLEmailAsset(const std::string& path);
    ~EMLEmailAsset() override;

    // One mbox entry: "From - " line, the message with "From " lines quoted
    // and LF line ends, and the empty line that ends an entry.
    bool ConvertToMBOX(std::ostream& out) override;
    // The file's bytes unchanged; true when every byte was written.
    bool ConvertToEML(boost::shared_ptr<KVDataStreamOut> stream) override;

    const std::string& GetFilePath() const { return m_path; }
    // False when the file could not be read.
    bool IsReadable() const { return m_readable; }
    const boost::shared_ptr<std::vector<unsigned char>>& GetBytes() const { return m_bytes; }

private:
    std::string m_path;
    bool m_readable;
};

}  // namespace KorvaneMIMEEngineCommon
