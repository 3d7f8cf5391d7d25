#pragma once
// Scripted sources, recording targets and capturing logger and presenter for
// the conversion-driver and provider tests, plus helpers that run the real
// converter and Python's independent readers for the end-to-end tests.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>

#include "assets/AssetBases.h"
#include "assets/AssetFolderBase.h"
#include "assets/AssetStoreBase.h"
#include "assets/ICancelable.h"
#include "assets/IProgressPresenter.h"
#include "core/KorvaneLogger.h"
#include "output/IOutputStoreProvider.h"

namespace velquist_test {

using namespace KorvaneMIMEEngineCommon;

// Everything the fakes saw, in order ("begin Target", "add 3", ...).
typedef std::shared_ptr<std::vector<std::string>> EventLog;

class FakeAsset : public IAsset {
public:
    FakeAsset(int kind, int id) : m_kind(kind), m_id(id) {}
    std::wstring GetSummary() override { return L"Item " + std::to_wstring(m_id); }
    std::wstring GetName() override { return L"item" + std::to_wstring(m_id); }
    int GetAssetKind() override { return m_kind; }
    int64_t GetSize() override { return 0; }
    bool ConvertToXML(std::ostream&) override { return false; }
    int Id() const { return m_id; }

private:
    int m_kind;
    int m_id;
};

// A mail item the real output stores can write: a small RFC 822 message
// whose subject is "Message <id>".
class FakeEmailAsset : public EmailAssetBase {
public:
    explicit FakeEmailAsset(int id);
    bool ConvertToMBOX(std::ostream& out) override;
    bool ConvertToEML(boost::shared_ptr<KVDataStreamOut> stream) override;
    int64_t GetSize() override { return 0; }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }

private:
    std::string Text() const;
    int m_id;
};

// A calendar event the real iCalendar store can write.
class FakeEventAsset : public CalendarAssetBase {
public:
    explicit FakeEventAsset(int id);
    bool ConvertToICS(std::ostream& out, int, int) override;
    int64_t GetSize() override { return 0; }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }

private:
    int m_id;
};

// One item as the scripted iterator hands it out.
struct ScriptedItem {
    int id = 0;
    int kind = AssetKindEmail;
    int queryStatus = AssetQueryStatusOK;
    int filterStatus = 0;
    bool hasAsset = true;
    bool writable = false;      // a FakeEmailAsset / FakeEventAsset instead of a FakeAsset
    bool throwOnFetch = false;  // GetCurrent throws std::runtime_error
    int64_t failedItems = 0;    // how many items an unreadable one stands for
    std::wstring refusal;       // why it could not be read, when known
};

// One plain item per id, all of one kind.
std::vector<ScriptedItem> ScriptedItems(std::initializer_list<int> ids, int kind = AssetKindEmail,
                                        bool writable = false);

class FilteringQueryResult : public NewAssetQueryResult {
public:
    FilteringQueryResult(boost::shared_ptr<IAsset> asset, std::string name, int status, int filter,
                         int64_t failedItems = 0, std::wstring refusal = std::wstring())
        : NewAssetQueryResult(asset, 1, name, status),
          m_filter(filter),
          m_failedItems(failedItems),
          m_refusal(std::move(refusal)) {}
    int GetFilterStatus() override { return m_filter; }
    int64_t GetFailedItemCount() override { return m_failedItems; }
    std::wstring GetRefusal() override { return m_refusal; }

private:
    int m_filter;
    int64_t m_failedItems;
    std::wstring m_refusal;
};

class ScriptedIterator : public IAssetIterator {
public:
    ScriptedIterator(std::vector<ScriptedItem> items, EventLog events, int beginResult, int countResult)
        : m_items(std::move(items)), m_events(events), m_beginResult(beginResult), m_countResult(countResult) {}
    int Begin() override { return m_beginResult; }
    boost::shared_ptr<IAssetQueryResult> GetCurrent() override;
    void Increment() override { ++m_pos; }
    bool IsValid() override { return m_pos < m_items.size(); }
    int GetItemCount(int64_t& count) override {
        count = static_cast<int64_t>(m_items.size());
        return m_countResult;
    }

private:
    std::vector<ScriptedItem> m_items;
    EventLog m_events;
    int m_beginResult;
    int m_countResult;
    std::size_t m_pos = 0;
};

