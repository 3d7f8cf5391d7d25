#include "ConsoleProgress.h"

#include <chrono>
#include <csignal>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

#include "core/StringUtilities.h"
#include "core/WriteInProgress.h"

namespace velquist_cli {

using KorvaneMIMEEngineCommon::DiscardWriteInProgress;
using KorvaneMIMEEngineCommon::ProgressPacer;

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void Say(const char* text, std::size_t length) {
    ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
}

// The first signal cancels after the current item. A second one cannot wait:
// the file of the item being written is taken away (or its mailbox cut back
// to the last whole message) and the report closed, then the signal ends the
// process the usual way.
void OnStopSignal(int number) {
    if (!g_interrupted) {
        g_interrupted = 1;
        static const char text[] = "\nvelquist: cancelling after the current item (Ctrl-C again to stop at once)\n";
        Say(text, sizeof text - 1);
        return;
    }
    DiscardWriteInProgress();
    static const char text[] = "\nvelquist: stopped at once; the item being written was not kept\n";
    Say(text, sizeof text - 1);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    // Delivered as the handler returns (the signal is blocked until then).
    raise(number);
}

// Redraws at most this often; a fast run would otherwise spend its time on
// the terminal.
const std::chrono::milliseconds kRedrawInterval(100);

std::size_t TerminalWidth() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
}

// The first line of a text, for a one-line display.
std::string FirstLine(const std::wstring& text) {
    std::wstring::size_type end = text.find_first_of(L"\r\n");
    return ForTerminal(end == std::wstring::npos ? text : text.substr(0, end));
}

// Cuts UTF-8 text to at most n code points.
std::string CutToWidth(const std::string& text, std::size_t n) {
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && points++ == n) return text.substr(0, i);
    }
    return text;
}

}  // namespace

std::string ForTerminal(const std::wstring& text) { return ::WideToUTF8(EscapeControlCharacters(text, false)); }

std::string ForTerminal(const std::string& text) { return EscapeControlCharacters(text, false); }

void InstallInterruptHandler() {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    // None of them may break into the clean-up of another.
    sigemptyset(&action.sa_mask);
    for (int stop : kStopSignals) sigaddset(&action.sa_mask, stop);
    sigset_t handled;
    sigemptyset(&handled);
    for (int stop : kStopSignals) {
        // A signal the caller ignores (nohup, a background job of a script)
        // stays ignored.
        struct sigaction inherited = {};
        if (sigaction(stop, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        if (sigaction(stop, &action, nullptr) == 0) sigaddset(&handled, stop);
    }
    // A process started with them blocked would never hear a Ctrl-C; one
    // that came before this point, held back meanwhile, cancels now.
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

bool InterruptRequested() { return g_interrupted != 0; }

ConsoleProgress::ConsoleProgress(bool live) : m_live(live), m_pacer(kRedrawInterval) {}

ConsoleProgress::~ConsoleProgress() { Finish(); }

void ConsoleProgress::SetCurrentTotal(int64_t total) {
    m_currentTotal = total;
    m_currentDone = 0;
}

void ConsoleProgress::SetOverallTotal(int64_t total) {
    m_overallTotal = total;
    m_overallDone = 0;
}

void ConsoleProgress::Step(int64_t units) {
    m_currentDone += units;
    m_overallDone += units;
    Draw();
}

void ConsoleProgress::SetCurrentLabel(const std::wstring& label) {
    m_currentLabel = FirstLine(label);
    if (!m_live) {
        std::fprintf(stderr, "%s  %s (%lld items)\n", m_overallLabel.c_str(), m_currentLabel.c_str(),
                     static_cast<long long>(m_currentTotal));
        std::fflush(stderr);
    }
    // Paced like every other change: a run through many empty folders would
    // otherwise redraw the line once per folder.
    Draw();
}

void ConsoleProgress::SetOverallLabel(const std::wstring& label) {
    m_overallLabel = FirstLine(label);
    // "Overall: " says nothing on a one-line display.
    const std::string prefix = "Overall: ";
    if (m_live && m_overallLabel.compare(0, prefix.size(), prefix) == 0) m_overallLabel.erase(0, prefix.size());
}

void ConsoleProgress::SetMessage(const std::wstring& message) {
    m_message = FirstLine(message);
    Draw();
}

void ConsoleProgress::SetFilePath(const std::wstring& path) {
    if (path == m_filePath) return;  // the archive reader and the run both announce it
    m_filePath = path;
    if (!m_live) {
        std::fprintf(stderr, "Reading %s\n", ForTerminal(path).c_str());
        std::fflush(stderr);
    }
}

// Drawn with the folder's label, which the run sets right after.
void ConsoleProgress::SetOverallFolders(int64_t begun, int64_t total) {
    m_foldersBegun = begun;
    m_folderTotal = total;
}

bool ConsoleProgress::IsCancelled() { return m_cancelled || InterruptRequested(); }

void ConsoleProgress::Cancel() { m_cancelled = true; }

void ConsoleProgress::Draw() {
    if (!m_live) return;
    const ProgressPacer::Clock::time_point now = ProgressPacer::Clock::now();
    if (!m_pacer.IsDue(now)) return;
    m_pacer.Drawn(now);
    m_drawn = true;

    const int barWidth = 20;
    // The items and the folders move it alike, as the window's bar.
    const int filled = static_cast<int>(
        barWidth *
        KorvaneMIMEEngineCommon::OverallProgressPercent(m_overallDone, m_overallTotal, m_foldersBegun, m_folderTotal) /
        100.0);
    std::string line = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] ";
    if (!m_overallLabel.empty()) line += m_overallLabel + "  ";
    line += "Items " + std::to_string(m_overallDone) + "/" + std::to_string(m_overallTotal) + "  ";
    line += m_currentLabel.empty() ? m_message : m_currentLabel;
    line = CutToWidth(line, TerminalWidth() - 1);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
}

void ConsoleProgress::Finish() {
    if (m_live && m_drawn) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_drawn = false;
    }
}

}  // namespace velquist_cli
