// velquist-pst-dump ARCHIVE.olm OUTDIR
//
// A developer's tool: converts every mail, contact and appointment of an
// archive into PST messages in the in-memory back end (one folder per kind),
// saves them, and writes every node of the back end to OUTDIR so that the
// layouts can be checked with any reader of the published format:
//
//   nodes.tsv          one line per node: node id (hex), node-id type,
//                      parent node id (hex), data size, subnode count
//   <id>.bin           the node's data, its data blocks in order
//   <id>.blocks        the size of each of those data blocks, one a line
//   <id>/<sub>.bin     the same for each subnode (and .blocks), nested
//                      subnodes in nested folders
//
// Every item that cannot be read or converted whole gets its error line and
// counts as failed, and so do the items opening the archive found lost (a
// cut archive, entries that cannot be read), at least one for each such
// loss; the exit status is then 1 (2 when the archive cannot be opened or
// the nodes cannot be written). Each value an item's message leaves out, and
// why (a recurrence that cannot be read, a zone not known), gets a warning
// line naming the item and the field, as the conversion report does; it
// fails nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "assets/AssetBases.h"
#include "assets/AssetKinds.h"
#include "assets/IAsset.h"
#include "assets/IAssetFolder.h"
#include "assets/IAssetIterator.h"
#include "core/ErrorLogFile.h"
#include "core/KVUtilities.h"
#include "core/StringUtilities.h"
#include "mail/GMimeStreamKVData.h"
#include "olm/OLMArchiveStore.h"
#include "pst/PSTMessage.h"
#include "pst/PSTSeededDatabase.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

struct Targets {
    boost::shared_ptr<pstcore::pst_memory_database> db;
    boost::shared_ptr<pstcore::pst_folder> mail;
    boost::shared_ptr<pstcore::pst_folder> contacts;
    boost::shared_ptr<pstcore::pst_folder> calendar;
    int64_t converted = 0;
    int64_t failed = 0;
};

// Counts failed items: at least one, as a failure that stands for none
// would let a run that lost items end as a success; never past the largest
// count, whatever a damaged archive claims.
void AddFailed(Targets& targets, int64_t count) {
    targets.failed = AddItemCounts(targets.failed, std::max<int64_t>(1, count));
}

std::string Hex(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", id);
    return text;
}

// Makes the item's message in its kind's folder and fills it; false when
// its conversion failed. A message that did not convert (or whose
// conversion threw) is taken out of its folder again: a failed item leaves
// no message behind.
bool ConvertItem(const boost::shared_ptr<IAsset>& asset, pstcore::pst_write_context& context, Targets& targets) {
    pstcore::message_ptr target;
    bool done = false;
    try {
        if (auto mail = boost::dynamic_pointer_cast<IEmailAsset>(asset)) {
            target = pstcore::create_folder_message(targets.mail);
            done = mail->ConvertToPST(&context, target);
        } else if (auto contact = boost::dynamic_pointer_cast<IContactAsset>(asset)) {
            target = pstcore::create_folder_message(targets.contacts, L"IPM.Contact");
            done = contact->ConvertToPST(&context, target);
        } else if (auto event = boost::dynamic_pointer_cast<ICalendarEventAsset>(asset)) {
            target = pstcore::create_folder_message(targets.calendar, L"IPM.Appointment");
            done = event->ConvertToPST(&context, target);
        } else {
            return true;  // tasks and notes have no PST form here
        }
        // Converters that leave saving to their caller are saved here; saving
        // again changes nothing for those that saved.
        if (done) target->save();
    } catch (...) {
        if (target) pstcore::delete_folder_message(target);
        throw;
    }
    if (!done) pstcore::delete_folder_message(target);
    return done;
}

