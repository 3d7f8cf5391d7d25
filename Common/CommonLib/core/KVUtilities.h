#pragma once
// Small shared pieces: the scoped pthread lock, the little-endian byte writer
// for binary property values, JPEG re-encoding of contact pictures and the
// registry of authentication handlers.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <pthread.h>

// Holds a pthread mutex from construction until Unlock or the end of scope,
// whichever comes first; an early Unlock is not repeated.
class ScopedMutexLock {
public:
    // Locks mutex (not owned; it must outlive the lock).
    explicit ScopedMutexLock(pthread_mutex_t* mutex);
    ~ScopedMutexLock();
    void Unlock();

    ScopedMutexLock(const ScopedMutexLock&) = delete;
    ScopedMutexLock& operator=(const ScopedMutexLock&) = delete;

private:
    bool m_locked;
    pthread_mutex_t* m_mutex;
};

// a + b for counts of items, held at the ends of int64 rather than
// wrapping: some counts come from what an archive declares, and a damaged
// archive may declare anything.
std::int64_t AddItemCounts(std::int64_t a, std::int64_t b);

// Little-endian byte writer over std::vector<unsigned char>.
void ClearBytes(std::vector<unsigned char>& buffer);
void AppendUInt16LE(std::vector<unsigned char>& buffer, const std::uint16_t* value);
void AppendUInt32LE(std::vector<unsigned char>& buffer, const std::uint32_t* value);
void AppendBytes(std::vector<unsigned char>& buffer, std::size_t count, const unsigned char* data);
void AppendBytes(std::vector<unsigned char>& buffer, std::size_t count, const void* data);
void AppendUInt32ArrayLE(std::vector<unsigned char>& buffer, std::size_t count, const std::uint32_t* values);
void CopyBytes(const std::vector<unsigned char>& source, std::vector<unsigned char>& target);

// The picture (PNG, JPEG, GIF or BMP) re-encoded as a baseline JPEG at the
// top quality; output is empty (and one error line written) when the bytes
// are no readable picture. See core/ImageReencoding.h.
void ReencodeImageAsJPEG(const std::vector<unsigned char>& picture, std::vector<unsigned char>& output);

namespace KorvaneMIMEEngineCommon {

// A handler that asks the user for credentials. Nothing in the engine
// implements one; the registry is kept for front ends that do.
class IAuthenticationUIHandler {
public:
    virtual ~IAuthenticationUIHandler() {}
    virtual void Announce() = 0;
};

class AuthenticationUIProvider {
public:
    enum { kHandlerAlreadyRegistered = 2, kHandlerAdded = 3 };
    typedef boost::shared_ptr<IAuthenticationUIHandler> Handler;

    virtual ~AuthenticationUIProvider() {}
    // 3 added, 2 the name was already registered (the first handler stays).
    virtual int RegisterHandler(const std::string& name, const Handler& handler);
    virtual int SetDefaultHandler(const Handler& handler);  // always 0
    // The handler for name, else the default handler (which may be empty).
    virtual Handler GetHandler(const std::string& name);
    // Calls Announce on each registered handler in name order.
    virtual void EnumerateHandlers();

    // The process's one instance.
    static AuthenticationUIProvider& Instance();

private:
    boost::recursive_mutex m_mutex;
    std::map<std::string, Handler> m_handlers;
    Handler m_defaultHandler;
};

}  // namespace KorvaneMIMEEngineCommon
