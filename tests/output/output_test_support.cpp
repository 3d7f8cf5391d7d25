/*
 * Fakes of the asset store interfaces and helpers for the output tests: a FakeStore whose root and
 * every folder added below it are FakeFolders sharing the store's event log, a ScriptedIterator
 * that turns ScriptedItems into fake assets, and recorders of what an export asked for. Folders
 * log "begin", "add" and "end" lines and the iterator logs "fetch" lines, so a test reads the
 * order of calls from one log. The rest drives real conversions, either the velquist binary
 * through a shell or the export engine in process, generates archives with a Python tool, and
 * reads back the checker's JSON and the report's WARNING and ERROR lines.
 */
#include "output_test_support.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include "core/StringUtilities.h"
#include "core/error_capture_support.h"
#include "olm/OLMArchiveStore.h"
#include "output/ExportJob.h"

namespace velquist_test {

// Summary and name both carry the id: id 7 gives L"Subject : Message 7" and L"Message 7".
FakeEmailAsset::FakeEmailAsset(int id) : m_id(id) {
    m_summary = L"Subject : Message " + std::to_wstring(id);
    m_name = L"Message " + std::to_wstring(id);
}

// One item per id, in the order given, all with the same kind and writable flag; a repeated id
// gives a repeated item, and the other fields keep their defaults.
std::vector<ScriptedItem> ScriptedItems(std::initializer_list<int> ids, int kind, bool writable) {
    std::vector<ScriptedItem> items;
    for (int id : ids) {
        ScriptedItem item;
        item.id = id;
        item.kind = kind;
        item.writable = writable;
        items.push_back(item);
    }
    return items;
}

std::string FakeEmailAsset::Text() const {
    return "From: a@example.com\r\nTo: b@example.com\r\nSubject: Message " + std::to_string(m_id) +
           "\r\nMessage-ID: <m" + std::to_string(m_id) +
           "@example.com>\r\nDate: Thu, 04 Mar 2021 05:06:07 +0000\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nBody " +
           std::to_string(m_id) + "\r\n";
}

// Every CR is dropped, so lines end in LF alone; a "From " separator line comes first and an empty
// line follows, and the result is only the stream's state.
bool FakeEmailAsset::ConvertToMBOX(std::ostream& out) {
    std::string text = Text();
    std::string lf;
    for (char c : text)
        if (c != '\r') lf += c;
    out << "From a@example.com Thu Mar  4 05:06:07 2021\n" << lf << "\n";
    return bool(out);
}

bool FakeEmailAsset::ConvertToEML(boost::shared_ptr<KVDataStreamOut> stream) {
    const std::string text = Text();
    // True only when the stream reports every byte written; the CRLF ends are kept.
    return stream->Write(text.data(), text.size()) == text.size();
}

FakeEventAsset::FakeEventAsset(int id) : m_id(id) {
    m_summary = L"Event " + std::to_wstring(id);
    m_name = L"Event " + std::to_wstring(id);
}

// Writes a bare VEVENT with no VCALENDAR around it, one hour from 09:00 to 10:00 UTC on 2021-03-04
// with UID e<id>@example.com; the two int arguments are ignored.
bool FakeEventAsset::ConvertToICS(std::ostream& out, int, int) {
    out << "BEGIN:VEVENT\r\nUID:e" << m_id << "@example.com\r\nDTSTAMP:20210304T050607Z\r\n"
        << "DTSTART:20210304T090000Z\r\nDTEND:20210304T100000Z\r\nSUMMARY:Event " << m_id << "\r\nEND:VEVENT\r\n";
    return bool(out);
}

boost::shared_ptr<IAssetQueryResult> ScriptedIterator::GetCurrent() {
    const ScriptedItem& item = m_items[m_pos];
    // The throw comes before the "fetch" line is logged, so an item that explodes leaves no fetch
    // in the log.
    if (item.throwOnFetch) throw std::runtime_error("item " + std::to_string(item.id) + " exploded");
    boost::shared_ptr<IAsset> asset;
    // A writable calendar event becomes a FakeEventAsset, any other writable item a
    // FakeEmailAsset, and an unwritable one a plain FakeAsset; an item without hasAsset yields a
    // result with no asset at all.
    if (item.hasAsset && item.writable && item.kind == AssetKindCalendarEvent)
        asset = boost::make_shared<FakeEventAsset>(item.id);
    else if (item.hasAsset && item.writable)
        asset = boost::make_shared<FakeEmailAsset>(item.id);
    else if (item.hasAsset)
        asset = boost::make_shared<FakeAsset>(item.kind, item.id);
    m_events->push_back("fetch " + std::to_string(item.id));
    return boost::make_shared<FilteringQueryResult>(asset, "name" + std::to_string(item.id), item.queryStatus,
                                                    item.filterStatus, item.failedItems, item.refusal);
}

int FakeStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                    boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
                    boost::shared_ptr<void> openArgB) {
    // The lambda builds the root folder during opening, named after the store, holding a weak link
    // back to it, with no parent and the store's event log; the tests choose what Open returns
    // through openResult.
    return RunOpeningProtocol(
        presenter, cancel, context, create, reservedFlag, openArgA, openArgB, RunBaseOpen, [this]() {
            // shared_from_this needs the store to be owned by a shared_ptr already, as
            // MakeFakeStore arranges.
            SetRootFolder(boost::make_shared<FakeFolder>(GetDisplayName(),
                                                         boost::weak_ptr<IAssetStore>(shared_from_this()),
                                                         boost::weak_ptr<IAssetFolderMutable>(), events));
            return openResult;
        });
}