// One item of a folder: unreadable, not converted, or converted with parts
// left out, it counts as failed with its error lines.
void ConvertQueryResult(const boost::shared_ptr<IAssetQueryResult>& item, const std::string& folderName,
                        pstcore::pst_write_context& context, Targets& targets) {
    boost::shared_ptr<IAsset> asset = item ? item->GetAsset() : boost::shared_ptr<IAsset>();
    if (!asset || item->GetStatus() != AssetQueryStatusOK) {
        // The reader has named the item in its own error line; a document
        // that could not be read stands for all the items it holds.
        const std::wstring refusal = item ? item->GetRefusal() : std::wstring();
        ReportErrorLine("velquist-pst-dump", "an item of folder %s cannot be read%s%s", folderName.c_str(),
                        refusal.empty() ? "" : ": ", WideToUTF8(refusal).c_str());
        AddFailed(targets, item ? item->GetFailedItemCount() : 1);
        return;
    }
    if (item->GetFilterStatus() == AssetFilterStatusSkip) return;
    // Items of a folder's document (contacts, events) have no entry of their
    // own: their summary names them, as in the conversion report.
    std::string name = item->GetItemName();
    if (name.empty()) name = WideToUTF8(EscapeControlCharacters(ItemOnOneLine(asset->GetSummary()), false));
    bool done = false;
    try {
        done = ConvertItem(asset, context, targets);
    } catch (const std::exception& error) {
        ReportErrorLine("velquist-pst-dump", "%s: %s", name.c_str(), error.what());
    }
    for (const std::wstring& note : asset->GetReportNotes())
        std::fprintf(stderr, "velquist-pst-dump: warning: %s: %s\n", name.c_str(),
                     WideToUTF8(EscapeControlCharacters(note, false)).c_str());
    if (done) {
        for (const std::wstring& part : asset->GetLostParts()) {
            ReportErrorLine("velquist-pst-dump", "%s: %s", name.c_str(), WideToUTF8(part).c_str());
            done = false;
        }
    } else {
        ReportErrorLine("velquist-pst-dump", "%s: the item was not converted", name.c_str());
    }
    if (done)
        ++targets.converted;
    else
        ++targets.failed;
}

// What opening found lost before any folder was walked, and what only
// walking them all tells (a message document stored as an attachment file no
// message names): each loss its error line and its items, at least one, as
// the report of a conversion counts them. A count that does not add up (a
// document declaring more items than it holds) is said as a warning, and
// fails nothing.
void CountLosses(const std::vector<StoreOpeningNote>& notes, Targets& targets) {
    for (const StoreOpeningNote& note : notes) {
        if (note.warning)
            std::fprintf(stderr, "velquist-pst-dump: warning: %s\n",
                         EscapeControlCharacters(WideToUTF8(note.text), false).c_str());
        if (!note.itemsLost) continue;
        ReportErrorLine("velquist-pst-dump", "%s", WideToUTF8(note.text).c_str());
        AddFailed(targets, LostItemsCounted(note));
    }
}

void ConvertFolder(const boost::shared_ptr<IAssetFolder>& folder, pstcore::pst_write_context& context, Targets& targets,
                   int depth) {
    if (!folder || depth > 256) return;
    boost::shared_ptr<IAssetIterator> items = folder->CreateAssetIterator(
        0, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(), boost::shared_ptr<ILogger>());
    const std::string name = WideToUTF8(folder->GetDisplayName(true));
    if (items && items->Begin() != 0) {
        // Its items, however many, count as one failure.
        ReportErrorLine("velquist-pst-dump", "the items of folder %s cannot be listed", name.c_str());
        ++targets.failed;
    } else if (items) {
        for (; items->HasNext(); items->Increment()) ConvertQueryResult(items->GetCurrent(), name, context, targets);
    }
    for (const boost::shared_ptr<IAssetFolder>& child : folder->GetSubFolders())
        ConvertFolder(child, context, targets, depth + 1);
}

// Writes each node as the back end walks it, block by block, so that a
// node of any size (an attachment of hundreds of megabytes) is never held
// whole a second time: its data in `<id>.bin`, the size of each block in
// `<id>.blocks`, its subnodes in a folder named after it.
class NodeFileWriter : public pstcore::node_walker {
public:
    explicit NodeFileWriter(const boost::filesystem::path& outdir) : m_outdir(outdir) {}

    void begin_node(std::uint32_t id, std::size_t dataSize) override {
        boost::filesystem::path folder = m_outdir;
        if (!m_open.empty()) {
            OpenNode& container = m_open.back();
            folder = container.folder / Hex(container.id);
            if (container.subnodes++ == 0) {
                boost::system::error_code error;
                boost::filesystem::create_directories(folder, error);
                if (error) m_failed = true;
            }
        }
        m_open.emplace_back();
        OpenNode& node = m_open.back();
        node.id = id;
        node.dataSize = dataSize;
        node.folder = folder;
        node.data.open((folder / (Hex(id) + ".bin")).string().c_str(), std::ios::binary);
        node.blocks.open((folder / (Hex(id) + ".blocks")).string().c_str(), std::ios::binary);
    }

