/*
 * Implements the shared helpers declared in KVUtilities.h: a pthread lock held for a scope, an
 * int64 add that saturates, a little-endian byte writer over vectors, picture re-encoding to JPEG,
 * and a process-wide registry of authentication handlers. The registry's map and default handler
 * are shared state, and every access goes through one recursive mutex.
 */
#include "core/KVUtilities.h"

#include <cstdint>

#include <boost/thread/locks.hpp>

#include "core/ImageReencoding.h"

ScopedMutexLock::ScopedMutexLock(pthread_mutex_t* mutex) : m_locked(false), m_mutex(mutex) {
    pthread_mutex_lock(m_mutex);
    m_locked = true;
}

ScopedMutexLock::~ScopedMutexLock() { Unlock(); }

// m_locked is set only after pthread_mutex_lock returns, so an early Unlock followed by the
// destructor unlocks once.
void ScopedMutexLock::Unlock() {
    if (!m_locked) return;
    m_locked = false;
    pthread_mutex_unlock(m_mutex);
}

std::int64_t AddItemCounts(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    // Overflow needs a and b of the same sign, so b's sign picks the end: INT64_MAX + 1 gives
    // INT64_MAX, INT64_MIN + -1 gives INT64_MIN.
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

void ClearBytes(std::vector<unsigned char>& buffer) { buffer.clear(); }

namespace {

// Lowest byte first whatever the host's byte order.
template <typename T>
void AppendLittleEndian(std::vector<unsigned char>& buffer, T value) {
    // Shifting by 8*i and truncating takes byte i, so 0x1234 as uint16 appends 0x34 then 0x12.
    for (std::size_t i = 0; i < sizeof(T); ++i) buffer.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

void AppendUInt16LE(std::vector<unsigned char>& buffer, const std::uint16_t* value) {
    AppendLittleEndian(buffer, *value);
}

void AppendUInt32LE(std::vector<unsigned char>& buffer, const std::uint32_t* value) {
    AppendLittleEndian(buffer, *value);
}

void AppendBytes(std::vector<unsigned char>& buffer, std::size_t count, const unsigned char* data) {
    buffer.insert(buffer.end(), data, data + count);
}

void AppendBytes(std::vector<unsigned char>& buffer, std::size_t count, const void* data) {
    AppendBytes(buffer, count, static_cast<const unsigned char*>(data));
}

void AppendUInt32ArrayLE(std::vector<unsigned char>& buffer, std::size_t count, const std::uint32_t* values) {
    for (std::size_t i = 0; i < count; ++i) AppendLittleEndian(buffer, values[i]);
}

void CopyBytes(const std::vector<unsigned char>& source, std::vector<unsigned char>& target) {
    if (&source == &target) return;
    target = source;
}

void ReencodeImageAsJPEG(const std::vector<unsigned char>& picture, std::vector<unsigned char>& output) {
    // Cleared first, so a picture that fails to decode leaves output empty.
    output.clear();
    RGBPicture decoded;
    if (DecodePicture(picture.data(), picture.size(), decoded)) EncodeJPEG(decoded, output);
}

namespace KorvaneMIMEEngineCommon {

int AuthenticationUIProvider::RegisterHandler(const std::string& name, const Handler& handler) {
    boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
    // insert keeps an existing entry, so its false second means the first handler stays.
    return m_handlers.insert(std::make_pair(name, handler)).second ? kHandlerAdded : kHandlerAlreadyRegistered;
}

int AuthenticationUIProvider::SetDefaultHandler(const Handler& handler) {
    boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
    m_defaultHandler = handler;
    return 0;
}

AuthenticationUIProvider::Handler AuthenticationUIProvider::GetHandler(const std::string& name) {
    boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
    std::map<std::string, Handler>::const_iterator found = m_handlers.find(name);
    // A name registered with an empty handler falls through to the default.
    if (found != m_handlers.end() && found->second) return found->second;
    return m_defaultHandler;
}

void AuthenticationUIProvider::EnumerateHandlers() {
    // The mutex is recursive, so an Announce that calls back into the provider on this thread does
    // not deadlock.
    boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
    for (std::map<std::string, Handler>::const_iterator it = m_handlers.begin(); it != m_handlers.end(); ++it)
        if (it->second) it->second->Announce();
}

AuthenticationUIProvider& AuthenticationUIProvider::Instance() {
    static AuthenticationUIProvider instance;
    return instance;
}

}  // namespace KorvaneMIMEEngineCommon