boost::shared_ptr<IAssetFolderMutable> FakeStore::GetDefaultFolderMutable(int, bool create) {
    boost::shared_ptr<FakeFolder> root = boost::dynamic_pointer_cast<FakeFolder>(GetRootFolderMutable());
    if (!root) return boost::shared_ptr<IAssetFolderMutable>();
    // The first argument is ignored; "Default" is made below the root only when create is set, so
    // otherwise a missing folder comes back null, as does a root that is not a FakeFolder.
    boost::shared_ptr<IAssetFolderMutable> folder = root->GetSubFolderMutableByName(L"Default");
    if (!folder && create) folder = AddFakeFolder(root, L"Default");
    return folder;
}

boost::shared_ptr<IAssetIterator> FakeFolder::CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter>,
                                                                  boost::shared_ptr<ICancelable>,
                                                                  boost::shared_ptr<ILogger>) {
    // Any nonzero option, or noIterator, gives a null iterator, which lets tests exercise the
    // caller's handling of a folder it cannot read.
    if (options != 0 || noIterator) return boost::shared_ptr<IAssetIterator>();
    return boost::make_shared<ScriptedIterator>(items, m_events, beginResult, countResult);
}

boost::shared_ptr<IAssetFolderMutable> FakeFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                     const std::string& folderId) {
    // The child is named through MakeUniqueSubFolderName, while the base call below receives the
    // name as asked; the base's result is dropped and the child is returned.
    boost::shared_ptr<FakeFolder> child =
        AddFakeFolder(boost::static_pointer_cast<AssetFolderBase>(shared_from_this()), MakeUniqueSubFolderName(name));
    if (!child) return boost::shared_ptr<IAssetFolderMutable>();
    child->createdType = folderType;
    child->SetType(folderType);
    AssetFolderBase::CreateAssetFolder(name, folderType, folderId);
    return child;
}

namespace {
// Each wide character is converted one for one to a char, enough for the ASCII folder names the
// logs compare.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
}  // namespace

bool FakeFolder::BeginAddAssets(boost::shared_ptr<IAssetFolder>, boost::shared_ptr<IProgressPresenter>,
                                boost::shared_ptr<ILogger>) {
    // The full display name goes into the log line, so a folder reads the same wherever it is
    // matched; always answers true.
    m_events->push_back("begin " + Narrow(GetDisplayName(true)));
    return true;
}