    void data_block(const std::vector<std::uint8_t>& bytes) override {
        OpenNode& node = m_open.back();
        node.data.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        node.blocks << bytes.size() << "\n";
    }

    void end_node() override {
        OpenNode& node = m_open.back();
        node.data.close();
        node.blocks.close();
        if (!node.data || !node.blocks) m_failed = true;
        m_lastSize = node.dataSize;
        m_lastSubnodes = node.subnodes;
        m_open.pop_back();
    }

    bool Failed() const { return m_failed; }
    // The data size and subnode count of the node ended last.
    std::size_t LastSize() const { return m_lastSize; }
    std::size_t LastSubnodes() const { return m_lastSubnodes; }

private:
    struct OpenNode {
        std::uint32_t id = 0;
        std::size_t dataSize = 0;
        std::size_t subnodes = 0;
        boost::filesystem::path folder;
        std::ofstream data;
        std::ofstream blocks;
    };

    boost::filesystem::path m_outdir;
    std::vector<OpenNode> m_open;
    bool m_failed = false;
    std::size_t m_lastSize = 0;
    std::size_t m_lastSubnodes = 0;
};

bool WriteNodes(const pstcore::pst_memory_database& db, const boost::filesystem::path& outdir, std::size_t& count) {
    std::ofstream table((outdir / "nodes.tsv").string().c_str(), std::ios::binary);
    NodeFileWriter writer(outdir);
    for (std::uint32_t id : db.node_ids()) {
        db.walk_node(id, writer);
        table << Hex(id) << "\t" << pstcore::nid_type(id) << "\t" << Hex(db.node_index_info(id).parent_id) << "\t"
              << writer.LastSize() << "\t" << writer.LastSubnodes() << "\n";
        ++count;
    }
    return !writer.Failed() && static_cast<bool>(table);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velquist-pst-dump ARCHIVE.olm OUTDIR\n");
        return 2;
    }
    InitializeGMimeForEngine();
    boost::shared_ptr<OLMArchiveStore> archive = boost::make_shared<OLMArchiveStore>(argv[1], L"", std::string());
    if (archive->Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                      boost::shared_ptr<void>(), StoreOpenExisting, StoreOpenReservedFlagClear,
                      boost::shared_ptr<void>(), boost::shared_ptr<void>()) != 0) {
        ReportErrorLine("velquist-pst-dump", "cannot open %s", argv[1]);
        return 2;
    }

    Targets targets;
    targets.db = pstcore::create_seeded_database();
    auto root = boost::make_shared<pstcore::pst_folder>(targets.db, pstcore::kSeededRootFolder,
                                                        boost::shared_ptr<pstcore::pst_folder>());
    targets.mail = boost::make_shared<pstcore::pst_folder>(targets.db, pstcore::kSeededMailFolder, root);
    targets.contacts = boost::make_shared<pstcore::pst_folder>(
        targets.db, pstcore::add_seeded_folder(targets.db, pstcore::kSeededRootFolder, L"Contacts", L"IPF.Contact"),
        root);
    targets.calendar = boost::make_shared<pstcore::pst_folder>(
        targets.db, pstcore::add_seeded_folder(targets.db, pstcore::kSeededRootFolder, L"Calendar", L"IPF.Appointment"),
        root);
    pstcore::pst_write_context context(targets.db);
    CountLosses(archive->GetOpeningNotes(), targets);
    ConvertFolder(archive->GetRootFolder(), context, targets, 0);
    CountLosses(archive->GetClosingNotes(), targets);

    boost::system::error_code error;
    const boost::filesystem::path outdir(argv[2]);
    boost::filesystem::create_directories(outdir, error);
    std::size_t nodes = 0;
    if (error || !WriteNodes(*targets.db, outdir, nodes)) {
        ReportErrorLine("velquist-pst-dump", "cannot write the nodes to %s", argv[2]);
        return 2;
    }
    std::printf("%lld items converted, %lld failed; %zu nodes written to %s\n",
                static_cast<long long>(targets.converted), static_cast<long long>(targets.failed), nodes, argv[2]);
    return targets.failed == 0 ? 0 : 1;
}
