#pragma once
// Small concrete store and folder over the asset-model bases, and a capture
// of the diagnostic stream, shared by the asset-model tests.
#include <cstdio>
#include <functional>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "assets/AssetFolderBase.h"
#include "assets/AssetStoreBase.h"
#include "assets/ICancelable.h"

namespace velquist_test {

using namespace KorvaneMIMEEngineCommon;

class TestFolder : public AssetFolderBase {
public:
    TestFolder(const std::wstring& name, const boost::weak_ptr<IAssetStore>& store,
               const boost::weak_ptr<IAssetFolderMutable>& parent, const std::string& storagePath = std::string())
        : AssetFolderBase(name, storagePath, store, parent, 0) {}

    // Creates the child in memory, as a concrete folder would after making
    // its directory, then runs the base part (lookup and notification).
    boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                             const std::string& folderId) override;

    void SetCount(int64_t count) { SetAssetCount(count); }
    void SetType(int folderType) { SetFolderType(folderType); }

    bool refuseCreate = false;
};

// Adds a new TestFolder named `name` below parent; the child, or empty when
// AddChildFolder refused it.
boost::shared_ptr<TestFolder> AddChild(const boost::shared_ptr<AssetFolderBase>& parent, const std::wstring& name);

class TestStore : public AssetStoreBase {
public:
    explicit TestStore(const std::wstring& displayName, const std::string& databasePath = std::string())
        : AssetStoreBase("/tmp/test-store", displayName, StoreTypeEML, databasePath) {}

    // Opens with a root named after the store; populate adds the rest.
    int Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
             boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
             boost::shared_ptr<void> openArgB) override;
    int OpenSimply(boost::shared_ptr<ICancelable> cancel = boost::shared_ptr<ICancelable>()) {
        return Open(boost::shared_ptr<IProgressPresenter>(), cancel, boost::shared_ptr<void>(), true, false,
                    boost::shared_ptr<void>(), boost::shared_ptr<void>());
    }
    bool IsFolderTypeSupported(int) override { return true; }
    // A "Default" folder below the root when hasDefaultFolder is set.
    boost::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int assetKind, bool create) override;

    boost::shared_ptr<TestFolder> Root() { return boost::dynamic_pointer_cast<TestFolder>(GetRootFolderMutable()); }

    std::function<void(TestStore&)> populate;
    std::function<int()> buildResult = [] { return 0; };
    bool hasDefaultFolder = false;
    bool cancelledDuringOpen = false;  // what IsCancelled answered inside the build
};

boost::shared_ptr<TestStore> MakeOpenStore(const std::wstring& name);

class TestCancel : public ICancelable {
public:
    bool IsCancelled() override { return cancelled; }
    void Cancel() override { cancelled = true; }
    bool cancelled = false;
};

// Redirects ErrorLogFile into a temporary file for the scope.
class ErrorCapture {
public:
    ErrorCapture();
    ~ErrorCapture();
    std::string Text();

private:
    FILE* m_previous;
    FILE* m_file;
};

}  // namespace velquist_test
