#pragma once
// Helpers for the mail store tests: GMime set-up, a scratch folder, files,
// hostile input streams, stand-in assets, and a copy of every message of one
// store into another (what the conversion run does, without its report).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <unicode/timezone.h>

#include "assets/AssetBases.h"
#include "assets/IAssetStore.h"
#include "assets/ICancelable.h"
#include "core/KVDataStream.h"
#include "core/StringUtilities.h"
#include "mail/GMimeStreamKVData.h"

namespace velquist_test {

namespace fs = boost::filesystem;
using namespace KorvaneMIMEEngineCommon;

inline void InitGMime() { InitializeGMimeForEngine(); }

// Dates in summaries and "From " lines follow the default zone: the tests
// that read them run in UTC whatever the machine's zone.
inline void UseUTC() {
    setenv("TZ", "UTC", 1);
    tzset();
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        m_path = fs::temp_directory_path() / fs::unique_path("velquist-mailstores-%%%%-%%%%-%%%%");
        fs::create_directories(m_path);
    }
    ~ScratchFolder() {
        boost::system::error_code error;
        fs::permissions(m_path, fs::owner_all | fs::add_perms, error);
        fs::remove_all(m_path, error);
    }
    std::string Path() const { return m_path.string(); }
    std::string Sub(const std::string& relative) const { return (m_path / relative).string(); }

private:
    fs::path m_path;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path.c_str(), std::ios::binary);
    out << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every regular file below root, as paths relative to it.