void FakeFolder::EndAddAssets(boost::shared_ptr<IAssetFolder>, boost::shared_ptr<IProgressPresenter>,
                              boost::shared_ptr<ILogger>) {
    m_events->push_back("end " + Narrow(GetDisplayName(true)));
    // onEnd runs after the "end" line is logged, so anything it logs comes after that line.
    if (onEnd) onEnd();
}

AddAssetResult FakeFolder::AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter>,
                                    boost::shared_ptr<ILogger>, boost::shared_ptr<ICancelable>,
                                    const std::string& itemName) {
    boost::shared_ptr<FakeAsset> fake = boost::dynamic_pointer_cast<FakeAsset>(asset);
    // Anything that is not a FakeAsset, a null asset included, is logged and answered as id -1.
    const int id = fake ? fake->Id() : -1;
    m_events->push_back("add " + std::to_string(id) + " " + itemName + " -> " + Narrow(GetDisplayName(true)));
    AddAssetResult result;
    // With no answer callback set, every add succeeds with status 0.
    result.status = answer ? answer(id) : 0;
    return result;
}

boost::shared_ptr<FakeStore> MakeFakeStore(const std::string& path, const std::wstring& name, EventLog events) {
    boost::shared_ptr<FakeStore> store = boost::make_shared<FakeStore>(path, name);
    // The log has to be set before Open, because Open's lambda hands it to the root folder and
    // every later folder takes it from the store.
    store->events = events;
    store->Open({}, {}, {}, true, false, {}, {});
    return store;
}

boost::shared_ptr<FakeFolder> FakeRoot(const boost::shared_ptr<FakeStore>& store) {
    // Null when the root is not a FakeFolder.
    return boost::dynamic_pointer_cast<FakeFolder>(store->GetRootFolderMutable());
}

boost::shared_ptr<FakeFolder> AddFakeFolder(const boost::shared_ptr<AssetFolderBase>& parent,
                                            const std::wstring& name) {
    // The parent's store must be a FakeStore, since its log is read unconditionally; a child that
    // AddChildFolder refuses comes back null.
    boost::shared_ptr<FakeStore> store = boost::dynamic_pointer_cast<FakeStore>(parent->GetStore());
    boost::shared_ptr<FakeFolder> child = boost::make_shared<FakeFolder>(
        name, parent->GetStoreWeakPtr(), boost::weak_ptr<IAssetFolderMutable>(parent), store->events);
    if (!parent->AddChildFolder(child)) return boost::shared_ptr<FakeFolder>();
    return child;
}

boost::shared_ptr<IAssetFolderMutable> FakeProvider::GetTargetFolder(boost::shared_ptr<IAssetFolder>,
                                                                     boost::shared_ptr<IAsset> asset,
                                                                     bool useDefaultFolder) {
    // Recorded so a test can check which way the exporter asked; with no target callback the
    // answer is null.
    lastUseDefaultFolder = useDefaultFolder;
    boost::shared_ptr<FakeAsset> fake = boost::dynamic_pointer_cast<FakeAsset>(asset);
    return target ? target(fake ? fake->Id() : -1) : boost::shared_ptr<IAssetFolderMutable>();
}

// Lines kept in logging order; a line marked both brief and file appears here and in File.
std::vector<std::wstring> CapturingLogger::Brief() const {
    std::vector<std::wstring> out;
    for (const LoggedLine& l : lines)
        if (l.brief) out.push_back(l.text);
    return out;
}

std::vector<std::wstring> CapturingLogger::File() const {
    std::vector<std::wstring> out;
    for (const LoggedLine& l : lines)
        if (l.file) out.push_back(l.text);
    return out;
}

