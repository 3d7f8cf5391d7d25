/*
 * Converts between stored mbox entries and RFC 822 text. WriteMboxMessage copies a message line by
 * line into one memory buffer, quotes each "From " line with one more ">", and ends every line
 * with LF. Before the message it writes a synthesized Received line, asking
 * SynthesizeReceivedHeader about either the parsed message or, when none is given, the raw header
 * section it meets in the source. WriteUnquotedMboxLines goes the other way: it drops one ">" from
 * quoted lines and ends each line with CR LF. Both directions use IsFromLineAt, so quoting and
 * unquoting agree on which lines count.
 */
#include "mail/MboxFraming.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include "core/DateTimeUtilities.h"
#include "core/KVLineReader.h"
#include "core/Limits.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// The date follows this text directly, and then a line end.
const char kReceivedText[] =
    "Received: (Synthesized by Korvane MIME Converter Same as Date. Ignore in case of forensic "
    "analysis.); ";

// Whether the line, from `at` on, is zero or more ">" and then "From ".
bool IsFromLineAt(const unsigned char* line, std::size_t length) {
    std::size_t at = 0;
    while (at < length && line[at] == '>') ++at;
    // at never passes length, so the subtraction cannot wrap; fewer than five bytes after the ">"
    // run is never a From line.
    return length - at >= 5 && std::memcmp(line + at, "From ", 5) == 0;
}

}  // namespace

void SynthesizeReceivedHeader(GMimeMessage* message, std::ostream& out) {
    if (!message) return;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    // A message without a header list counts as having no headers, so nothing is written.
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    // Only the first header of either kind decides. A Received-SPF that comes before any Received
    // writes the line, if there is a date. A Received that comes first writes nothing, and a
    // message with neither writes nothing.
    for (int i = 0; i < count; ++i) {
        const char* name = g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i));
        if (!name) continue;
        if (boost::algorithm::iequals(name, "Received-SPF")) {
            GDateTime* date = g_mime_message_get_date(message);
            if (date) {
                out << kReceivedText << FormatRFC822Date(static_cast<time_t>(g_date_time_to_unix(date))) << "\n";
            }
            return;
        }
        if (boost::algorithm::iequals(name, "Received")) return;
    }
}

void SynthesizeReceivedHeaderFromBytes(const char* begin, const char* end, std::ostream& out) {
    std::vector<unsigned char> block;
    NormalizeHeaderBlock(begin, end, block);
    // The stream reads the normalized block in place. With ownership off it will not free the
    // GByteArray on the stack, and block outlives both the stream and the parser.
    GMimeStream* stream = g_mime_stream_mem_new();
    GByteArray array;
    array.data = block.data();
    array.len = static_cast<guint>(block.size());
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream), &array);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, g_mime_parser_options_get_default());
    if (message) {
        SynthesizeReceivedHeader(message, out);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
}

void SynthesizeReceivedHeaderFromBytes(const unsigned char* begin, const unsigned char* end, std::ostream& out) {
    SynthesizeReceivedHeaderFromBytes(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end), out);
}

void WriteMboxMessage(const boost::shared_ptr<KVDataStreamIn>& source, GMimeMessage* message, std::ostream& out) {
    if (!source) return;
    KVLineReader reader(source);
    boost::shared_ptr<std::vector<unsigned char>> bytes = boost::make_shared<std::vector<unsigned char>>();
    // The reported size is only a hint: it is not trusted past the largest
    // entry the engine holds in memory.
    const std::uint64_t size = source->GetSize();
    if (size > 0 && size <= VelquistLimits::kMaxInMemoryEntryBytes) {
        bytes->reserve(static_cast<std::size_t>(size));
    }
    boost::shared_ptr<KVDataReadWrite> memory = MakeMemoryDataStream(bytes);
    KVDataLock<KVDataStreamOut> lock = LockStreamOut(memory);
    bool headerChecked = false;
    if (message) {
        SynthesizeReceivedHeader(message, out);
        headerChecked = true;
    }
    for (;;) {
        // The line's bytes go straight into the vector through the lock, so its length is how much
        // the vector grew.
        const std::size_t lineStart = bytes->size();
        const bool ended = reader.ReadLine(lock);
        const std::size_t lineLength = bytes->size() - lineStart;
        // No line end and no bytes means the source is exhausted, and no trailing "\n" is added
        // for it.
        if (!ended && lineLength == 0) break;
        // The first empty line ends the header section, and the bytes before it are checked once.
        // A source with no empty line gets no synthesized header.
        if (!headerChecked && lineLength == 0) {
            const char* begin = reinterpret_cast<const char*>(bytes->data());
            SynthesizeReceivedHeaderFromBytes(begin, begin + lineStart, out);
            headerChecked = true;
        }
        // The ">" is inserted outside the stream, so the stream is moved to the new end; otherwise
        // the next write would land one byte short. For example, "From a" becomes ">From a" and
        // ">From a" becomes ">>From a".
        if (IsFromLineAt(bytes->data() + lineStart, lineLength)) {
            bytes->insert(bytes->begin() + lineStart, '>');
            memory->Seek(0, KVDataSeekable::kSeekEnd);
        }
        lock->Write("\n", 1);
        // A last line without a line end still gets "\n", and then the loop stops.
        if (!ended) break;
    }
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

bool IsEscapedFromLine(const char* line, std::size_t length) {
    // Unlike IsFromLineAt, this does not count a bare "From " line as escaped.
    if (length == 0 || line[0] != '>') return false;
    return IsFromLineAt(reinterpret_cast<const unsigned char*>(line), length);
}

void WriteUnquotedMboxLines(const char* data, std::size_t length, const boost::shared_ptr<KVDataStreamOut>& out) {
    if (!out) return;
    KVDataLock<KVDataStreamOut> lock = LockStreamOut(out);
    std::size_t start = 0;
    while (start < length) {
        // Each LF ends a line, and text after the last LF is a line too. For example, "a\r\n>From
        // b" becomes "a\r\nFrom b\r\n".
        const char* lf = static_cast<const char*>(std::memchr(data + start, '\n', length - start));
        const std::size_t end = lf ? static_cast<std::size_t>(lf - data) : length;
        std::size_t lineLength = end - start;
        // An entry stored with CR LF lines keeps one line end per line.
        if (lineLength > 0 && data[start + lineLength - 1] == '\r') --lineLength;
        if (lineLength > 0) {
            const char* line = data + start;
            if (IsEscapedFromLine(line, lineLength)) {
                ++line;
                --lineLength;
            }
            lock->Write(line, lineLength);
        }
        lock->Write("\r\n", 2);
        // After the last LF, start passes length and the loop ends, so data ending in LF gets no
        // extra empty line; empty data writes nothing.
        start = end + 1;
    }
}

void WriteUnquotedMboxLines(const unsigned char* data, std::size_t length,
                            const boost::shared_ptr<KVDataStreamOut>& out) {
    WriteUnquotedMboxLines(reinterpret_cast<const char*>(data), length, out);
}

}  // namespace KorvaneMIMEEngineCommon
