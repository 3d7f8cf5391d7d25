#pragma once
// Paths that are no regular file (a named pipe, a socket), for the tests of
// what opening an archive refuses, and a way out for code that waits on a
// pipe all the same, so that such a test fails instead of hanging the suite.
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velquist_test {

inline bool MakeNamedPipe(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// A socket file left at path (bound, then closed: the file stays).
inline bool MakeSocketFile(const std::string& path) {
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Lets an open of the pipe for reading that waits for a writer go on: a
// writer comes and goes, after which reads find the pipe's end at once.
inline void ReleasePipeReaders(const std::string& path) {
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
}

}  // namespace velquist_test
