#include "output_test_support.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>

namespace velquist_test {

boost::shared_ptr<IAssetQueryResult> ScriptedIterator::GetCurrent() {
    const ScriptedItem& item = items_[pos_];
    boost::shared_ptr<IAsset> asset;
    if (item.hasAsset) asset = boost::make_shared<FakeAsset>(item.kind, item.id);
    events_->push_back("fetch " + std::to_string(item.id));
    return boost::make_shared<FilteringQueryResult>(asset, "name" + std::to_string(item.id), item.queryStatus,
                                                    item.filterStatus);
}

int FakeStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                    boost::shared_ptr<void> context, bool create, bool secondFlag, boost::shared_ptr<void> extraA,
                    boost::shared_ptr<void> extraB) {
    return RunOpeningProtocol(presenter, cancel, context, create, secondFlag, extraA, extraB, true, [this]() {
        SetRootFolder(boost::make_shared<FakeFolder>(GetDisplayName(), boost::weak_ptr<IAssetStore>(shared_from_this()),
                                                     boost::weak_ptr<IAssetFolderMutable>(), events));
        return openResult;
    });
}

boost::shared_ptr<IAssetFolderMutable> FakeStore::GetDefaultFolderMutable(int, bool create) {
    boost::shared_ptr<FakeFolder> root = boost::dynamic_pointer_cast<FakeFolder>(GetRootFolderMutable());
    if (!root) return boost::shared_ptr<IAssetFolderMutable>();
    boost::shared_ptr<IAssetFolderMutable> folder = root->GetSubFolderMutableByName(L"Default");
    if (!folder && create) folder = AddFakeFolder(root, L"Default");
    return folder;
}

boost::shared_ptr<IAssetIterator> FakeFolder::CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter>,
                                                                  boost::shared_ptr<ICancelable>,
                                                                  boost::shared_ptr<ILogger>) {
    if (options != 0 || noIterator) return boost::shared_ptr<IAssetIterator>();
    return boost::make_shared<ScriptedIterator>(items, events_, beginResult, countResult);
}

boost::shared_ptr<IAssetFolderMutable> FakeFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                     const std::string& folderId) {
    boost::shared_ptr<FakeFolder> child =
        AddFakeFolder(boost::static_pointer_cast<AssetFolderBase>(shared_from_this()), MakeUniqueSubFolderName(name));
    if (!child) return boost::shared_ptr<IAssetFolderMutable>();
    child->createdType = folderType;
    child->SetType(folderType);
    AssetFolderBase::CreateAssetFolder(name, folderType, folderId);
    return child;
}

namespace {
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
}  // namespace

bool FakeFolder::BeginAddAssets(boost::shared_ptr<IAssetFolder>, boost::shared_ptr<IProgressPresenter>,
                                boost::shared_ptr<ILogger>) {
    events_->push_back("begin " + Narrow(GetDisplayName(true)));
    return true;
}

void FakeFolder::EndAddAssets(boost::shared_ptr<IAssetFolder>, boost::shared_ptr<IProgressPresenter>,
                              boost::shared_ptr<ILogger>) {
    events_->push_back("end " + Narrow(GetDisplayName(true)));
    if (onEnd) onEnd();
}

AddAssetResult FakeFolder::AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter>,
                                    boost::shared_ptr<ILogger>, boost::shared_ptr<ICancelable>,
                                    const std::string& itemName) {
    boost::shared_ptr<FakeAsset> fake = boost::dynamic_pointer_cast<FakeAsset>(asset);
    const int id = fake ? fake->Id() : -1;
    events_->push_back("add " + std::to_string(id) + " " + itemName + " -> " + Narrow(GetDisplayName(true)));
    AddAssetResult result;
    result.status = answer ? answer(id) : 0;
    return result;
}

boost::shared_ptr<FakeStore> MakeFakeStore(const std::string& path, const std::wstring& name, EventLog events) {
    boost::shared_ptr<FakeStore> store = boost::make_shared<FakeStore>(path, name);
    store->events = events;
    store->Open({}, {}, {}, true, false, {}, {});
    return store;
}

boost::shared_ptr<FakeFolder> FakeRoot(const boost::shared_ptr<FakeStore>& store) {
    return boost::dynamic_pointer_cast<FakeFolder>(store->GetRootFolderMutable());
}

boost::shared_ptr<FakeFolder> AddFakeFolder(const boost::shared_ptr<AssetFolderBase>& parent, const std::wstring& name) {
    boost::shared_ptr<FakeStore> store = boost::dynamic_pointer_cast<FakeStore>(parent->GetStore());
    boost::shared_ptr<FakeFolder> child = boost::make_shared<FakeFolder>(
        name, parent->GetStoreWeakPtr(), boost::weak_ptr<IAssetFolderMutable>(parent), store->events);
    if (!parent->AddChildFolder(child)) return boost::shared_ptr<FakeFolder>();
    return child;
}

boost::shared_ptr<IAssetFolderMutable> FakeProvider::GetTargetFolder(boost::shared_ptr<IAssetFolder>,
                                                                     boost::shared_ptr<IAsset> asset,
                                                                     bool useDefaultFolder) {
    lastUseDefaultFolder = useDefaultFolder;
    boost::shared_ptr<FakeAsset> fake = boost::dynamic_pointer_cast<FakeAsset>(asset);
    return target ? target(fake ? fake->Id() : -1) : boost::shared_ptr<IAssetFolderMutable>();
}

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

TempDir::TempDir() {
    boost::filesystem::path p =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("velquist-output-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(p);
    path_ = p.string();
}

TempDir::~TempDir() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(path_, ec);
}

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
    for (boost::filesystem::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (boost::filesystem::is_regular_file(it->symlink_status()))
            files.push_back(it->path().lexically_relative(root).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace velquist_test
