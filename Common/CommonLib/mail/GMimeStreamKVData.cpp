/*
 * Lets GMime read, write and seek through an engine stream by registering a GMimeStream subclass
 * whose handlers forward to the shared engine stream held in each instance. Every handler asks
 * Held for the one interface it needs, such as input, output, seeking or size, and takes the
 * stream's own lock around the engine call. A handler whose interface is missing answers 0 or -1
 * instead of failing. The instance also caches an end-of-stream flag: reads and end tests set it,
 * and reset and seek clear it. The type is registered once in g_mime_stream_kvdata_get_type, and
 * CreateGMimeStreamKVData makes instances of it.
 */
#include "mail/GMimeStreamKVData.h"

#include <mutex>

#include "core/ErrorLogFile.h"

namespace {

// The GMimeStream class, kept so that StreamFinalize can chain to its finalize; class_init sets it
// and keeps a reference to it that is never dropped.
GMimeStreamClass* g_parentClass = nullptr;

// The engine stream behind a GMime stream, as the interface an operation
// needs; empty when the stream is unset or lacks that interface.
template <class T>
boost::shared_ptr<T> Held(GMimeStream* stream) {
    // The cast is sound because the GMimeStream is the struct's first member.
    GMimeStreamKVData* self = reinterpret_cast<GMimeStreamKVData*>(stream);
    if (!self->stream) return boost::shared_ptr<T>();
    return boost::dynamic_pointer_cast<T>(*self->stream);
}

// Holds the stream's own lock around one operation.
class StreamLock {
public:
    explicit StreamLock(KVLockable& stream) : m_stream(stream) { m_stream.Lock(); }
    ~StreamLock() { m_stream.Unlock(); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    KVLockable& m_stream;
};

ssize_t StreamRead(GMimeStream* stream, char* buf, size_t len) {
    GMimeStreamKVData* self = reinterpret_cast<GMimeStreamKVData*>(stream);
    boost::shared_ptr<KVDataStreamIn> in = Held<KVDataStreamIn>(stream);
    if (!in) return 0;
    StreamLock lock(*in);
    // Lock the stream first so that the read and the position check below see the same state.
    const std::size_t got = in->Read(buf, len);
    if (got < len) {
        // A short read is the end only when nothing is left: filters and slow
        // sources may hand over less than asked in the middle of their data, and
        // GMime stops copying at the first end it is told of.
        boost::shared_ptr<KVDataReadable> readable = boost::dynamic_pointer_cast<KVDataReadable>(in);
        // Example: asked for 4096 bytes, a filter hands back 100 with the position at 100 of 500,
        // so there is more left and the end flag stays clear. A read of 0 bytes, or one from a
        // source with no size, always marks the end.
        const std::uint64_t size = readable ? readable->GetSize() : 0;
        const bool moreLeft = got > 0 && readable && size > 0 &&
                              static_cast<std::uint64_t>(readable->Seek(0, KVDataSeekable::kSeekCurrent)) < size;
        if (!moreLeft) self->eos = TRUE;
    }
    return static_cast<ssize_t>(got);
}

ssize_t StreamWrite(GMimeStream* stream, const char* buf, size_t len) {
    boost::shared_ptr<KVDataStreamOut> out = Held<KVDataStreamOut>(stream);
    // A stream that cannot be written fails the write instead of reporting that nothing was
    // written.
    if (!out) return -1;
    const std::size_t written = KVLockedWrite(*out, buf, len);
    // A result of zero bytes is reported as -1, GMime's failure value.
    if (written == 0) return -1;
    return static_cast<ssize_t>(written);
}

int StreamFlush(GMimeStream* stream) {
    boost::shared_ptr<KVDataStreamOut> out = Held<KVDataStreamOut>(stream);
    // A stream without output has nothing to flush; 0 is the success value here.
    if (!out) return 0;
    StreamLock lock(*out);
    out->Flush();
    return 1;
}

// Closing leaves the engine stream alone; StreamFinalize drops the shared reference.
int StreamClose(GMimeStream*) { return 0; }

gboolean StreamEos(GMimeStream* stream) {
    GMimeStreamKVData* self = reinterpret_cast<GMimeStreamKVData*>(stream);
    boost::shared_ptr<KVDataReadable> readable = Held<KVDataReadable>(stream);
    if (!readable) return FALSE;
    // A cached end answers without taking the lock.
    if (self->eos) return TRUE;
    std::int64_t position;
    {
        StreamLock lock(*readable);
        position = readable->Seek(0, KVDataSeekable::kSeekCurrent);
    }
    // The result is stored so that later tests return early; a reset or a seek clears it.
    self->eos = static_cast<std::uint64_t>(position) == readable->GetSize();
    return self->eos;
}

int StreamReset(GMimeStream* stream) {
    GMimeStreamKVData* self = reinterpret_cast<GMimeStreamKVData*>(stream);
    boost::shared_ptr<KVDataSeekable> seekable = Held<KVDataSeekable>(stream);
    if (!seekable) return 0;
    // Clear the end flag before moving, so the next end test works out the position again.
    self->eos = FALSE;
    StreamLock lock(*seekable);
    seekable->Seek(0, KVDataSeekable::kSeekSet);
    return 1;
}

// GMime reads -1 from seek and tell as "not seekable" and then keeps part
// contents in memory; answering 0 would make its parser take windows onto a
// stream that has none to give, and the parts would come out empty.
gint64 StreamSeek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) {
    boost::shared_ptr<KVDataSeekable> seekable = Held<KVDataSeekable>(stream);
    if (!seekable) return -1;
    // GMIME_STREAM_SEEK_SET, and any other value, maps to kSeekSet.
    int engineWhence = KVDataSeekable::kSeekSet;
    if (whence == GMIME_STREAM_SEEK_CUR) engineWhence = KVDataSeekable::kSeekCurrent;
    if (whence == GMIME_STREAM_SEEK_END) engineWhence = KVDataSeekable::kSeekEnd;
    GMimeStreamKVData* self = reinterpret_cast<GMimeStreamKVData*>(stream);
    // After any seek the cached end is stale, even if the seek fails.
    self->eos = FALSE;
    StreamLock lock(*seekable);
    return seekable->Seek(offset, engineWhence);
}

gint64 StreamTell(GMimeStream* stream) {
    boost::shared_ptr<KVDataSeekable> seekable = Held<KVDataSeekable>(stream);
    if (!seekable) return -1;
    StreamLock lock(*seekable);
    // A seek of 0 from the current position reports the position without moving it.
    return seekable->Seek(0, KVDataSeekable::kSeekCurrent);
}

gint64 StreamLength(GMimeStream* stream) {
    boost::shared_ptr<KVDataStreamIn> in = Held<KVDataStreamIn>(stream);
    // No locking here; the size is read directly.
    if (!in) return 0;
    return static_cast<gint64>(in->GetSize());
}

GMimeStream* StreamSubstream(GMimeStream* stream, gint64 start, gint64 end) {
    boost::shared_ptr<KVDataReadable> readable = Held<KVDataReadable>(stream);
    if (!readable) {
        ReportErrorText("Cannot create substream in KVGMimeStream");
        return nullptr;
    }
    // An end of -1 means "to the end of the data".
    if (end == -1) end = static_cast<gint64>(readable->GetSize());
    // Example: start 100 and end 50 give a window of length 0, not a negative one.
    const gint64 length = end > start ? end - start : 0;
    // The window shares the readable stream instead of copying it, so reads through the substream
    // come from the same data.
    boost::shared_ptr<KVLockable> window(new KVSubDataReadable(readable, start, length));
    return CreateGMimeStreamKVData(window);
}

void StreamFinalize(GObject* object) {
    GMimeStreamKVData* self = reinterpret_cast<GMimeStreamKVData*>(object);
    // Deleting the heap shared pointer drops this stream's hold on the engine stream.
    delete self->stream;
    self->stream = nullptr;
    // Chain to the parent so that GMime and GObject free their own instance state.
    G_OBJECT_CLASS(g_parentClass)->finalize(object);
}

void g_mime_stream_kvdata_class_init(gpointer klass, gpointer) {
    // The parent class reference taken here also keeps g_parentClass valid for every later
    // finalize.
    g_parentClass = static_cast<GMimeStreamClass*>(g_type_class_ref(g_mime_stream_get_type()));
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->finalize = StreamFinalize;
    GMimeStreamClass* streamClass = static_cast<GMimeStreamClass*>(klass);
    streamClass->read = StreamRead;
    streamClass->write = StreamWrite;
    streamClass->flush = StreamFlush;
    streamClass->close = StreamClose;
    streamClass->eos = StreamEos;
    streamClass->reset = StreamReset;
    streamClass->seek = StreamSeek;
    streamClass->tell = StreamTell;
    streamClass->length = StreamLength;
    streamClass->substream = StreamSubstream;
}

void g_mime_stream_kvdata_init(GTypeInstance* instance, gpointer) {
    GMimeStreamKVData* self = reinterpret_cast<GMimeStreamKVData*>(instance);
    // The stream stays null until CreateGMimeStreamKVData sets it; Held treats null as "no
    // interface".
    self->stream = nullptr;
    self->eos = FALSE;
}

}  // namespace

