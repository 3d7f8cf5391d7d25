#pragma once
// A scope in which the process may open no further file, so a directory that
// is there cannot be listed: for tests of what a store does when listing fails.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace velquist_test {

class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowestFree = ::open("/dev/null", O_RDONLY);
        ::close(lowestFree);
        struct rlimit none = m_saved;
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &m_saved); }

    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    struct rlimit m_saved;
};

}  // namespace velquist_test
