#pragma once
// Where a raw deflate stream (RFC 1951) ends, found without producing what
// it inflates to. The walk of entries written with a data descriptor needs
// only the stream's length and the length of its output; decoding the
// symbols alone costs what the compressed bytes cost, however far they
// inflate (16 MB of zeros inflate to 16 GB), and needs no output buffer.
#include <cstdint>
#include <functional>
#include <vector>

struct OLMDeflateWalk {
    enum Outcome {
        kEnded,      // the stream's last block ended
        kInputEnds,  // the bytes ran out before it did
        kBroken,     // bytes no deflate stream holds (an inflater refuses them too)
        kCancelled,  // isCancelled said yes
    };
    Outcome outcome = kBroken;
    // Bytes of the stream up to its end (kEnded: the byte holding its last
    // bit included), or up to where the walk stopped.
    uint64_t consumed = 0;
    // Bytes it inflates to, up to there.
    uint64_t produced = 0;
};

// Walks the stream that begins at start in the file fd, reading no further
// than end. buffer holds the bytes read, kept by the caller from one stream
// to the next (it grows to at most 256 KiB); isCancelled, when given, is
// asked as the walk goes, often enough to be heard within a second.
OLMDeflateWalk WalkOLMDeflateStream(int fd, uint64_t start, uint64_t end, std::vector<unsigned char>& buffer,
                                    const std::function<bool()>& isCancelled);
