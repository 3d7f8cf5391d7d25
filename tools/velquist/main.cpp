// velquist: the command-line converter. Lists the folders of Outlook for Mac
// archives and converts them exactly as the desktop application's export
// does, through the same engine function.
#include <cstdio>
#include <cstring>
#include <string>

#include <boost/make_shared.hpp>
#include <unistd.h>

#include "ArchiveSelection.h"
#include "CommandLine.h"
#include "ConsoleProgress.h"
#include "core/KVAppInfo.h"
#include "core/KVFileSystem.h"
#include "core/StringUtilities.h"
#include "mail/GMimeStreamKVData.h"
#include "output/ExportJob.h"

using namespace KorvaneMIMEEngineCommon;
using namespace velquist_cli;

namespace {

class CommandLineAppInfo : public IAppInfo {
public:
    std::string GetProductName() override { return "Velquist"; }
    std::string GetWebDomain() override { return "velquist.org"; }
    std::string GetVersion() override { return VELQUIST_VERSION; }
    int GetBuildNumber() override { return 1; }
    std::string GetAppDataFolder() override { return std::string(); }
    time_t GetBuildDate() override { return 0; }
    std::string GetSupportEmail() override { return "support@velquist.org"; }
};

// The report's in-memory copy, in the UTF-8 it was logged in (escaped once
// already: every control character but the CR LF that ends a record shows as
// its escape), written a piece at a time with the line ends of the terminal,
// each piece in one write. Nothing of it is joined or converted whole: the
// report of a run through many folders holds tens of millions of characters,
// and the run's end would wait for them.
void PrintReport(const MemoryLogPieces& report) {
    std::string shown;
    for (const std::string& piece : report) {
        // Each piece ends with a whole record, so a CR LF never spans two.
        shown.clear();
        for (std::size_t from = 0; from < piece.size();) {
            const std::size_t lineEnd = piece.find("\r\n", from);
            const std::size_t end = lineEnd == std::string::npos ? piece.size() : lineEnd;
            shown.append(piece, from, end - from);
            from = end == piece.size() ? end : end + 1;  // the LF goes with the next line
        }
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
}

// A message of several lines that quotes a path: each line shown on its own.
std::string LinesForTerminal(const std::string& message) {
    std::string shown;
    std::string::size_type begin = 0;
    for (std::string::size_type end; (end = message.find('\n', begin)) != std::string::npos; begin = end + 1)
        shown += ForTerminal(message.substr(begin, end - begin)) + '\n';
    return shown + ForTerminal(message.substr(begin));
}

int ListArchives(const CommandLine& line) {
    OpenedArchives opened = OpenArchives(line.archives, boost::make_shared<ConsoleProgress>(false));
    if (opened.cancelled) return ConversionStatusCancelled;
    for (const boost::shared_ptr<IAssetStore>& store : opened.stores) {
        if (!NothingToConvertText(*store).empty()) continue;  // said on standard error
        std::printf("%s\n", ForTerminal(store->GetPath()).c_str());
        for (const boost::shared_ptr<IAssetFolder>& folder : AllFolders(store)) {
            const int64_t count = folder->GetAssetCount();
            std::printf("  %s\t%s\t%s\n", ForTerminal(folder->GetPath()).c_str(),
                        FolderKindName(folder->GetFolderType()),
                        count < 0 ? "?" : std::to_string(static_cast<long long>(count)).c_str());
        }
        for (const UnconvertedDocument& document : store->GetUnconvertedDocuments()) {
            std::printf("  %s\t%s\t%lld\tnot converted\n", ForTerminal(document.path).c_str(),
                        UnconvertedKindName(document.kind, true), static_cast<long long>(document.itemCount));
        }
        // What the listing cannot show (another archive zipped beside this
        // one, entries that cannot be read, a count a document declares
        // beyond the items it holds) is said, as the report says it.
        for (const StoreOpeningNote& note : store->GetOpeningNotes()) {
            if (note.itemsLost || note.warning)
                std::fprintf(stderr, "velquist: %s%s\n", note.warning ? "warning: " : "",
                             ForTerminal(note.text).c_str());
        }
    }
    return opened.failed > 0 ? ConversionStatusFailed : ConversionStatusSuccess;
}

int ConvertArchives(const CommandLine& line) {
    const bool live = isatty(STDERR_FILENO) != 0;
    boost::shared_ptr<ConsoleProgress> progress = boost::make_shared<ConsoleProgress>(live);
    OpenedArchives opened = OpenArchives(line.archives, progress);
    if (opened.cancelled) {
        progress->Finish();
        std::fprintf(stderr, "velquist: cancelled while reading the archives; nothing was written\n");
        return ConversionStatusCancelled;
    }
    ExportJobSettings settings;
    settings.chosenFolder = line.output;
    settings.format = *line.format;
    settings.options.mergeContacts = line.mergeContacts;
    settings.options.mergeCalendar = line.mergeCalendar;
    std::vector<boost::shared_ptr<IAssetFolder>> selected;
    // Folders named are looked for where there are any: when not one archive
    // given can be converted, the run fails as it does without them.
    if (line.folders.empty() || !AnyToConvert(opened)) {
        selected = FoldersToConvert(opened.stores);
    } else {
        std::vector<std::string> unmatched;
        selected = SelectFolders(opened.stores, line.folders, unmatched);
        for (const std::string& path : unmatched)
            std::fprintf(stderr, "velquist: no folder %s in the archives (see velquist list)\n",
                         ForTerminal(path).c_str());
        if (!unmatched.empty()) return kExitUsage;
    }
    // Every archive given has its place in the report, and its failure in
    // the run's outcome: the job's status is the exit status.
    settings.selectedFolders = WithEveryArchive(opened, selected, settings.unreadableArchives);

    ExportJobResult job = RunExportJob(settings, progress, progress);
    progress->Finish();
    if (!job.started) {
        // Not one archive could be converted: each was said above as it was
        // read, and nothing was made.
        if (!job.nothingToConvert)
            std::fprintf(stderr, "velquist: An error occurred.\n%s\n", LinesForTerminal(job.errorMessage).c_str());
        return ConversionStatusFailed;
    }
    PrintReport(job.briefReport);
    std::printf("Converted Data is saved at following path:\n%s\n", ForTerminal(job.outputFolder).c_str());
    if (job.reportComplete) {
        std::printf("A detailed Log Report is saved at following path:\n%s\n", ForTerminal(job.reportPath).c_str());
    } else {
        std::fprintf(stderr, "velquist: %s\n", IncompleteReportNotice(ForTerminal(job.reportPath)).c_str());
    }
    std::fflush(stdout);
    return job.status;
}

// The handler is in place before any library is set up and before main: a
// Ctrl-C once the process runs code of its own cancels as any other first
// one does, where until main's work began it would have ended the process by
// the signal. The loader runs the executable's pre-initialisers first, but
// only after it has loaded every library: a signal while it loads them
// (a fraction of a second) still ends the process, before anything is
// written.
void InstallInterruptHandlerFirst(int, char**, char**) { InstallInterruptHandler(); }
__attribute__((section(".preinit_array"),
               used)) void (*const kInstallInterruptHandlerFirst)(int, char**, char**) = InstallInterruptHandlerFirst;

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(argc, argv, line, error)) {
        std::fprintf(stderr, "velquist: %s\n\n%s", ForTerminal(error).c_str(), UsageText().c_str());
        return kExitUsage;
    }
    if (line.command == Command::kHelp) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (line.command == Command::kVersion) {
        std::printf("velquist %s\n", VELQUIST_VERSION);
        return 0;
    }

    GetAppInfoHolder() = boost::make_shared<CommandLineAppInfo>();
    KVFileSystem::UseUTF8ForPaths();
    InitializeGMimeForEngine();
    return line.command == Command::kList ? ListArchives(line) : ConvertArchives(line);
}
