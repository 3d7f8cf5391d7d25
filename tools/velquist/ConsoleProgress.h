#pragma once
// Progress on standard error and cancellation by Ctrl-C. On a terminal a live
// bar (folders k/n, items, current folder) is redrawn in place; otherwise one
// line is written per folder.
#include <cstdint>
#include <string>

#include "assets/IProgressPresenter.h"
#include "core/ProgressPacer.h"

namespace velquist_cli {

// Installs the handler of Ctrl-C, SIGTERM and SIGHUP: the first asks the run
// to cancel after the current item; a second stops at once, leaving no file
// cut (the one being written is removed or cut back) and the report saying
// the run was cancelled, and ends the process by that signal. The signals
// are unblocked, so one the process was started with pending is taken now.
// Only async-signal-safe calls: it runs before the libraries are set up.
void InstallInterruptHandler();
bool InterruptRequested();

// Text from an archive (folder names, subjects, paths) shown on a terminal,
// as UTF-8 with its control and bidirectional characters visibly escaped by
// the engine's one rule (EscapeControlCharacters, the report's too), so that
// an archive can neither send escape sequences to the user's terminal nor
// make a line read backwards. The second form takes UTF-8 text (paths,
// messages that quote them); bytes that are not UTF-8 are replaced.
std::string ForTerminal(const std::wstring& text);
std::string ForTerminal(const std::string& text);

class ConsoleProgress : public KorvaneMIMEEngineCommon::ICancelableProgressPresenter {
public:
    explicit ConsoleProgress(bool live);
    ~ConsoleProgress() override;

    void SetCurrentTotal(int64_t total) override;
    void SetOverallTotal(int64_t total) override;
    void Step(int64_t units) override;
    void SetCurrentLabel(const std::wstring& label) override;
    void SetOverallLabel(const std::wstring& label) override;
    void SetMessage(const std::wstring& message) override;
    void SetFilePath(const std::wstring& path) override;
    void SetOverallFolders(int64_t begun, int64_t total) override;
    bool IsCancelled() override;
    void Cancel() override;

    // Clears the live line so that what follows starts on a clean line.
    void Finish();

private:
    // Draws the line when the pacer says it is due.
    void Draw();

    bool m_live;
    bool m_cancelled = false;
    bool m_drawn = false;  // a line stands on the terminal
    int64_t m_currentTotal = 0, m_currentDone = 0;
    int64_t m_overallTotal = 0, m_overallDone = 0;
    int64_t m_foldersBegun = 0, m_folderTotal = 0;
    std::string m_overallLabel, m_currentLabel, m_message;
    std::wstring m_filePath;
    KorvaneMIMEEngineCommon::ProgressPacer m_pacer;
};

}  // namespace velquist_cli
