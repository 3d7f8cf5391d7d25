#include "ConsoleProgress.h"

#include <csignal>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

#include "core/StringUtilities.h"

namespace velquist_cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
    static const char text[] = "\nvelquist: cancelling after the current item (Ctrl-C again to stop at once)\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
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
    return ForTerminal(::WideToUTF8(end == std::wstring::npos ? text : text.substr(0, end)));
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

std::string ForTerminal(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
            out += '?';
        } else if (byte == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
            out += '?';  // U+0080..U+009F, the C1 controls (CSI among them)
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void InstallInterruptHandler() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C takes the default way
    sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested() { return g_interrupted != 0; }

ConsoleProgress::ConsoleProgress(bool live) : live_(live) {}

ConsoleProgress::~ConsoleProgress() { Finish(); }

void ConsoleProgress::SetCurrentTotal(int64_t total) {
    currentTotal_ = total;
    currentDone_ = 0;
}

void ConsoleProgress::SetOverallTotal(int64_t total) {
    overallTotal_ = total;
    overallDone_ = 0;
}

void ConsoleProgress::Step(int64_t units) {
    currentDone_ += units;
    overallDone_ += units;
    Draw(false);
}

void ConsoleProgress::SetCurrentLabel(const std::wstring& label) {
    currentLabel_ = FirstLine(label);
    if (!live_) {
        std::fprintf(stderr, "%s  %s (%lld items)\n", overallLabel_.c_str(), currentLabel_.c_str(),
                     static_cast<long long>(currentTotal_));
        std::fflush(stderr);
    }
    Draw(true);
}

void ConsoleProgress::SetOverallLabel(const std::wstring& label) {
    overallLabel_ = FirstLine(label);
    // "Overall: " says nothing on a one-line display.
    const std::string prefix = "Overall: ";
    if (live_ && overallLabel_.compare(0, prefix.size(), prefix) == 0) overallLabel_.erase(0, prefix.size());
}

void ConsoleProgress::SetMessage(const std::wstring& message) {
    message_ = FirstLine(message);
    Draw(false);
}

void ConsoleProgress::SetFilePath(const std::wstring& path) {
    if (path == filePath_) return;  // the archive reader and the run both announce it
    filePath_ = path;
    if (!live_) {
        std::fprintf(stderr, "Reading %s\n", ForTerminal(::WideToUTF8(path)).c_str());
        std::fflush(stderr);
    }
}

bool ConsoleProgress::IsCancelled() { return cancelled_ || InterruptRequested(); }

void ConsoleProgress::Cancel() { cancelled_ = true; }

void ConsoleProgress::Draw(bool force) {
    if (!live_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    drawn_ = true;

    const int barWidth = 20;
    const int filled = overallTotal_ > 0
                           ? static_cast<int>(barWidth * std::min<int64_t>(overallDone_, overallTotal_) / overallTotal_)
                           : 0;
    std::string line = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] ";
    if (!overallLabel_.empty()) line += overallLabel_ + "  ";
    line += "Items " + std::to_string(overallDone_) + "/" + std::to_string(overallTotal_) + "  ";
    line += currentLabel_.empty() ? message_ : currentLabel_;
    line = CutToWidth(line, TerminalWidth() - 1);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
}

void ConsoleProgress::Finish() {
    if (live_ && drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace velquist_cli