class FakeStore : public AssetStoreBase {
public:
    FakeStore(const std::string& path, const std::wstring& name) : AssetStoreBase(path, name, StoreTypeEML, "") {}
    int Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
             boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
             boost::shared_ptr<void> openArgB) override;
    bool IsFolderTypeSupported(int) override { return true; }
    boost::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int assetKind, bool create) override;

    std::vector<StoreOpeningNote> GetOpeningNotes() const override { return openingNotes; }
    std::vector<FolderPlacementNote> TakeFolderPlacementNotes() override {
        std::vector<FolderPlacementNote> taken;
        taken.swap(placementNotes);
        return taken;
    }

    EventLog events;     // given to every folder made in this store
    int openResult = 0;  // what Open answers after building the root
    std::vector<StoreOpeningNote> openingNotes;
    std::vector<FolderPlacementNote> placementNotes;  // handed out by the next TakeFolderPlacementNotes
};

// A folder that is both a scripted source and a recording target.
class FakeFolder : public AssetFolderBase {
public:
    FakeFolder(const std::wstring& name, const boost::weak_ptr<IAssetStore>& store,
               const boost::weak_ptr<IAssetFolderMutable>& parent, EventLog events)
        : AssetFolderBase(name, std::string(), store, parent, 0), m_events(events) {}

    boost::shared_ptr<IAssetIterator> CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter>,
                                                          boost::shared_ptr<ICancelable>,
                                                          boost::shared_ptr<ILogger>) override;
    boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                             const std::string& folderId) override;
    bool BeginAddAssets(boost::shared_ptr<IAssetFolder>, boost::shared_ptr<IProgressPresenter>,
                        boost::shared_ptr<ILogger>) override;
    void EndAddAssets(boost::shared_ptr<IAssetFolder>, boost::shared_ptr<IProgressPresenter>,
                      boost::shared_ptr<ILogger>) override;
    AddAssetResult AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter>,
                            boost::shared_ptr<ILogger>, boost::shared_ptr<ICancelable>,
                            const std::string& itemName) override;
    void SetType(int type) { SetFolderType(type); }

    std::vector<ScriptedItem> items;
    int beginResult = 0;
    int countResult = 0;
    bool noIterator = false;
    // The AddAsset answer for each call, by asset id; 0 when not given.
    std::function<int(int assetId)> answer;
    std::function<void()> onEnd;  // runs inside EndAddAssets
    int createdType = 0;          // the folder type CreateAssetFolder was given

private:
    EventLog m_events;
};

boost::shared_ptr<FakeStore> MakeFakeStore(const std::string& path, const std::wstring& name, EventLog events);
boost::shared_ptr<FakeFolder> AddFakeFolder(const boost::shared_ptr<AssetFolderBase>& parent, const std::wstring& name);
boost::shared_ptr<FakeFolder> FakeRoot(const boost::shared_ptr<FakeStore>& store);

// Answers the target folder by asset id through a function; records nothing.
class FakeProvider : public IOutputStoreProvider {
public:
    boost::shared_ptr<IAssetFolderMutable> GetTargetFolder(boost::shared_ptr<IAssetFolder> source,
                                                           boost::shared_ptr<IAsset> asset,
                                                           bool useDefaultFolder) override;
    std::vector<boost::shared_ptr<IAssetStore>> GetOutputStores() override { return {}; }
    int CloseOutputStores(boost::shared_ptr<IProgressPresenter>, boost::shared_ptr<ILogger>) override { return 0; }

    std::function<boost::shared_ptr<IAssetFolderMutable>(int assetId)> target;
    bool lastUseDefaultFolder = false;
};

struct LoggedLine {
    std::wstring text;
    bool brief;
    bool file;
};

class CapturingLogger : public ILogger {
public:
    void Log(const std::wstring& text, bool toMemory, bool toFile) override {
        lines.push_back({text, toMemory, toFile});
    }
    boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> GetCompressedLog() override { return {}; }
    std::string GetLogPath() override { return std::string(); }
    std::wstring GetLogTail(std::size_t) override { return std::wstring(); }

    std::vector<std::wstring> Brief() const;
    std::vector<std::wstring> File() const;
    std::vector<LoggedLine> lines;
};

class RecordingPresenter : public ICancelableProgressPresenter {
public:
    void SetCurrentTotal(int64_t total) override { currentTotals.push_back(total); }
    void SetOverallTotal(int64_t total) override { overallTotal = total; }
    void Step(int64_t units) override {
        steps += units;
        ++stepCalls;
    }
    void SetCurrentLabel(const std::wstring& label) override { currentLabels.push_back(label); }
    void SetOverallLabel(const std::wstring& label) override { overallLabels.push_back(label); }
    void SetMessage(const std::wstring& message) override { messages.push_back(message); }
    void SetFilePath(const std::wstring& path) override { filePaths.push_back(path); }
    bool IsCancelled() override {
        return (cancelAfterMessages >= 0 && int(messages.size()) > cancelAfterMessages) ||
               (cancelAfterFolders >= 0 && int(overallLabels.size()) >= cancelAfterFolders);
    }
    void Cancel() override { cancelAfterMessages = 0; }

