/*
 * Reads .eml files into mail items and writes them out in the other forms. EMLEmailAsset reads the
 * whole file into a shared byte vector. ParseBytes hands those bytes to GMime through a memory
 * stream, and BuildDescription takes the summary, Message-ID, safe name and date from the parsed
 * message. The same bytes back every output: ConvertToEML writes them unchanged, ConvertToMBOX
 * frames them behind a "From - " line, and ConvertToPST converts the parsed message.
 * ParseStoredSourceHeaders parses only the normalized header block of a stored source.
 */
#include "mail/EMLMessage.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>

#include "assets/PSTTypes.h"
#include "core/DateTimeUtilities.h"
#include "core/ErrorLogFile.h"
#include "core/KVDataStream.h"
#include "core/KVFileSystem.h"
#include "core/KVLineReader.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "mail/GMimeObjectPtr.h"
#include "mail/GMimeStreamKVData.h"
#include "mail/MboxFraming.h"
#include "pst/GMimeToPSTMessageConverter.h"
#include "pst/OLMtoPSTConverters.h"

namespace KorvaneMIMEEngineCommon {

namespace {

std::wstring AddressListText(InternetAddressList* list) {
    if (!list || internet_address_list_length(list) <= 0) return std::wstring();
    // FALSE asks GMime for the display form, not RFC 2047 encoded words; the returned string
    // belongs to the caller and is freed once converted.
    char* text = internet_address_list_to_string(list, g_mime_format_options_get_default(), FALSE);
    if (!text) return std::wstring();
    std::wstring wide = UTF8ToWide(text);
    g_free(text);
    return wide;
}

// Reads a whole file; false (with an "ERROR: " line) when it cannot be read
// or is too large to hold.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
    boost::system::error_code error;
    // The error_code overload reports a missing or unreadable file through error instead of
    // throwing.
    const boost::uintmax_t size = boost::filesystem::file_size(path, error);
    if (error) {
        ReportErrorLine("EMLEmailAsset", "cannot read %s - %s", path.c_str(), error.message().c_str());
        return false;
    }
    // The size is checked before the vector is resized, so an oversized file is refused without
    // being allocated.
    if (size > VelquistLimits::kMaxMailMessageBytes) {
        ReportErrorLine("EMLEmailAsset", "%s is larger than a message may be", path.c_str());
        return false;
    }
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) {
        ReportErrorLine("EMLEmailAsset", "cannot open %s", path.c_str());
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    // A zero-byte file skips the read, because &bytes[0] on an empty vector is not valid; gcount
    // is then 0, which matches size.
    if (size > 0) in.read(reinterpret_cast<char*>(&bytes[0]), static_cast<std::streamsize>(size));
    // A short read (for example, the file shrank after file_size) clears the bytes, so no partial
    // message is parsed.
    if (static_cast<boost::uintmax_t>(in.gcount()) != size) {
        ReportErrorLine("EMLEmailAsset", "%s could not be read whole", path.c_str());
        bytes.clear();
        return false;
    }
    return true;
}

}  // namespace

MessageDescription BuildDescription(GMimeMessage* message) {
    MessageDescription description;
    std::wstring from;
    std::wstring subject;
    if (message) {
        from = AddressListText(g_mime_message_get_from(message));
        // A message with an empty From falls back to Sender; with neither, the summary shows "From
        // : " with nothing after it.
        if (from.empty()) from = AddressListText(g_mime_message_get_sender(message));
        GDateTime* date = g_mime_message_get_date(message);
        // time stays 0 without a Date header; FormatRFC822Date still formats that 0 for the
        // summary.
        if (date) description.time = static_cast<time_t>(g_date_time_to_unix(date));
        const char* text = g_mime_message_get_subject(message);
        if (text) subject = UTF8ToWide(text);
        const char* messageId = g_mime_message_get_message_id(message);
        if (messageId) description.itemKey = messageId;
    }
    // Only the summary's own line breaks may start a line of the report.
    description.summary = L"From : " + EscapeControlCharacters(from, false) + L"\r\nDate : " +
                          UTF8ToWide(FormatRFC822Date(description.time)) + L"\r\nSubject : " +
                          EscapeControlCharacters(subject, false);
    // The item's name comes from the subject, not the file name; an empty subject gives whatever
    // MakeSafeFileName makes of an empty string.
    description.name = MakeSafeFileName(subject);
    return description;
}

