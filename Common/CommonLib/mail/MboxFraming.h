#pragma once
// Moving whole messages between the mbox form (LF line ends, "From " lines
// quoted with ">") and the RFC 822 form (CR LF line ends), and the
// synthesized "Received:" header some mbox entries need. The "From "
// separator line and the blank line after an entry are the callers'.
#include <cstddef>
#include <ostream>

#include <boost/shared_ptr.hpp>
#include <gmime/gmime.h>

#include "core/KVDataStream.h"

namespace KorvaneMIMEEngineCommon {

// Writes "Received: (Synthesized ...); <date>\n" when a "Received-SPF"
// header comes before any "Received" header and the message has a date.
void SynthesizeReceivedHeader(GMimeMessage* message, std::ostream& out);

// The same for a message's raw bytes: only its header section is parsed.
void SynthesizeReceivedHeaderFromBytes(const char* begin, const char* end, std::ostream& out);
void SynthesizeReceivedHeaderFromBytes(const unsigned char* begin, const unsigned char* end, std::ostream& out);

// The synthesized header (when called for), then the message with LF line
// ends and "From " lines quoted, written to out in one piece. `message` may
// be null; the header section is then parsed from the source.
void WriteMboxMessage(const boost::shared_ptr<KVDataStreamIn>& source, GMimeMessage* message, std::ostream& out);

// True for a line of one or more ">" followed by "From ".
bool IsEscapedFromLine(const char* line, std::size_t length);

// The mbox entry's lines with CR LF line ends and one level of "From "
// quoting removed, written under one lock on out.
void WriteUnquotedMboxLines(const char* data, std::size_t length, const boost::shared_ptr<KVDataStreamOut>& out);
void WriteUnquotedMboxLines(const unsigned char* data, std::size_t length,
                            const boost::shared_ptr<KVDataStreamOut>& out);

}  // namespace KorvaneMIMEEngineCommon