    std::vector<int64_t> currentTotals;
    int64_t overallTotal = 0;
    int64_t steps = 0;
    int stepCalls = 0;
    std::vector<std::wstring> currentLabels, overallLabels, messages, filePaths;
    int cancelAfterMessages = -1;  // cancelled once more than this many items were shown
    int cancelAfterFolders = -1;   // cancelled once this many folders were begun (each sets the overall label)
};

// A fresh empty directory under the system's temporary folder, removed with
// the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Runs a shell command; its exit status, with stdout (and stderr when asked)
// in output.
int RunCommand(const std::string& command, std::string& output);
std::string ShellQuote(const std::string& text);
// Files below dir, relative and sorted.
std::vector<std::string> ListFiles(const std::string& dir);
std::string ReadFile(const std::string& path);
// The report's in-memory copy, handed over in pieces, as one text.
std::wstring WholeText(const KorvaneMIMEEngineCommon::MemoryLogPieces& pieces);

// Makes target with the project's archive generator (tools/make_test_olm.py),
// from one of its presets or from a JSON description (kept beside target as
// "<target>.json"); a generator that fails fails the calling test.
void GenerateArchiveFromPreset(const std::string& preset, const std::string& target);
void GenerateArchiveFromDescription(const std::string& json, const std::string& target);
// The same for many archives at once: (JSON description, target) pairs.
void GenerateArchivesFromDescriptions(const std::vector<std::pair<std::string, std::string>>& archives);

// What check_converted.py (Python's email/mailbox, vobject, icalendar) found
// in a "Converted Data" folder; see that script for the fields. Fails the
// current test when the script cannot run.
boost::property_tree::ptree CheckConverted(const std::string& convertedData);
// One store's summary in the checker's output (store names hold dots, which
// property-tree paths would split); empty when there is none.
boost::property_tree::ptree StoreSummary(const boost::property_tree::ptree& checked, const std::string& store);
// The values of an array field, and the entries of an object field (keys may
// hold "/", so they are not paths).
std::vector<std::string> ArrayOf(const boost::property_tree::ptree& tree, const std::string& key);
std::map<std::string, int> ObjectOf(const boost::property_tree::ptree& tree, const std::string& key);

// `velquist convert ARCHIVE --format FORMAT --output OUTPUT`, its standard
// error dropped: its exit status, what it printed, and its detailed report.
struct VelquistConvertRun {
    int status = -1;
    std::string brief;
    std::string report;
};
VelquistConvertRun ConvertWithVelquist(const std::string& archive, const std::string& format,
                                       const std::string& output);
// A closing count ("Total number of items processed:"); 0 when not said.
long long ClosingCount(const std::string& text, const std::string& label);
// The report's ERROR lines, without "ERROR : " and their line ends.
std::vector<std::string> ReportErrorLines(const std::string& report);
// The report's WARNING and ERROR lines, each with its mark.
std::vector<std::string> WarningAndErrorLines(const std::string& report);

// What one conversion by the engine gave, run in this process as velquist
// runs it (every folder of the archive to EML): many archives cost one
// process, not one each.
struct EngineRun {
    int status = -1;  // the conversion status, velquist's exit status
    long long processed = 0, failed = 0;
    std::string report;                 // or, when the run made nothing, what it said instead
    int itemFiles = 0;                  // .eml, .vcf and .ics files written
    std::vector<std::string> subjects;  // of the .eml files written
    // Each item file written: its folder below the output's, and its bytes.
    std::vector<std::pair<std::string, std::string>> items;
};
// The output goes below folder, which is removed afterwards.
EngineRun ConvertWithTheEngine(const std::string& archive, const std::string& folder);

// Every folder below root, as velquist ticks them all.
std::vector<boost::shared_ptr<IAssetFolder>> FoldersBelow(const boost::shared_ptr<IAssetFolder>& root);

// The items of an archive, each by every name that names it (its subject or
// display name first, then its document and attachment files), and the file
// the conversion of the whole archive wrote of each, found by its first name
// (a test failure where there is none).
struct NamedItems {
    std::vector<std::vector<std::string>> names;
    std::vector<std::pair<std::string, std::string>> files;  // as EngineRun::items holds them
};
NamedItems FindItemFiles(const EngineRun& whole, const std::vector<std::vector<std::string>>& names);
// Each item of a damaged copy's run is in its place with its own bytes, or
// a WARNING or ERROR line of the report names it (a test failure
// otherwise); the count of those not in their place.
int ExpectEachItemInPlaceOrNamed(const EngineRun& run, const NamedItems& items);

}  // namespace velquist_test