boost::shared_ptr<GMimeMessage> ParseMessageBytes(const boost::shared_ptr<std::vector<unsigned char>>& bytes) {
    // GMime must be set up before any stream or parser below is made.
    InitializeGMimeForEngine();
    boost::shared_ptr<KVLockable> memory(MakeMemoryDataStream(bytes));
    // The memory stream reads from the shared vector itself, so the vector must outlive the parsed
    // message's parts.
    boost::shared_ptr<GMimeStream> stream = AdoptGObject(CreateGMimeStreamKVData(memory));
    boost::shared_ptr<GMimeParser> parser = AdoptGObject(g_mime_parser_new_with_stream(stream.get()));
    return AdoptGObject(g_mime_parser_construct_message(parser.get(), g_mime_parser_options_get_default()));
}

boost::shared_ptr<GMimeMessage> ParseStoredSourceHeaders(const std::string& source) {
    InitializeGMimeForEngine();
    std::string headers;
    NormalizeHeaderBlock(source, headers);
    boost::shared_ptr<GMimeStream> stream =
        AdoptGObject(g_mime_stream_mem_new_with_buffer(headers.data(), headers.size()));
    boost::shared_ptr<GMimeParser> parser = AdoptGObject(g_mime_parser_new_with_stream(stream.get()));
    return AdoptGObject(g_mime_parser_construct_message(parser.get(), nullptr));
}

ParsedEmailAsset::ParsedEmailAsset(const boost::shared_ptr<std::vector<unsigned char>>& bytes)
    : m_bytes(bytes), m_time(0) {}

void ParsedEmailAsset::ParseBytes() {
    // The parsed message reads its parts from the shared bytes, which the asset
    // keeps for as long as it holds the message.
    m_message = ParseMessageBytes(m_bytes);
    const MessageDescription description = BuildDescription(m_message.get());
    m_summary = description.summary;
    m_itemKey = description.itemKey;
    m_name = description.name;
    m_time = description.time;
}

std::string ParsedEmailAsset::MboxSeparatorLine() const {
    // A message without a Date (time 0) is framed with the current time, so the separator always
    // carries a date.
    const time_t when = m_time != 0 ? m_time : time(nullptr);
    char date[256];
    // If the date cannot be formatted, the line is just "From - ".
    if (!FormatMBOXFromLineDate(when, date, sizeof date)) date[0] = '\0';
    return std::string("From - ") + date;
}

bool ParsedEmailAsset::ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) {
    if (!m_message || !context || !target) return false;
    GMimeToPSTMessageConverter converter(context);
    // Only kPSTConvertDone counts as success; any other converter result gives false.
    return converter.Convert(m_message.get(), target, true) == kPSTConvertDone;
}

EMLEmailAsset::EMLEmailAsset(const std::string& path)
    : ParsedEmailAsset(boost::make_shared<std::vector<unsigned char>>()), m_path(path), m_readable(false) {
    m_readable = ReadWholeFile(path, *m_bytes);
    // Parsing runs even for an unreadable file: its empty bytes give no message, and the
    // description then has empty From and Subject and time 0.
    ParseBytes();
}

EMLEmailAsset::~EMLEmailAsset() {}

bool EMLEmailAsset::ConvertToMBOX(std::ostream& out) {
    // A file that could not be read has nothing to give; an empty entry would
    // count as a message written.
    if (!m_readable) return false;
    out << MboxSeparatorLine() << "\n";
    // A new memory stream over the same bytes is passed with the parsed message, so the written
    // entry comes from the file's bytes.
    WriteMboxMessage(MakeMemoryDataStream(m_bytes), m_message.get(), out);
    // The message ends with its own line end; one empty line ends the entry
    // (RFC 4155). Readers take that line back off, so the message reads back
    // as it was written.
    out << "\n";
    // The stream's state after writing tells whether every write succeeded.
    return static_cast<bool>(out);
}

bool EMLEmailAsset::ConvertToEML(boost::shared_ptr<KVDataStreamOut> stream) {
    if (!m_readable || !stream) return false;
    const std::size_t size = m_bytes->size();
    // A readable but empty file writes nothing and still counts as written.
    if (size == 0) return true;
    // A short write gives false: the stream may then hold only part of the message.
    return KVLockedWrite(*stream, &(*m_bytes)[0], size) == size;
}

}  // namespace KorvaneMIMEEngineCommon
