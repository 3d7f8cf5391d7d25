#pragma once
// The bridge between the engine's streams and GMime: a GMimeStream type,
// registered with GObject as "GMimeStreamKVData", that reads, writes and seeks
// through an engine stream. Positions live in the engine stream; the GMime
// stream's own position and bounds are not kept.
#include <boost/shared_ptr.hpp>
#include <gmime/gmime.h>

#include "core/KVDataStream.h"

struct GMimeStreamKVData {
    GMimeStream parent_object;
    // Heap copy of the shared pointer: the engine stream lives as long as the
    // GMime stream (and every GMime object reading from it). Null until set.
    boost::shared_ptr<KVLockable>* stream;
    // Set by a read that hit the end, or by an end test that found it.
    gboolean eos;
};

struct GMimeStreamKVDataClass {
    GMimeStreamClass parent_class;
};

GType g_mime_stream_kvdata_get_type();

#define GMIME_TYPE_STREAM_KVDATA (g_mime_stream_kvdata_get_type())
#define GMIME_IS_STREAM_KVDATA(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), GMIME_TYPE_STREAM_KVDATA))

// A new GMime stream over the engine stream (shared, not copied), or null for
// an empty pointer. The caller owns the returned reference. Each operation
// asks the stream for the interface it needs (input, output, seeking); a
// stream that lacks it answers the neutral value (0, or -1 where GMime reads
// -1 as "cannot").
GMimeStream* CreateGMimeStreamKVData(const boost::shared_ptr<KVLockable>& stream);

namespace KorvaneMIMEEngineCommon {

// Calls g_mime_init once per process and sets GMime's default parser options
// as the engine expects them (lenient address, RFC 2047 and parameter
// parsing; addresses without a domain accepted). Front ends call it at
// start-up; calling it again does nothing.
void InitializeGMimeForEngine();

}  // namespace KorvaneMIMEEngineCommon
