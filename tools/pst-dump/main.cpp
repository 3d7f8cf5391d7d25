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
// counts as failed; the exit status is then 1 (2 when the archive cannot be
// opened or the nodes cannot be written).
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "assets/AssetKinds.h"
#include "assets/IAsset.h"
#include "assets/IAssetFolder.h"
#include "assets/IAssetIterator.h"
#include "core/ErrorLogFile.h"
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
    int converted = 0;
    int failed = 0;
};

std::string Hex(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", id);
    return text;
}

// Makes the item's message in its kind's folder and fills it; false when
// the item has no PST form or its conversion failed.
bool ConvertItem(const boost::shared_ptr<IAsset>& asset, pstcore::pst_write_context& context, Targets& targets) {
    pstcore::message_ptr target;
    bool done = false;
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
    return done;
}

// One item of a folder: unreadable, not converted, or converted with parts
// left out, it counts as failed with its error lines.
void ConvertQueryResult(const boost::shared_ptr<IAssetQueryResult>& item, const std::string& folderName,
                        pstcore::pst_write_context& context, Targets& targets) {
    boost::shared_ptr<IAsset> asset = item ? item->GetAsset() : boost::shared_ptr<IAsset>();
    if (!asset || item->GetStatus() != AssetQueryStatusOK) {
        // The reader has named the item in its own error line.
        ReportErrorLine("velquist-pst-dump", "an item of folder %s cannot be read", folderName.c_str());
        ++targets.failed;
        return;
    }
    if (item->GetFilterStatus() == AssetFilterStatusSkip) return;
    const std::string name = item->GetItemName();
    bool done = false;
    try {
        done = ConvertItem(asset, context, targets);
    } catch (const std::exception& error) {
        ReportErrorLine("velquist-pst-dump", "%s: %s", name.c_str(), error.what());
    }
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

bool WriteBytes(const boost::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path.string().c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool WriteBlockSizes(const boost::filesystem::path& path, const std::vector<std::size_t>& sizes) {
    std::ofstream out(path.string().c_str(), std::ios::binary);
    for (std::size_t size : sizes) out << size << "\n";
    return static_cast<bool>(out);
}

// The node's data and block sizes in `folder`, its subnodes in a folder
// named after it.
bool WriteNode(const boost::filesystem::path& folder, const pstcore::node_dump& node) {
    const std::string name = Hex(node.id);
    bool written = WriteBytes(folder / (name + ".bin"), node.data) &&
                   WriteBlockSizes(folder / (name + ".blocks"), node.block_sizes);
    if (node.subnodes.empty()) return written;
    const boost::filesystem::path inner = folder / name;
    boost::filesystem::create_directories(inner);
    for (const pstcore::node_dump& sub : node.subnodes) written = WriteNode(inner, sub) && written;
    return written;
}

bool WriteNodes(const pstcore::pst_memory_database& db, const boost::filesystem::path& outdir, std::size_t& count) {
    std::ofstream table((outdir / "nodes.tsv").string().c_str(), std::ios::binary);
    bool written = static_cast<bool>(table);
    for (std::uint32_t id : db.node_ids()) {
        const pstcore::node_dump node = db.dump_node(id);
        table << Hex(id) << "\t" << pstcore::nid_type(id) << "\t" << Hex(db.node_index_info(id).parent_id) << "\t"
              << node.data.size() << "\t" << node.subnodes.size() << "\n";
        written = WriteNode(outdir, node) && written;
        ++count;
    }
    return written && static_cast<bool>(table);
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
    ConvertFolder(archive->GetRootFolder(), context, targets, 0);

    boost::system::error_code error;
    const boost::filesystem::path outdir(argv[2]);
    boost::filesystem::create_directories(outdir, error);
    std::size_t nodes = 0;
    if (error || !WriteNodes(*targets.db, outdir, nodes)) {
        ReportErrorLine("velquist-pst-dump", "cannot write the nodes to %s", argv[2]);
        return 2;
    }
    std::printf("%d items converted, %d failed; %zu nodes written to %s\n", targets.converted, targets.failed, nodes,
                argv[2]);
    return targets.failed == 0 ? 0 : 1;
}
