#pragma once
// The engine's line tools. Mail and calendar data arrive with any of the
// three line ends (LF, CR LF, a lone CR), and each tool accepts all three.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "core/KVDataStream.h"

// Reads lines from an input stream and writes each one, without its line
// end, to an output stream. The input stays locked for the reader's whole
// life. The input is scanned eight bytes at a time, so a long line costs one
// Read, one test and one Write per eight bytes.
class KVLineReader {
public:
    // Shares input and locks it until the reader goes.
    explicit KVLineReader(const boost::shared_ptr<KVDataStreamIn>& input);

    KVLineReader(const KVLineReader&) = delete;
    KVLineReader& operator=(const KVLineReader&) = delete;

    // Writes the next line (without CR, LF or CR LF) through output, whose
    // lock the caller holds. True when the line ended with a line end; false
    // when the input ended first (an unterminated last line has then already
    // been written). An empty line writes nothing and returns true.
    bool ReadLine(const KVDataLock<KVDataStreamOut>& output);

private:
    std::size_t ReadIntoWord(std::size_t at);
    void DropBytes(std::size_t count);
    void WriteLowBytes(const KVDataLock<KVDataStreamOut>& output, std::size_t count);

    KVDataLock<KVDataStreamIn> m_input;
    // Bytes read but not yet delivered, as a little-endian word: byte 0 of the
    // input is the low byte. Between calls the pending bytes begin with the
    // line end that stopped the previous line.
    std::uint64_t m_word;
    std::size_t m_pending;
};

// Reads one line of input into line (emptied first), accepting LF, CR LF and
// a lone CR; the line end is not stored. False only when no character could
// be read (end of input or a failed stream).
bool GetLineAnyEnding(std::istream& input, std::vector<char>& line);

// Appends the leading block of non-empty lines of a text (a message's header
// block) to output with every line ended by CR LF, whatever ended it (CR LF,
// LF or a bare CR); stops at the first empty line. A last line without a line
// end is still ended by CR LF.
void NormalizeHeaderBlock(const unsigned char* begin, const unsigned char* end, std::vector<unsigned char>& output);
void NormalizeHeaderBlock(const char* begin, const char* end, std::vector<unsigned char>& output);
void NormalizeHeaderBlock(const std::string& text, std::string& output);
