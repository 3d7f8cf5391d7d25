#pragma once
// Shared fixtures of the archive reader tests: archives made by the
// project's generator, a scratch folder, and a capture of the "ERROR: " lines.
#include <cstdio>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "core/error_capture_support.h"
#include "olm/OLMArchiveStore.h"
#include "olm/OLMAssets.h"

namespace velquist_test {

// A fresh folder under the build tree, removed with the object.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs tools/make_test_olm.py on a JSON description; the archive path.
std::string MakeArchive(const ScratchFolder& scratch, const std::string& name, const std::string& jsonDescription);
// The same for one of the generator's presets.
std::string MakePresetArchive(const ScratchFolder& scratch, const std::string& preset);

// Writes bytes to a file of the scratch folder; the file's path.
std::string WriteFile(const ScratchFolder& scratch, const std::string& name, const std::string& bytes);

// Redirects ErrorLogFile while it lives; Text() is what was reported.
typedef velquist_test::ErrorLogCapture ErrorCapture;

// A store over path, opened; result holds what Open answered.
boost::shared_ptr<KorvaneMIMEEngineCommon::OLMArchiveStore> OpenStore(const std::string& path, int& result);

// The folder tree below folder, one line per folder: indentation, display
// name, "[type]" and the item count.
std::string DumpTree(const boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>& folder, int depth = 0);
// DumpTree of the generator's "sample" preset: the folder tree every form of
// that archive (whole, without its directory, zipped again, ...) must give.
constexpr char kGeneratedSampleTree[] =
    "FILE [9] -1\n"
    "  On My Computer [8] -1\n"
    "    Address Book [7] -1\n"
    "      Contacts [2] 2\n"
    "    Calendar [7] -1\n"
    "      Calendar [1] 2\n"
    "    Inbox [4] 2\n"
    "      Sub folder [4] 1\n"
    "  me@example.com [7] -1\n"
    "    Sent Items [4] 1\n";

// The folder at a "/"-separated path of display names below the root, or empty.
boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder> FolderAt(
    const boost::shared_ptr<KorvaneMIMEEngineCommon::OLMArchiveStore>& store, const std::wstring& path);

// Every query result a folder's iterator yields, in order.
std::vector<boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetQueryResult>> Walk(
    const boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>& folder);

// The message asset of a folder that holds exactly one item; empty (with a
// test failure saying why) when the folder holds another number or kind.
boost::shared_ptr<KorvaneMIMEEngineCommon::OLMEmailAsset> OnlyEmailAsset(
    const boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder>& folder);

}  // namespace velquist_test