// Each % in the pattern becomes a random hex digit, so concurrent tests get separate folders below
// the system temporary directory.
TempDir::TempDir() {
    boost::filesystem::path p =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("velquist-output-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(p);
    m_path = p.string();
}

TempDir::~TempDir() {
    boost::system::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    boost::filesystem::remove_all(m_path, ec);
}

// Only standard output is read, so callers append 2>&1 to see errors; the result is the exit code,
// or -1 when popen fails or the process ends without exiting normally, such as by a signal.
int RunCommand(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A quote cannot appear inside single quotes, so it closes them, adds an escaped quote and
        // reopens them: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::vector<std::string> ListFiles(const std::string& dir) {
    std::vector<std::string> files;
    boost::filesystem::path root(dir);
    // symlink_status leaves symbolic links out even when they point to files; a missing dir makes
    // the boost iterator throw.
    for (boost::filesystem::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (boost::filesystem::is_regular_file(it->symlink_status()))
            files.push_back(it->path().lexically_relative(root).generic_string());
    }
    // Relative paths with forward slashes, sorted bytewise, so the order does not depend on how
    // the directory is walked.
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps CRLF ends as written.
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::wstring WholeText(const KorvaneMIMEEngineCommon::MemoryLogPieces& pieces) {
    std::string joined;
    // The pieces are joined before decoding, so a UTF-8 character split between two pieces still
    // decodes.
    for (const std::string& piece : pieces) joined += piece;
    return UTF8ToWide(joined);
}

namespace {

void RunGenerator(const std::string& arguments) {
    std::string output;
    // ASSERT_EQ only returns from this helper, so the calling test goes on after a generator
    // failure.
    ASSERT_EQ(0, RunCommand("/usr/bin/python3 " + ShellQuote(VELQUIST_SOURCE_DIR "/tools/make_test_olm.py") + " " +
                                arguments + " 2>&1",
                            output))
        << output;
}

}  // namespace

void GenerateArchiveFromPreset(const std::string& preset, const std::string& target) {
    RunGenerator("--preset " + ShellQuote(preset) + " " + ShellQuote(target));
}

void GenerateArchiveFromDescription(const std::string& json, const std::string& target) {
    // The single archive goes through the batch path, so both take the same Python run.
    GenerateArchivesFromDescriptions({{json, target}});
}

void GenerateArchivesFromDescriptions(const std::vector<std::pair<std::string, std::string>>& archives) {
    std::string arguments;
    for (const auto& archive : archives) {
        const std::string description = archive.second + ".json";
        // Each description is saved beside its target as target.json, and all pairs are handed to
        // one generator run.
        std::ofstream(description.c_str(), std::ios::binary) << archive.first;
        arguments += " " + ShellQuote(description) + " " + ShellQuote(archive.second);
    }
    RunGenerator(arguments);
}

boost::property_tree::ptree CheckConverted(const std::string& convertedData) {
    std::string output;
    const int rc = RunCommand("/usr/bin/python3 " + ShellQuote(VELQUIST_SOURCE_DIR "/tests/output/check_converted.py") +
                                  " " + ShellQuote(convertedData),
                              output);
    // A nonzero exit is a non-fatal failure and the output is still parsed; output that is not
    // JSON adds a failure and gives an empty tree.
    EXPECT_EQ(0, rc) << output;
    boost::property_tree::ptree tree;
    std::istringstream in(output);
    try {
        boost::property_tree::read_json(in, tree);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "checker output is no JSON: " << e.what() << "\n" << output;
    }
    return tree;
}

boost::property_tree::ptree StoreSummary(const boost::property_tree::ptree& checked, const std::string& store) {
    boost::optional<const boost::property_tree::ptree&> stores = checked.get_child_optional("stores");
    // An empty tree stands for both a missing "stores" object and a missing store.
    if (!stores) return boost::property_tree::ptree();
    auto found = stores->find(store);
    return found == stores->not_found() ? boost::property_tree::ptree() : found->second;
}

std::vector<std::string> ArrayOf(const boost::property_tree::ptree& tree, const std::string& key) {
    std::vector<std::string> values;
    auto found = tree.find(key);
    if (found == tree.not_found()) return values;
    // JSON arrays read into children with empty keys, so only the values are taken, each as a
    // string.
    for (const auto& item : found->second) values.push_back(item.second.get_value<std::string>());
    return values;
}

std::map<std::string, int> ObjectOf(const boost::property_tree::ptree& tree, const std::string& key) {
    std::map<std::string, int> values;
    auto found = tree.find(key);
    if (found == tree.not_found()) return values;
    // get_value<int> throws on a value that is not an integer.
    for (const auto& item : found->second) values[item.first] = item.second.get_value<int>();
    return values;
}

VelquistConvertRun ConvertWithVelquist(const std::string& archive, const std::string& format,
                                       const std::string& output) {
    VelquistConvertRun run;
    // Standard error is thrown away and brief holds standard output only; the report is read even
    // after a failed run.
    run.status = RunCommand(ShellQuote(VELQUIST_BINARY_DIR "/velquist") + " convert " + ShellQuote(archive) +
                                " --format " + format + " --output " + ShellQuote(output) + " 2>/dev/null",
                            run.brief);
    run.report = ReadFile(output + "/Converted Data/Detailed Conversion Report.txt");
    return run;
}

long long ClosingCount(const std::string& text, const std::string& label) {
    std::smatch m;
    // The label is part of a regex, so its special characters keep their regex meaning; only the
    // first match counts, so "Total: " against "Total: 42" gives 42, and no match gives 0.
    if (!std::regex_search(text, m, std::regex(label + "(\\d+)"))) return 0;
    return std::stoll(m[1]);
}

std::vector<std::string> ReportErrorLines(const std::string& report) {
    std::vector<std::string> lines;
    // A leading newline is required, so an ERROR on the report's very first line is not found; the
    // text runs to the next CRLF, or to the end when there is none.
    const std::string mark = "\nERROR : ";
    for (std::size_t at = report.find(mark); at != std::string::npos; at = report.find(mark, at + 1)) {
        const std::size_t begin = at + mark.size();
        lines.push_back(report.substr(begin, report.find("\r\n", begin) - begin));
    }
    return lines;
}

std::vector<std::string> WarningAndErrorLines(const std::string& report) {
    std::vector<std::string> lines;
    // The "WARNING : " or "ERROR : " prefix is kept, only the newline is skipped, and all warnings
    // come before all errors rather than in report order.
    for (const char* mark : {"\nWARNING : ", "\nERROR : "}) {
        for (std::size_t at = report.find(mark); at != std::string::npos; at = report.find(mark, at + 1)) {
            const std::size_t begin = at + 1;
            lines.push_back(report.substr(begin, report.find("\r\n", begin) - begin));
        }
    }
    return lines;
}

std::vector<boost::shared_ptr<IAssetFolder>> FoldersBelow(const boost::shared_ptr<IAssetFolder>& root) {
    std::vector<boost::shared_ptr<IAssetFolder>> folders;
    std::vector<boost::shared_ptr<IAssetFolder>> pending{root};
    // A stack gives depth-first order, with later siblings first; the root itself is left out.
    while (!pending.empty()) {
        boost::shared_ptr<IAssetFolder> below = pending.back();
        pending.pop_back();
        if (below != root) folders.push_back(below);
        for (const boost::shared_ptr<IAssetFolder>& child : below->GetSubFolders()) pending.push_back(child);
    }
    return folders;
}

EngineRun ConvertWithTheEngine(const std::string& archive, const std::string& folder) {
    EngineRun run;
    velquist_test::ErrorLogCapture quiet;
    // The error log is silenced for the whole run.
    boost::shared_ptr<OLMArchiveStore> store = boost::make_shared<OLMArchiveStore>(archive, L"", std::string());
    if (store->Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                    boost::shared_ptr<void>(), StoreOpenExisting, StoreOpenReservedFlagClear, boost::shared_ptr<void>(),
                    boost::shared_ptr<void>()) != StoreOpenResultOpened) {
        run.status = ConversionStatusFailed;
        return run;
    }
    ExportJobSettings settings;
    settings.chosenFolder = folder;
    boost::filesystem::create_directories(folder);
    settings.selectedFolders = FoldersBelow(store->GetRootFolder());
    // A store with no folder still has its place in the run, as velquist
    // gives it: what it lost is counted there, or, when it holds nothing to
    // convert, the job makes nothing and says why instead of a report.
    if (settings.selectedFolders.empty()) settings.selectedFolders.push_back(store->GetRootFolder());
    const ExportJobResult job = RunExportJob(settings, {}, {});
    run.status = job.status;
    run.processed = job.totals.processedCount;
    run.failed = job.totals.failedCount;
    // A job that never started has no report file, so its error message stands in its place.
    run.report = job.started ? ReadFile(job.reportPath) : job.errorMessage;
    boost::system::error_code error;
    // The error_code form ends the walk quietly when the output folder is missing.
    for (boost::filesystem::recursive_directory_iterator it(job.outputFolder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string extension = it->path().extension().string();
        if (extension != ".eml" && extension != ".vcf" && extension != ".ics") continue;
        ++run.itemFiles;
        std::string text = ReadFile(it->path().string());
        // Each card gets a UID of its own in every run, each message part
        // boundary a number of its own.
        text = std::regex_replace(text, std::regex("\r\nUID:[^\r]*"), "");
        text = std::regex_replace(text, std::regex("(_NEXTPART_[A-Z]+_)[0-9a-f.]+"), "$1");
        // Below the store's own folder, named after the archive's file.
        const std::string folder = it->path().parent_path().string().substr(job.outputFolder.size() + 1);
        run.items.emplace_back(folder.substr(folder.find('/') + 1), text);
        if (extension != ".eml") continue;
        std::smatch subject;
        if (std::regex_search(text, subject, std::regex("(^|\r?\n)Subject: ([^\r\n]*)")))
            run.subjects.push_back(subject[2]);
    }
    // The output is removed here, so only the copies held in run survive.
    boost::filesystem::remove_all(folder, error);
    return run;
}

NamedItems FindItemFiles(const EngineRun& whole, const std::vector<std::vector<std::string>>& names) {
    NamedItems items;
    items.names = names;
    for (const std::vector<std::string>& item : names) {
        const auto written = std::find_if(whole.items.begin(), whole.items.end(), [&](const auto& file) {
            // The first file whose text contains the item's first name wins; an item with no file
            // is a non-fatal failure and is skipped, while names is kept whole.
            return file.second.find(item[0]) != std::string::npos;
        });
        EXPECT_NE(whole.items.end(), written) << item[0];
        if (written != whole.items.end()) items.files.push_back(*written);
    }
    return items;
}

int ExpectEachItemInPlaceOrNamed(const EngineRun& run, const NamedItems& items) {
    const std::vector<std::string> said = WarningAndErrorLines(run.report);
    int moved = 0;
    for (std::size_t item = 0; item < items.files.size(); ++item) {
        // An item counts as in place only when a file with the same folder and the same bytes was
        // written; otherwise it is counted as moved and some WARNING or ERROR line must contain
        // one of its names.
        if (std::find(run.items.begin(), run.items.end(), items.files[item]) != run.items.end()) continue;
        ++moved;
        const bool named = std::any_of(said.begin(), said.end(), [&](const std::string& line) {
            return std::any_of(items.names[item].begin(), items.names[item].end(),
                               [&](const std::string& name) { return line.find(name) != std::string::npos; });
        });
        EXPECT_TRUE(named) << items.names[item][0] << " is not in its place with its own bytes, and no WARNING or "
                           << "ERROR line names it:\n"
                           << run.report;
    }
    return moved;
}

}  // namespace velquist_test