GType g_mime_stream_kvdata_get_type() {
    static gsize type = 0;
    // g_once_init_enter registers the type only once, even when several threads ask at the same
    // time.
    if (g_once_init_enter(&type)) {
        GTypeInfo info = {};
        info.class_size = sizeof(GMimeStreamKVDataClass);
        info.class_init = g_mime_stream_kvdata_class_init;
        info.instance_size = sizeof(GMimeStreamKVData);
        info.instance_init = g_mime_stream_kvdata_init;
        GType registered = g_type_register_static(g_mime_stream_get_type(), "GMimeStreamKVData", &info, GTypeFlags(0));
        g_once_init_leave(&type, registered);
    }
    return static_cast<GType>(type);
}

GMimeStream* CreateGMimeStreamKVData(const boost::shared_ptr<KVLockable>& stream) {
    if (!stream) return nullptr;
    GMimeStream* created = GMIME_STREAM(g_object_new(GMIME_TYPE_STREAM_KVDATA, nullptr));
    // Start 0 and end -1 leave GMime's own bounds open; positions come from the engine stream.
    g_mime_stream_construct(created, 0, -1);
    // A heap copy, because a GObject instance struct cannot hold a C++ object with a destructor.
    reinterpret_cast<GMimeStreamKVData*>(created)->stream = new boost::shared_ptr<KVLockable>(stream);
    return created;
}

namespace KorvaneMIMEEngineCommon {

void InitializeGMimeForEngine() {
    static std::once_flag once;
    // Concurrent first callers wait until setup has finished.
    std::call_once(once, []() {
        g_mime_init();
        // These options are GMime's process-wide defaults, so the settings apply to every parse
        // that uses the default options.
        GMimeParserOptions* options = g_mime_parser_options_get_default();
        g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_allow_addresses_without_domain(options, TRUE);
    });
}

}  // namespace KorvaneMIMEEngineCommon
