/*
 * Builds OLM archive fixtures for tests. A ScratchFolder gives each test its own directory under
 * the build tree and removes it on destruction. MakeArchive and MakePresetArchive run a Python
 * generator script to write an .olm file there, from a JSON description or a named preset, and
 * throw if the script fails. OpenStore opens such a file as an OLMArchiveStore. FolderAt,
 * DumpTree, Walk and OnlyEmailAsset then find folders by display-name path, print the folder tree,
 * list a folder's items and pull out its single message asset.
 */
#include "olm_test_support.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "core/ErrorLogFile.h"
#include "core/StringUtilities.h"

namespace velquist_test {

ScratchFolder::ScratchFolder() {
    boost::filesystem::path base = boost::filesystem::path(VELQUIST_BINARY_DIR) / "olm-test-scratch";
    boost::filesystem::create_directories(base);
    // Each scratch folder gets a random name under the shared base, so separate folders do not
    // collide.
    m_path = (base / boost::filesystem::unique_path("%%%%-%%%%-%%%%")).string();
    boost::filesystem::create_directories(m_path);
}

ScratchFolder::~ScratchFolder() {
    // Removal errors are ignored, so the destructor never throws.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_path, ignored);
}

static std::string RunGenerator(const std::string& arguments) {
    std::string command =
        std::string("/usr/bin/python3 ") + VELQUIST_SOURCE_DIR + "/tools/make_test_olm.py " + arguments;
    // The command runs through the shell. Any nonzero exit status throws, so callers never get
    // back a path that the generator did not report as written.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("generator failed: " + command);
    return command;
}

std::string MakeArchive(const ScratchFolder& scratch, const std::string& name, const std::string& jsonDescription) {
    std::string description = WriteFile(scratch, name + ".json", jsonDescription);
    std::string archive = scratch.Path(name + ".olm");
    // Both paths are single-quoted so that spaces in the scratch path survive the shell.
    RunGenerator("'" + description + "' '" + archive + "'");
    return archive;
}

std::string MakePresetArchive(const ScratchFolder& scratch, const std::string& preset) {
    std::string archive = scratch.Path(preset + ".olm");
    RunGenerator("--preset " + preset + " '" + archive + "'");
    return archive;
}

std::string WriteFile(const ScratchFolder& scratch, const std::string& name, const std::string& bytes) {
    std::string path = scratch.Path(name);
    // Binary mode writes the bytes unchanged, with no line-end conversion.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

boost::shared_ptr<KorvaneMIMEEngineCommon::OLMArchiveStore> OpenStore(const std::string& path, int& result) {
    boost::shared_ptr<KorvaneMIMEEngineCommon::OLMArchiveStore> store(
        new KorvaneMIMEEngineCommon::OLMArchiveStore(path, L"", ""));
    // The store is opened with no progress presenter, no cancel handle and empty option pointers.
    // The status goes to result, and the store is returned even when opening fails.
    result =
        store->Open(boost::shared_ptr<KorvaneMIMEEngineCommon::IProgressPresenter>(),
                    boost::shared_ptr<KorvaneMIMEEngineCommon::ICancelable>(), boost::shared_ptr<void>(),
                    KorvaneMIMEEngineCommon::StoreOpenExisting, KorvaneMIMEEngineCommon::StoreOpenReservedFlagClear,
                    boost::shared_ptr<void>(), boost::shared_ptr<void>());
    return store;
}

std::string DumpTree(const boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>& folder, int depth) {
    if (!folder) return "(none)\n";
    // Each depth level indents two spaces. A line reads as the display name, the folder type in
    // brackets, then the asset count.
    std::string text = std::string(static_cast<size_t>(depth) * 2, ' ') + WideToUTF8(folder->GetDisplayName(true)) +
                       " [" + std::to_string(folder->GetFolderType()) + "] " + std::to_string(folder->GetAssetCount()) +
                       "\n";
    for (const auto& child : folder->GetSubFolders()) text += DumpTree(child, depth + 1);
    return text;
}

boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder> FolderAt(
    const boost::shared_ptr<KorvaneMIMEEngineCommon::OLMArchiveStore>& store, const std::wstring& path) {
    boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder> folder = store->GetRootFolder();
    size_t start = 0;
    // A path such as "Inbox/Sub" looks up Inbox under the root, then Sub under it. Any name with
    // no match makes the folder null and ends the walk. When several children share a name, the
    // last one wins.
    while (folder && start <= path.size()) {
        size_t slash = path.find(L'/', start);
        std::wstring name = path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
        boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder> next;
        for (const auto& child : folder->GetSubFolders())
            if (child->GetDisplayName(true) == name) next = child;
        folder = next;
        if (slash == std::wstring::npos) break;
        start = slash + 1;
    }
    return folder;
}

std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetQueryResult>> Walk(
    const boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>& folder) {
    std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetQueryResult>> results;
    if (!folder) return results;
    auto iterator = folder->CreateAssetIterator(0, boost::shared_ptr<KorvaneMIMEEngineCommon::IProgressPresenter>(),
                                                boost::shared_ptr<KorvaneMIMEEngineCommon::ICancelable>(),
                                                boost::shared_ptr<KorvaneMIMEEngineCommon::ILogger>());
    // A failing Begin gives an empty list, the same as a null folder.
    if (!iterator || iterator->Begin() != 0) return results;
    for (; iterator->HasNext(); iterator->Increment()) results.push_back(iterator->GetCurrent());
    return results;
}

boost::shared_ptr<KorvaneMIMEEngineCommon::OLMEmailAsset> OnlyEmailAsset(
    const boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>& folder) {
    const auto items = Walk(folder);
    // EXPECT records a failure but lets the test go on. Any count other than one, or an item that
    // is not an OLMEmailAsset, yields null.
    EXPECT_EQ(1u, items.size());
    if (items.size() != 1 || !items[0]) return boost::shared_ptr<KorvaneMIMEEngineCommon::OLMEmailAsset>();
    auto asset = boost::dynamic_pointer_cast<KorvaneMIMEEngineCommon::OLMEmailAsset>(items[0]->GetAsset());
    EXPECT_TRUE(asset) << "the item is no archive message";
    return asset;
}

}  // namespace velquist_test
