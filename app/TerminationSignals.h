#pragma once
// SIGTERM and SIGHUP (a session that ends, a service manager that stops the
// program) reach the UI thread as an ordinary event, so they can take the
// same road as File > Quit: the handler only writes the signal's number into
// a socket pair, whose other end a notifier reads on the UI thread.
#include <QObject>
#include <functional>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; onSignal runs on the UI thread with the number
    // of each signal received. One instance at a time.
    TerminationSignals(std::function<void(int)> onSignal, QObject* parent);
    // Puts the handlers that were there before back.
    ~TerminationSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

private:
    void readSignals();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
};