inline std::vector<std::string> ListFiles(const std::string& root) {
    std::vector<std::string> files;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (fs::is_regular_file(it->symlink_status())) files.push_back(fs::relative(it->path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A readable memory stream that hands over at most `chunk` bytes per Read.
class ChunkedStream : public KVDataReadable {
public:
    ChunkedStream(const std::string& bytes, std::size_t chunk) : m_bytes(bytes), m_chunk(chunk) {}
    void Lock() override {}
    void Unlock() override {}
    std::uint64_t GetSize() override { return m_bytes.size(); }
    std::size_t Read(void* buffer, std::size_t length) override {
        std::size_t n = std::min(std::min(length, m_chunk), m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        return n;
    }
    std::int64_t Seek(std::int64_t offset, int whence) override {
        std::int64_t base = whence == kSeekSet ? 0 : whence == kSeekCurrent ? m_position : m_bytes.size();
        std::int64_t target = base + offset;
        m_position = static_cast<std::size_t>(target < 0 ? 0 : target);
        return m_position;
    }

private:
    std::string m_bytes;
    std::size_t m_chunk;
    std::size_t m_position = 0;
};

// An input-only stream (no seeking) that hands over one byte per Read.
class OneByteInput : public KVDataStreamIn {
public:
    explicit OneByteInput(const std::string& bytes) : m_bytes(bytes) {}
    void Lock() override {}
    void Unlock() override {}
    std::uint64_t GetSize() override { return 0; }
    std::size_t Read(void* buffer, std::size_t length) override {
        if (length == 0 || m_position >= m_bytes.size()) return 0;
        static_cast<char*>(buffer)[0] = m_bytes[m_position++];
        return 1;
    }

private:
    std::string m_bytes;
    std::size_t m_position = 0;
};

// An output whose writes all fail, as a full disk's do.
class FailingOut : public KVDataStreamOut {
public:
    void Lock() override {}
    void Unlock() override {}
    std::size_t Write(const void*, std::size_t) override { return 0; }
    bool Flush() override { return false; }
};

// A contact, for folders that hold mail only.
class StandInContact : public ContactAssetBase {
public:
    StandInContact() { m_name = L"Someone"; }
    bool ConvertToVCF(std::ostream& out, int) override {
        out << "BEGIN:VCARD\r\nEND:VCARD\r\n";
        return true;
    }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    bool ConvertToXML(std::ostream&) override { return false; }
    int64_t GetSize() override { return 0; }
};

// A mail item that writes part of its text and then fails, or writes it all.
class StandInMail : public EmailAssetBase {
public:
    StandInMail(const std::string& text, bool fail, const std::wstring& name = L"Hi") : m_text(text), m_fail(fail) {
        m_name = name;
    }
    bool ConvertToMBOX(std::ostream& out) override {
        out << "From - Thu Jan 01 00:00:00 1970\n" << m_text.substr(0, m_text.size() / 2);
        if (m_fail) return false;
        out << m_text.substr(m_text.size() / 2) << "\n";
        return true;
    }
    bool ConvertToEML(boost::shared_ptr<KVDataStreamOut> stream) override {
        const std::size_t half = m_text.size() / 2;
        KVLockedWrite(*stream, m_text.data(), half);
        if (m_fail) return false;
        return KVLockedWrite(*stream, m_text.data() + half, m_text.size() - half) == m_text.size() - half;
    }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    int64_t GetSize() override { return static_cast<int64_t>(m_text.size()); }

private:
    std::string m_text;
    bool m_fail;
};

class CancelAfter : public ICancelable {
public:
    explicit CancelAfter(int calls) : m_calls(calls) {}
    bool IsCancelled() override { return m_cancelled || --m_calls < 0; }
    void Cancel() override { m_cancelled = true; }

private:
    int m_calls;
    bool m_cancelled = false;
};

inline int OpenStore(const boost::shared_ptr<IAssetStore>& store, bool create,
                     boost::shared_ptr<ICancelable> cancel = boost::shared_ptr<ICancelable>()) {
    return store->Open(boost::shared_ptr<IProgressPresenter>(), cancel, boost::shared_ptr<void>(), create,
                       StoreOpenReservedFlagClear, boost::shared_ptr<void>(), boost::shared_ptr<void>());
}

// Every item of a folder as its asset (items that cannot be read as empty
// pointers).
inline std::vector<boost::shared_ptr<IAsset>> ReadAssets(const boost::shared_ptr<IAssetFolder>& folder) {
    std::vector<boost::shared_ptr<IAsset>> assets;
    boost::shared_ptr<IAssetIterator> it = folder->CreateAssetIterator(
        0, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(), boost::shared_ptr<ILogger>());
    if (!it) return assets;
    for (it->Begin(); it->IsValid(); it->Increment()) assets.push_back(it->GetCurrent()->GetAsset());
    return assets;
}

// Folder paths (display-name chains below the root) and the folder itself.
inline void CollectFolders(const boost::shared_ptr<IAssetFolder>& folder, const std::wstring& path,
                           std::vector<std::pair<std::wstring, boost::shared_ptr<IAssetFolder>>>& out) {
    out.push_back(std::make_pair(path, folder));
    for (const boost::shared_ptr<IAssetFolder>& child : folder->GetSubFolders())
        CollectFolders(child, path + L"/" + child->GetDisplayName(true), out);
}

struct CopyCounts {
    int written = 0;
    int failed = 0;
};

// Copies every message of every folder of source into target, mirroring the
// folder tree below the target's root as the conversion run does.
inline CopyCounts CopyStore(const boost::shared_ptr<IAssetStore>& source,
                            const boost::shared_ptr<IAssetStoreMutable>& target) {
    CopyCounts counts;
    std::vector<std::pair<std::wstring, boost::shared_ptr<IAssetFolder>>> folders;
    CollectFolders(source->GetRootFolder(), L"", folders);
    for (const auto& entry : folders) {
        const boost::shared_ptr<IAssetFolder>& folder = entry.second;
        std::vector<boost::shared_ptr<IAsset>> assets;
        for (const boost::shared_ptr<IAsset>& asset : ReadAssets(folder)) {
            // Contacts and events of an archive belong in other stores.
            if (!asset || asset->GetAssetKind() == AssetKindEmail) assets.push_back(asset);
        }
        if (assets.empty()) continue;
        boost::shared_ptr<IAssetFolderMutable> into =
            folder == source->GetRootFolder()
                ? target->GetDefaultFolderMutable(AssetKindEmail, true)
                : target->MapAssetFolderRelative(folder, boost::shared_ptr<IAssetFolderMutable>(), true);
        if (!into) {
            counts.failed += static_cast<int>(assets.size());
            continue;
        }
        into->BeginAddAssets(folder, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ILogger>());
        for (const boost::shared_ptr<IAsset>& asset : assets) {
            AddAssetResult result =
                asset ? into->AddAsset(asset, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ILogger>(),
                                       boost::shared_ptr<ICancelable>(), std::string())
                      : AddAssetResult();
            if (result.status == AddAssetStatusWritten)
                ++counts.written;
            else
                ++counts.failed;
        }
        into->EndAddAssets(folder, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ILogger>());
    }
    return counts;
}

}  // namespace velquist_test
