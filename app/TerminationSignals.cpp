#include "TerminationSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ErrorLogFile.h"

namespace {

const int kSignals[] = {SIGTERM, SIGHUP};

// [0] is written by the handler, [1] read on the UI thread.
int g_signalSocket[2] = {-1, -1};
struct sigaction g_previous[sizeof(kSignals) / sizeof(kSignals[0])];

// Only async-signal-safe calls: one non-blocking write, errno kept as found.
extern "C" void OnTerminationSignal(int number) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (::write(g_signalSocket[0], &byte, 1) < 0) {
        // A full socket already holds a signal the UI thread will read.
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal)) {
    if (g_signalSocket[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSocket) != 0) {
        ReportErrorLine("TerminationSignals : TerminationSignals", "no socket pair for the signals: errno %d", errno);
        g_signalSocket[0] = g_signalSocket[1] = -1;
        return;
    }
    // The handler must never block, whatever the UI thread is doing.
    ::fcntl(g_signalSocket[0], F_SETFL, ::fcntl(g_signalSocket[0], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_signalSocket[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);

    struct sigaction action = {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

TerminationSignals::~TerminationSignals() {
    if (!m_notifier) return;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    ::close(g_signalSocket[0]);
    ::close(g_signalSocket[1]);
    g_signalSocket[0] = g_signalSocket[1] = -1;
}

void TerminationSignals::readSignals() {
    unsigned char byte = 0;
    if (::read(g_signalSocket[1], &byte, 1) != 1) return;
    if (m_onSignal) m_onSignal(byte);
}
