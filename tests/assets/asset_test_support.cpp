/*
 * Implements the asset test doubles. TestStore::Open runs the base opening protocol with a build
 * step that makes a root TestFolder named after the store, lets populate add folders, records
 * whether cancellation was seen and returns buildResult. Folders are added through AddChild, which
 * ties each child to its parent's store and to the parent, and returns empty when AddChildFolder
 * refuses it; TestFolder::CreateAssetFolder and the store's "Default" folder both use it.
 * ErrorCapture swaps the global ErrorLogFile for a temporary file for its lifetime and restores
 * the previous stream on destruction.
 */
#include "asset_test_support.h"

#include "core/ErrorLogFile.h"

namespace velquist_test {

boost::shared_ptr<IAssetFolderMutable> TestFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                     const std::string& folderId) {
    // refuseCreate lets a test make creation fail before any child is added.
    if (refuseCreate) return boost::shared_ptr<IAssetFolderMutable>();
    boost::shared_ptr<TestFolder> child = AddChild(shared_from_this(), MakeUniqueSubFolderName(name));
    if (!child) return boost::shared_ptr<IAssetFolderMutable>();
    child->SetType(folderType);
    // The base part runs only after the child exists, so its lookup and notification see the new
    // folder.
    AssetFolderBase::CreateAssetFolder(name, folderType, folderId);
    return child;
}

boost::shared_ptr<TestFolder> AddChild(const boost::shared_ptr<AssetFolderBase>& parent, const std::wstring& name) {
    boost::shared_ptr<TestFolder> child =
        boost::make_shared<TestFolder>(name, parent->GetStoreWeakPtr(), boost::weak_ptr<IAssetFolderMutable>(parent));
    if (!parent->AddChildFolder(child)) return boost::shared_ptr<TestFolder>();
    return child;
}

int TestStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                    boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
                    boost::shared_ptr<void> openArgB) {
    return RunOpeningProtocol(
        presenter, cancel, context, create, reservedFlag, openArgA, openArgB, RunBaseOpen, [this]() {
            boost::shared_ptr<TestFolder> root =
                boost::make_shared<TestFolder>(GetDisplayName(), boost::weak_ptr<IAssetStore>(shared_from_this()),
                                               boost::weak_ptr<IAssetFolderMutable>());
            SetRootFolder(root);
            if (populate) populate(*this);
            // Read inside the build step, so a cancel issued before or during populate shows here.
            cancelledDuringOpen = IsCancelled();
            return buildResult();
        });
}

boost::shared_ptr<IAssetFolderMutable> TestStore::GetDefaultFolderMutable(int, bool create) {
    boost::shared_ptr<TestFolder> root = Root();
    if (!hasDefaultFolder || !root) return boost::shared_ptr<IAssetFolderMutable>();
    boost::shared_ptr<IAssetFolderMutable> folder = root->GetSubFolderMutableByName(L"Default");
    // The "Default" folder is made only when asked to create and absent; a second call finds the
    // existing one.
    if (!folder && create) folder = AddChild(root, L"Default");
    return folder;
}

boost::shared_ptr<TestStore> MakeOpenStore(const std::wstring& name) {
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(name);
    store->OpenSimply();
    return store;
}

// The previous stream is saved before the swap so the destructor can put it back.
ErrorCapture::ErrorCapture() : m_previous(ErrorLogFile), m_file(std::tmpfile()) { ErrorLogFile = m_file; }

ErrorCapture::~ErrorCapture() {
    ErrorLogFile = m_previous;
    std::fclose(m_file);
}

std::string ErrorCapture::Text() {
    // Flushing and rewinding make Text return everything written since construction, read in
    // 512-byte blocks until fread returns 0.
    std::fflush(m_file);
    std::rewind(m_file);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) text.append(buffer, n);
    return text;
}

}  // namespace velquist_test
