/*
 * Tests path handling, folder creation, unique and safe output names, and the run folder, through
 * KVFileSystem and related helpers on a real temporary folder. FileSystemTest sets umask 022 and
 * gives each test a fresh unique folder, which TearDown removes with all its contents.
 * ErrorLogCapture collects ErrorLogFile output, so tests can require one error line or none.
 * MemoryDrive stands in for a cloud drive as sets of paths. RunFolderTest adds a victims folder
 * that links inside the run folder point at; every test ends by checking that nothing reached it.
 */
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/RunFolder.h"
#include "core/StringUtilities.h"
#include "core/error_capture_support.h"

namespace fs = boost::filesystem;
using KVFileSystem::KVPathTraits;
using KVFileSystem::KVPathTraitsCloud;
using KVFileSystem::KVPathTraitsFile;

namespace {

// Collects what is written to ErrorLogFile while it lives.
typedef velquist_test::ErrorLogCapture CapturedErrors;

// Each test gets its own folder under the system temp path and a known umask, so the expected
// modes do not depend on the shell that started the tests.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Under umask 022 a folder requested with 0777 gets 0755, which is the mode the parent
        // folders are expected to have below.
        m_oldMask = umask(022);
        // Each % in the pattern is replaced by a random character, so tests running in parallel do
        // not share a folder.
        m_root = fs::temp_directory_path() / fs::unique_path("velquist-fs-%%%%-%%%%-%%%%");
        fs::create_directories(m_root);
    }
    void TearDown() override {
        fs::remove_all(m_root);
        umask(m_oldMask);
    }
    std::string At(const std::string& relative) const { return (m_root / relative).string(); }
    // lstat reports a link itself, not its target. A missing path gives 0, and the mask keeps the
    // permission, setuid, setgid and sticky bits.
    static unsigned Mode(const std::string& path) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
    static KVFileSystem::KVPath File(const std::string& path) {
        return StoragePath(boost::make_shared<KVPathTraitsFile>(), path);
    }

    fs::path m_root;
    mode_t m_oldMask;
};

// Traits with an arbitrary scheme number that report themselves as not local; the tests use scheme
// 1 and scheme 5.
class TraitsOfScheme : public KVPathTraits {
public:
    explicit TraitsOfScheme(int scheme) : KVPathTraits(scheme) {}
    bool IsLocal() const override { return false; }
};

TEST_F(FileSystemTest, CreateFolderMakesOneFolderAndRestrictsOnlyWhatItMade) {
    const std::string made = At("new");
    EXPECT_TRUE(KVFileSystem::CreateFolder(File(made)));
    EXPECT_EQ(0770u, Mode(made));

    // The user's own folder keeps its mode.
    const std::string existing = At("existing");
    fs::create_directory(existing);
    chmod(existing.c_str(), 0755);
    // Returns false for a folder that already exists and leaves its 0755 mode alone.
    EXPECT_FALSE(KVFileSystem::CreateFolder(File(existing)));
    EXPECT_EQ(0755u, Mode(existing));
}

TEST_F(FileSystemTest, CreateFolderTreeRestrictsOnlyTheLastFolderAndOnlyWhenItMadeIt) {
    const std::string leaf = At("a/b/c");
    EXPECT_TRUE(KVFileSystem::CreateFolderTree(File(leaf)));
    EXPECT_EQ(0770u, Mode(leaf));
    EXPECT_EQ(0755u, Mode(At("a")));
    EXPECT_EQ(0755u, Mode(At("a/b")));

    chmod(leaf.c_str(), 0700);
    // Calling it again on an existing leaf succeeds but does not reset the mode chmod set to 0700.
    EXPECT_TRUE(KVFileSystem::CreateFolderTree(File(leaf)));
    EXPECT_EQ(0700u, Mode(leaf));

    // A trailing separator names the same folder.
    EXPECT_TRUE(KVFileSystem::CreateFolderTree(File(At("x/y/"))));
    EXPECT_EQ(0770u, Mode(At("x/y")));
    EXPECT_EQ(0755u, Mode(At("x")));
}

TEST_F(FileSystemTest, FolderCreationFailuresAreReportedOnce) {
    std::FILE* file = std::fopen(At("plain").c_str(), "w");
    std::fclose(file);
    struct Case {
        const char* what;
        bool (*operation)(const KVFileSystem::KVPath&);
        KVFileSystem::KVPath path;
        const char* line;  // "" when the call must stay silent
    };
    // A null traits pointer, for the path built without traits.
    const boost::shared_ptr<KVPathTraits> noTraits;
    const Case cases[] = {
        {"folder in a missing parent", KVFileSystem::CreateFolder, File(At("missing/x")),
         "ERROR: Unable to create directory - "},
        {"folder over a file", KVFileSystem::CreateFolder, File(At("plain")), "ERROR: Unable to create directory - "},
        {"tree under a file", KVFileSystem::CreateFolderTree, File(At("plain/x/y")),
         "ERROR: Unable to create directories - "},
        {"tree over a file", KVFileSystem::CreateFolderTree, File(At("plain")),
         "ERROR: Unable to create directories - "},
        {"empty path", KVFileSystem::CreateFolder, File(""), ""},
        {"empty path, tree", KVFileSystem::CreateFolderTree, File(""), ""},
        {"no traits", KVFileSystem::CreateFolder, StoragePath(noTraits, At("t")), ""},
        {"refused scheme", KVFileSystem::CreateFolder, StoragePath(boost::make_shared<TraitsOfScheme>(1), At("r")), ""},
        {"refused scheme, tree", KVFileSystem::CreateFolderTree,
         StoragePath(boost::make_shared<TraitsOfScheme>(1), At("r")), ""},
        {"unknown scheme", KVFileSystem::CreateFolder, StoragePath(boost::make_shared<TraitsOfScheme>(5), At("u")),
         "ERROR: KVFileSystem : CreateFolder - Unsupported scheme for operation\n"},
        {"unknown scheme, tree", KVFileSystem::CreateFolderTree,
         StoragePath(boost::make_shared<TraitsOfScheme>(5), At("u")),
         "ERROR: KVFileSystem : CreateFolderTree - Unsupported scheme for operation\n"},
    };
    for (const Case& c : cases) {
        CapturedErrors errors;
        EXPECT_FALSE(c.operation(c.path)) << c.what;
        const std::string text = errors.Text();
        // An empty expected line means the call must fail without writing anything to the error
        // log.
        if (*c.line == '\0') {
            EXPECT_EQ("", text) << c.what;
        } else {
            EXPECT_EQ(0u, text.find(c.line)) << c.what << ": " << text;
            // The text starts with the expected prefix and holds exactly one newline, so the
            // failure is logged exactly once.
            EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << c.what;
        }
    }
    // Neither the refused scheme nor the unknown one made anything on the local disk under the
    // given paths.
    EXPECT_FALSE(fs::exists(At("r")));
    EXPECT_FALSE(fs::exists(At("u")));
}

// A drive in memory: a set of folder paths.
class MemoryDrive : public CloudDrive {
public:
    struct Folder : CloudDriveFolder {
        explicit Folder(const std::string& p) : path(p) {}
        std::string path;
    };
    // The root always exists, so folders can be made directly under "/".
    std::set<std::string> folders{"/"};
    std::set<std::string> files;
    bool fail = false;

    // Folders come back as Folder, files as a bare entity and missing paths as null, which is how
    // CreateFolder tells a missing parent from a file standing in the parent's place.
    boost::shared_ptr<CloudDriveEntity> GetItemAtPath(const std::string& path) override {
        if (fail) throw std::runtime_error("drive offline");
        if (folders.count(path)) return boost::make_shared<Folder>(path);
        if (files.count(path)) return boost::make_shared<CloudDriveEntity>();
        return boost::shared_ptr<CloudDriveEntity>();
    }
    boost::shared_ptr<CloudDriveFolder> CreateFolder(const boost::shared_ptr<CloudDriveFolder>& parent,
                                                     const std::string& name) override {
        // The cast is sound because every folder this drive hands out is a Folder.
        const std::string& base = static_cast<Folder&>(*parent).path;
        // Avoids a double slash under the root: "/" with "Mails" gives "/Mails", and "/Mails" with
        // "Inbox" gives "/Mails/Inbox".
        const std::string path = base == "/" ? "/" + name : base + "/" + name;
        folders.insert(path);
        return boost::make_shared<Folder>(path);
    }
    bool CreateFolderTree(const std::string& path) override {
        if (fail) throw std::runtime_error("drive offline");
        // Records only the full path and none of its parents, so the test checks the whole path
        // alone.
        folders.insert(path);
        return true;
    }
};

TEST(CloudScheme, FoldersAreMadeThroughTheDrive) {
    boost::shared_ptr<MemoryDrive> drive = boost::make_shared<MemoryDrive>();
    drive->files.insert("/file");
    boost::shared_ptr<KVPathTraits> traits = boost::make_shared<KVPathTraitsCloud>(drive);
    EXPECT_FALSE(traits->IsLocal());

    // Cloud traits make the relative path "Mails" absolute, so the drive sees "/Mails".
    EXPECT_TRUE(KVFileSystem::CreateFolder(StoragePath(traits, "Mails")));  // made absolute
    EXPECT_EQ(1u, drive->folders.count("/Mails"));
    EXPECT_TRUE(KVFileSystem::CreateFolder(StoragePath(traits, "/Mails/Inbox")));
    EXPECT_EQ(1u, drive->folders.count("/Mails/Inbox"));
    // "/missing" has no entry and "/file" is a file rather than a folder, so in both cases there
    // is no parent to create under.
    EXPECT_FALSE(KVFileSystem::CreateFolder(StoragePath(traits, "/missing/x")));
    EXPECT_FALSE(KVFileSystem::CreateFolder(StoragePath(traits, "/file/x")));
    EXPECT_TRUE(KVFileSystem::CreateFolderTree(StoragePath(traits, "/a/b/c")));
    EXPECT_EQ(1u, drive->folders.count("/a/b/c"));

    drive->fail = true;
    for (bool (*operation)(const KVFileSystem::KVPath&) :
         {KVFileSystem::CreateFolder, KVFileSystem::CreateFolderTree}) {
        CapturedErrors errors;
        EXPECT_FALSE(operation(StoragePath(traits, "/x")));
        // With the drive throwing, both operations log the same single CreateFolder line carrying
        // the exception's text and return false.
        EXPECT_EQ("ERROR: KVFileSystem : CreateFolder - drive offline\n", errors.Text());
    }
}

TEST(Paths, StoragePathAndAbsolutePaths) {
    const boost::shared_ptr<KVPathTraits> file = boost::make_shared<KVPathTraitsFile>();
    const boost::shared_ptr<KVPathTraits> cloud =
        boost::make_shared<KVPathTraitsCloud>(boost::shared_ptr<CloudDrive>());
    const boost::shared_ptr<KVPathTraits> none;
    struct Case {
        boost::shared_ptr<KVPathTraits> traits;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {file, "notes/x", "notes/x"}, {file, "/out/x", "/out/x"}, {cloud, "a/b", "/a/b"},
        {cloud, "/a/b", "/a/b"},      {none, "/a/b", ""},
    };
    for (const Case& c : cases) {
        const KVFileSystem::KVPath path = StoragePath(c.traits, c.in);
        EXPECT_EQ(c.out, path.path) << c.in;
        // The traits pointer is kept as passed, the null one included.
        EXPECT_EQ(c.traits, path.traits);
    }
    EXPECT_TRUE(IsAbsolutePath("/a"));
    EXPECT_FALSE(IsAbsolutePath("a/b"));
    EXPECT_FALSE(IsAbsolutePath(""));
}

TEST(Paths, StorageLocationsAreRecognised) {
    using namespace KorvaneMIMEEngineCommon;
    boost::shared_ptr<ILocationBase> storage = boost::make_shared<StorageLocation>("/out");
    ASSERT_TRUE(AsStorageLocation(storage));
    EXPECT_EQ("/out", AsStorageLocation(storage)->GetPath());
    // Only a real StorageLocation is recognised; a plain base object and a null pointer both give
    // null.
    EXPECT_FALSE(AsStorageLocation(boost::make_shared<ILocationBase>()));
    EXPECT_FALSE(AsStorageLocation(boost::shared_ptr<ILocationBase>()));
}

// Paths are UTF-8 whatever the environment's locale is, also one that does not
// exist (where a locale-dependent conversion would throw).
TEST(Paths, WideNamesBecomeUTF8WhateverTheLocale) {
    // The third locale does not exist on any system, so setlocale falls back while LC_ALL and LANG
    // still name it.
    const char* const locales[] = {"C", "de_DE.ISO-8859-1", "xx_YY.bogus"};
    for (const char* locale : locales) {
        setenv("LC_ALL", locale, 1);
        setenv("LANG", locale, 1);
        std::setlocale(LC_ALL, "");
        EXPECT_EQ("Caf\xC3\xA9/\xE6\x97\xA5", WideToPathString(L"Caf\u00E9/\u65E5")) << locale;
        EXPECT_EQ("\xF0\x9F\x98\x80", WideToPathString(L"\U0001F600")) << locale;
        EXPECT_EQ("", WideToPathString(L""));
        // An unpaired surrogate and a value beyond the Unicode range each become the same
        // three-byte replacement sequence, and the valid character between them is kept.
        EXPECT_EQ("\xEF\xBF\xBDx\xEF\xBF\xBD",
                  WideToPathString(std::wstring{wchar_t(0xD800), L'x', wchar_t(0x110000)}));
        // Implicit conversions of the path class too.
        EXPECT_EQ("Caf\xC3\xA9", fs::path(std::wstring(L"Caf\u00E9")).string()) << locale;
        EXPECT_EQ(L"Caf\u00E9", fs::path("Caf\xC3\xA9").wstring()) << locale;
    }
    // Restores the environment and locale so later tests run under "C".
    unsetenv("LC_ALL");
    unsetenv("LANG");
    std::setlocale(LC_ALL, "C");
}

// Boost looks at the environment's locale when paths are first converted; a
// process started under a locale the system lacks must still work.
TEST(Paths, ProcessStartedUnderAnUnknownLocale) {
    // Set only in the child started below, so the child does not start another child.
    if (std::getenv("VELQUIST_LOCALE_CHILD")) return;
    // Runs this same test binary again through /proc under a locale that does not exist, limited
    // to the path and safe-name tests. Exit status 0 means they all passed in the child.
    const std::string command = "VELQUIST_LOCALE_CHILD=1 LANG=xx_YY.bogus LC_ALL=xx_YY.bogus /proc/" +
                                std::to_string(getpid()) +
                                "/exe --gtest_filter='Paths.*:SafeFileName.*' >/dev/null 2>&1";
    EXPECT_EQ(0, std::system(command.c_str()));
}

TEST_F(FileSystemTest, UniqueOutputPathSkipsEverythingTaken) {
    const std::string out = m_root.string();
    EXPECT_EQ(out + "/Mails", MakeUniqueOutputPath(out, L"Mails", L""));
    fs::create_directory(At("Mails"));
    // An existing folder takes the bare name, so " (1)" is added to it.
    EXPECT_EQ(out + "/Mails (1)", MakeUniqueOutputPath(out, L"Mails", L""));

    std::fclose(std::fopen(At("a.txt").c_str(), "w"));
    // The number goes before the extension, and "a (1).txt" being taken moves the next call on to
    // " (2)".
    EXPECT_EQ(out + "/a (1).txt", MakeUniqueOutputPath(out, L"a", L"txt"));
    std::fclose(std::fopen(At("a (1).txt").c_str(), "w"));
    EXPECT_EQ(out + "/a (2).txt", MakeUniqueOutputPath(out, L"a", L"txt"));

    // A dangling link is taken: writing to it would create its target.
    ASSERT_EQ(0, symlink(At("nowhere/target").c_str(), At("Report.txt").c_str()));
    EXPECT_EQ(out + "/Report (1).txt", MakeUniqueOutputPath(out, L"Report", L"txt"));
    // The wide name comes back as UTF-8 bytes, with the extension joined by a dot.
    EXPECT_EQ(out + "/Caf\xC3\xA9 \xE6\x97\xA5.eml", MakeUniqueOutputPath(out, L"Caf\u00E9 \u65E5", L"eml"));
}

TEST_F(FileSystemTest, UniqueOutputPathStaysInsideTheFolder) {
    const std::string out = At("out");
    fs::create_directory(out);
    const wchar_t* const names[] = {L"..", L".", L"../escape", L"a/../../b", L"/etc/passwd"};
    for (const wchar_t* name : names) {
        const fs::path result(MakeUniqueOutputPath(out, name, L""));
        // Whatever ".." or "/" the name holds, the result is a direct child of the output folder
        // and never "." or "..".
        EXPECT_EQ(fs::path(out), result.parent_path()) << result;
        EXPECT_NE("..", result.filename().string());
        EXPECT_NE(".", result.filename().string());
    }
}

TEST_F(FileSystemTest, UniqueOutputPathNeverCallsAFailedCheckFree) {
    // Every check below a looping link fails (ELOOP), even for root.
    ASSERT_EQ(0, symlink(At("loop").c_str(), At("loop").c_str()));
    CapturedErrors errors;
    // Since no name could be checked, the result is an empty path plus one logged error instead of
    // a path assumed to be free.
    EXPECT_EQ("", MakeUniqueOutputPath(At("loop/sub"), L"Mails", L""));
    EXPECT_EQ(0u, errors.Text().find("ERROR: MakeUniqueOutputPath - "));
}

TEST_F(FileSystemTest, UniqueOutputPathFitsTheNameLimit) {
    const struct {
        std::wstring name;
        const wchar_t* extension;
    } cases[] = {
        {std::wstring(300, L'n'), L"txt"}, {std::wstring(200, L'\u00E9'), L"eml"}, {std::wstring(256, L'd'), L""}};
    for (const auto& c : cases) {
        for (int round = 0; round < 3; ++round) {
            const fs::path made(MakeUniqueOutputPath(m_root.string(), c.name, c.extension));
            ASSERT_EQ(m_root, made.parent_path());
            EXPECT_LE(made.filename().string().size(), 255u);
            // Every round creates the file, so the next round must take the next number, " (1)"
            // and then " (2)", and still fit 255 bytes.
            if (round > 0) {
                EXPECT_NE(std::string::npos, made.filename().string().find(" (" + std::to_string(round) + ")"));
            }
            std::FILE* file = std::fopen(made.c_str(), "w");
            ASSERT_TRUE(file) << made;
            std::fclose(file);
        }
    }
}

// Byte length of the UTF-8 form, which is what the 255-byte name limit counts.
std::size_t UTF8Bytes(const std::wstring& s) { return WideToUTF8(s).size(); }

TEST(SafeFileName, Cases) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    const Case cases[] = {
        {L"Caf\u00E9: a/b?", L"Cafe_ a\u2215b_"},
        {L".profile", L"_.profile"},
        {L"  x  ", L"x"},
        {L"it's", L"it_s"},
        {L"<a|b>*\"c\"~\\", L"_a_b___c___"},
        {L"\u041F\u0440\u0438\u0432\u0435\u0442", L"Privet"},
        {L"Stra\u00DFe", L"Strasse"},
        // Never empty, "." or "..": no file could be named so.
        {L"", L"_"},
        {L"   ", L"_"},
        {L"\U0001F600", L"_"},
        {L".", L"_."},
        {L"..", L"_.."},
        {L" .hidden", L"_.hidden"},
        // Control characters never reach a file name.
        {L"a\tb\x01"
         L"c\x7F\n",
         L"abc"},
        {L"\t.x", L"_.x"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::wstring(c.out), MakeSafeFileName(c.in)) << WideToUTF8(c.in);
}

TEST(SafeFileName, LongNamesAreCut) {
    const std::wstring letters(200, L'a');
    // 200 letters are cut to 125 plus "...", 128 characters in all; exactly 128 letters are kept
    // whole.
    EXPECT_EQ(std::wstring(125, L'a') + L"...", MakeSafeFileName(letters));
    EXPECT_EQ(std::wstring(128, L'b'), MakeSafeFileName(std::wstring(128, L'b')));

    // Slashes become a three-byte character: the name must still fit in 255 bytes.
    const std::wstring slashes = MakeSafeFileName(std::wstring(200, L'/'));
    EXPECT_LE(UTF8Bytes(slashes), 255u);
    EXPECT_EQ(L"...", slashes.substr(slashes.size() - 3));
    // Each replaced slash is 3 UTF-8 bytes: 84 of them take 252 bytes, and "..." brings the total
    // to exactly 255.
    EXPECT_EQ(std::wstring(84, L'\u2215') + L"...", slashes);
}

TEST(SafeFileName, ResultIsOneCreatableName) {
    const fs::path root = fs::temp_directory_path() / fs::unique_path("velquist-safe-%%%%-%%%%");
    fs::create_directory(root);
    const std::wstring names[] = {std::wstring(300, L'/'), L"..", L"a\nb", std::wstring(300, L'\u00E9'),
                                  L"\u65E5\u672C\u8A9E\u306E\u30D5\u30A9\u30EB\u30C0"};
    for (const std::wstring& name : names) {
        const std::wstring safe = MakeSafeFileName(name);
        // Made directly under root, so a cleaned name that still held a separator would show up as
        // a deeper parent path.
        const fs::path made = root / WideToPathString(safe);
        EXPECT_EQ(root, made.parent_path());
        // create_directory returns true only when it made a new folder, so every cleaned name is
        // creatable and none collide.
        EXPECT_TRUE(fs::create_directory(made)) << made;
    }
    fs::remove_all(root);
}

// ---------------------------------------------------------------------------
// The run's folder and everything below it.

using KVFileSystem::FileOpening;
using KVFileSystem::RunFolder;

class RunFolderTest : public FileSystemTest {
protected:
    void SetUp() override {
        FileSystemTest::SetUp();
        // A folder and a file outside any run, which the links made by the tests below point at.
        fs::create_directory(At("victims"));
        Write(At("victims/file"), "victim");
    }
    static void Write(const std::string& path, const std::string& text) {
        // Binary mode writes the text exactly, with no line-ending changes.
        std::ofstream(path.c_str(), std::ios::binary) << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path.c_str(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The victims are as they were: the file keeps its text, the folder holds
    // nothing else.
    void ExpectVictimsUntouched() {
        EXPECT_EQ("victim", Read(At("victims/file")));
        std::vector<std::string> names;
        // Lists the folder so that any file created through a link into it is caught as well.
        for (fs::directory_iterator it(At("victims")), end; it != end; ++it)
            names.push_back(it->path().filename().string());
        EXPECT_EQ(std::vector<std::string>{"file"}, names);
    }
};

// Anything already at the name (of any kind, a dangling link too) means the
// caller takes the next name; nothing is made through it.
TEST_F(RunFolderTest, RunFolderIsOnlyEverANewFolder) {
    fs::create_directory(At("folder"));
    Write(At("file"), "x");
    ASSERT_EQ(0, symlink(At("victims").c_str(), At("link").c_str()));
    ASSERT_EQ(0, symlink(At("victims/nothing").c_str(), At("dangling").c_str()));
    // A real folder, a file, a link to a folder and a dangling link all make Make fail with
    // EEXIST, so the caller moves on to another name.
    for (const char* name : {"folder", "file", "link", "dangling"}) {
        errno = 0;
        EXPECT_FALSE(RunFolder::Make(At(name))) << name;
        EXPECT_EQ(EEXIST, errno) << name;
    }
    // The dangling link's target was not created through it.
    EXPECT_FALSE(fs::exists(At("victims/nothing")));
    ExpectVictimsUntouched();

    // A trailing slash names the same folder, so GetPath returns it without the slash.
    std::unique_ptr<RunFolder> run = RunFolder::Make(At("run/"));
    ASSERT_TRUE(run);
    EXPECT_EQ(At("run"), run->GetPath());
    // symlink_status does not follow links, so this proves a real folder stands at the name.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(At("run"))));
}

// Below the run's folder no link is followed, wherever it stands: in place of
// a folder on the way, or of the file itself. Every way of opening a file
// and of making folders is refused there.
TEST_F(RunFolderTest, NothingBelowTheRunFolderIsReachedThroughALink) {
    std::unique_ptr<RunFolder> run = RunFolder::Make(At("run"));
    ASSERT_TRUE(run);
    ASSERT_EQ(0, symlink(At("victims").c_str(), At("run/folder").c_str()));
    ASSERT_EQ(0, symlink(At("victims/file").c_str(), At("run/file").c_str()));
    fs::create_directory(At("run/real"));
    ASSERT_EQ(0, symlink(At("victims").c_str(), At("run/real/deeper").c_str()));

    const struct {
        const char* path;
        int error;
    } files[] = {
        {"run/folder/file", ELOOP},        {"run/folder/new", ELOOP}, {"run/real/deeper/file", ELOOP},
        {"run/real/deeper/new", ELOOP},    {"run/file", ELOOP},       {"run/../victims/new", EINVAL},
        {"run/real/../../escape", EINVAL},
    };
    const FileOpening ways[] = {FileOpening::kNewFile, FileOpening::kAppendedFile, FileOpening::kUpdatedFile,
                                FileOpening::kExistingFile, FileOpening::kReadFile};
    for (const auto& f : files) {
        for (FileOpening how : ways) {
            SCOPED_TRACE(std::string(f.path) + " / " + std::to_string(static_cast<int>(how)));
            errno = 0;
            EXPECT_FALSE(KVFileSystem::OpenFile(At(f.path), how));
            // A new file over the link at the file's own place is taken.
            const bool newOverLink = how == FileOpening::kNewFile && std::string(f.path) == "run/file";
            // kNewFile over the link at "run/file" fails as an existing name (EEXIST) before any
            // link check; every other case keeps its listed error.
            EXPECT_EQ(newOverLink ? EEXIST : f.error, errno);
        }
    }
    for (const char* path : {"run/folder/sub", "run/real/deeper/sub/sub", "run/folder"}) {
        CapturedErrors errors;
        EXPECT_FALSE(KVFileSystem::CreateFolderTree(File(At(path)))) << path;
        EXPECT_FALSE(KVFileSystem::CreateFolder(File(At(path)))) << path;
        // "director" matches both the "directory" and the "directories" messages.
        EXPECT_EQ(0u, errors.Text().find("ERROR: Unable to create director")) << errors.Text();
    }
    EXPECT_FALSE(fs::exists(At("escape")));
    ExpectVictimsUntouched();
}

// The run holds its folder open: moved away and replaced by a link, it is
// still where the run's files go.
TEST_F(RunFolderTest, RunFolderIsHeldEvenWhenItsNameIsTakenOver) {
    std::unique_ptr<RunFolder> run = RunFolder::Make(At("run"));
    ASSERT_TRUE(run);
    // The name is moved away and a link to the victims folder put in its place.
    fs::rename(At("run"), At("moved"));
    ASSERT_EQ(0, symlink(At("victims").c_str(), At("run").c_str()));

    KVFileSystem::FileDescriptor file = KVFileSystem::OpenFile(At("run/report.txt"), FileOpening::kNewFile);
    ASSERT_TRUE(file);
    ASSERT_EQ(2, ::write(file.Get(), "ok", 2));
    EXPECT_TRUE(KVFileSystem::CreateFolderTree(File(At("run/a/b"))));
    // The file and folders went into the moved folder that the run still holds, not through the
    // link now at the old name.
    EXPECT_EQ("ok", Read(At("moved/report.txt")));
    EXPECT_TRUE(fs::is_directory(At("moved/a/b")));
    ExpectVictimsUntouched();

    // Once the run is over the path is the caller's again, taken as given.
    run.reset();
    // After the run ends, the link at "run" is followed: the opened folder's inode is the victims
    // folder's.
    KVFileSystem::FileDescriptor outside = KVFileSystem::OpenFolder(At("run"), false, false, nullptr);
    ASSERT_TRUE(outside);
    struct stat opened, victims;
    ASSERT_EQ(0, ::fstat(outside.Get(), &opened));
    ASSERT_EQ(0, ::stat(At("victims").c_str(), &victims));
    EXPECT_EQ(victims.st_ino, opened.st_ino);
}

// Folders made below the run's folder: the parents with the usual mode, the
// last one restricted, and only when this call made it.
TEST_F(RunFolderTest, FoldersBelowTheRunFolderGetTheirModes) {
    std::unique_ptr<RunFolder> run = RunFolder::Make(At("run"));
    ASSERT_TRUE(run);
    EXPECT_TRUE(KVFileSystem::CreateFolderTree(File(At("run/a/b/c"))));
    EXPECT_EQ(0755u, Mode(At("run/a")));
    EXPECT_EQ(0755u, Mode(At("run/a/b")));
    // Parents get the usual 0755, and only the last folder, the one this call made, gets 0770.
    EXPECT_EQ(0770u, Mode(At("run/a/b/c")));
    EXPECT_TRUE(KVFileSystem::CreateFolder(File(At("run/a/d"))));
    // A second CreateFolder on the same folder returns false.
    EXPECT_FALSE(KVFileSystem::CreateFolder(File(At("run/a/d"))));
    EXPECT_EQ(0770u, Mode(At("run/a/d")));
    bool made = true;
    // With its second argument true, OpenFolder opens an existing folder and reports through made
    // that it created nothing.
    EXPECT_TRUE(KVFileSystem::OpenFolder(At("run/a"), true, false, &made));
    EXPECT_FALSE(made);
}

// A file opened again (every way but kNewFile) is a plain file with no other
// name: a link, a second hard link, a pipe (never waited on) or a folder in
// its place is refused; a missing file is made only where that way makes it.
TEST_F(RunFolderTest, FilesOpenedAgainArePlainFilesOfTheirOwn) {
    // The same rules are checked both below a run's folder and in a plain folder.
    for (bool inRun : {true, false}) {
        SCOPED_TRACE(inRun ? "below a run's folder" : "anywhere else");
        const std::string base = At(inRun ? "run" : "elsewhere");
        std::unique_ptr<RunFolder> run;
        if (inRun)
            run = RunFolder::Make(base);
        else
            fs::create_directory(base);
        ASSERT_TRUE(fs::is_directory(base));
        Write(base + "/plain", "plain");
        // A second hard link to the victims' file, so a write through it would change "victim".
        ASSERT_EQ(0, ::link(At("victims/file").c_str(), (base + "/hard").c_str()));
        ASSERT_EQ(0, ::mkfifo((base + "/pipe").c_str(), 0600));
        fs::create_directory(base + "/folder");
        ASSERT_EQ(0, symlink(At("victims/file").c_str(), (base + "/link").c_str()));

        const struct {
            FileOpening how;
            const char* name;
            bool opens;
        } cases[] = {
            {FileOpening::kAppendedFile, "plain", true},     {FileOpening::kAppendedFile, "missing1", true},
            {FileOpening::kAppendedFile, "hard", false},     {FileOpening::kAppendedFile, "pipe", false},
            {FileOpening::kAppendedFile, "folder", false},   {FileOpening::kAppendedFile, "link", false},
            {FileOpening::kUpdatedFile, "missing2", true},   {FileOpening::kUpdatedFile, "hard", false},
            {FileOpening::kUpdatedFile, "pipe", false},      {FileOpening::kExistingFile, "plain", true},
            {FileOpening::kExistingFile, "missing3", false}, {FileOpening::kExistingFile, "hard", false},
            {FileOpening::kReadFile, "plain", true},         {FileOpening::kReadFile, "pipe", false},
            {FileOpening::kReadFile, "link", false},         {FileOpening::kNewFile, "plain", false},
            {FileOpening::kNewFile, "missing4", true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(static_cast<int>(c.how)));
            // Each case opens a fresh name, except "plain", which is opened by several ways in
            // turn.
            KVFileSystem::FileDescriptor file = KVFileSystem::OpenFile(base + "/" + c.name, c.how);
            EXPECT_EQ(c.opens, static_cast<bool>(file));
            if (file && c.how != FileOpening::kReadFile) {
                EXPECT_EQ(1, ::write(file.Get(), "+", 1));
                // Never left non-blocking: a full disk must fail a write, not
                // make it come back short at random.
                EXPECT_EQ(0, ::fcntl(file.Get(), F_GETFL) & O_NONBLOCK);
            }
        }
        // Appended at the end, then written in place at the start.
        EXPECT_EQ("+lain+", Read(base + "/plain"));
        EXPECT_TRUE(fs::exists(base + "/missing1"));
        // kExistingFile does not create a missing file, while kAppendedFile (missing1) does.
        EXPECT_FALSE(fs::exists(base + "/missing3"));
        // None of the refused ways wrote through the hard link or the symbolic link.
        EXPECT_EQ("victim", Read(At("victims/file")));
    }
}

// Names a Mac disk takes for one: whatever spelling of a group is cleaned, the
// results share one key, and the groups' keys differ.
TEST(SafeFileName, NamesThatWouldBeOneFileShareAKey) {
    const std::vector<std::vector<std::wstring>> groups = {
        {L"Caf\u00E9", L"Cafe\u0301", L"Cafe", L"CAFE"},
        {L"A:B", L"A?B", L"A_B", L"a_b"},
        {L"x ", L" x", L"x", L"X"},
        {L"Inbox", L"INBOX", L"inbox"},
        {L"Inbox (1)", L"INBOX (1)"},
        {L"a/b", L"A\u2215B"},
    };
    std::set<std::wstring> keys;
    for (const std::vector<std::wstring>& group : groups) {
        // The first spelling's key stands for the group; every other spelling must give it, and no
        // two groups may share one.
        const std::wstring key = FileNameKey(MakeSafeFileName(group.front()));
        for (const std::wstring& name : group) EXPECT_EQ(key, FileNameKey(MakeSafeFileName(name))) << WideToUTF8(name);
        EXPECT_TRUE(keys.insert(key).second) << WideToUTF8(group.front());
    }
    // The key itself composes and folds, whatever it is given.
    EXPECT_EQ(FileNameKey(L"\u00E9t\u00E9"), FileNameKey(L"E\u0301TE\u0301"));
    EXPECT_EQ(FileNameKey(L"strasse"), FileNameKey(L"STRASSE"));
}

// A numbered name is what the store makes of it: neither the cut to 128
// characters nor the fit before ".mbox" takes its number away.
TEST(SafeFileName, NumberedNamesKeepTheirNumberThroughTheCleaning) {
    const std::wstring bases[] = {L"Inbox", std::wstring(128, L'a'), std::wstring(300, L'/'),
                                  std::wstring(120, L'b') + L"   c"};
    const std::wstring suffixes[] = {L"", L".mbox"};
    const unsigned long numbers[] = {1, 12, 999999};
    for (const std::wstring& base : bases) {
        for (const std::wstring& suffix : suffixes) {
            for (unsigned long n : numbers) {
                // Builds the name the way the store does: clean it, fit it before the suffix, then
                // number it.
                const std::wstring safe = FitNameBeforeSuffix(MakeSafeFileName(base), suffix);
                const std::wstring numbered = NumberedFileName(safe, n, suffix);
                const std::wstring tag = L" (" + std::to_wstring(n) + L")";
                // Cleaning and fitting the numbered name again must give it back unchanged, so it
                // is stable under repeated cleaning.
                EXPECT_EQ(numbered, FitNameBeforeSuffix(MakeSafeFileName(numbered), suffix)) << WideToUTF8(numbered);
                ASSERT_GE(numbered.size(), tag.size());
                // The " (n)" tag stays at the very end even for 128-character or slash-heavy
                // bases, and the name with its suffix fits in 255 bytes.
                EXPECT_EQ(tag, numbered.substr(numbered.size() - tag.size()));
                EXPECT_LE(UTF8Bytes(numbered + suffix), 255u);
            }
        }
    }
}

// Only the part of a name that is kept costs anything: the transliterator is
// handed about one piece of a very long name, and never a character twice.
TEST(SafeFileName, LongNamesCostOnlyWhatIsKept) {
    struct Case {
        std::wstring name;
        std::wstring safe;          // the expected result
        std::size_t maxHandedOver;  // characters that may reach the transliterator
    };
    // A million characters that are all transliterated; the result must equal cleaning just the
    // first 200, and at most 300 may be handed over.
    const std::wstring cjk(1000000, L'\u4E2D');
    const std::wstring combining = L"a" + std::wstring(100000, L'\u0301') + L"b";
    const std::wstring vanishing = std::wstring(100000, L'\U0001F600') + L"Report";
    // A consonant with its vowel sign across the first piece's end: read as
    // one character ("ki"), not as two ("ka" "i").
    const std::wstring split = std::wstring(255, L'\U0001F600') + L"\u0915\u093F" + L"tail";
    const Case cases[] = {
        {cjk, MakeSafeFileName(cjk.substr(0, 200)), 300},
        {std::wstring(1000000, L'q'), std::wstring(125, L'q') + L"...", 0},
        {combining, L"ab", combining.size()},
        {vanishing, L"Report", vanishing.size()},
        {split, L"kitail", split.size()},
    };
    EXPECT_EQ(128u, cases[0].safe.size());
    for (const Case& c : cases) {
        // The counter is cumulative across the process, so each case is measured as the difference
        // from before the call.
        const std::uint64_t before = TransliteratedCharacterCount();
        EXPECT_EQ(c.safe, MakeSafeFileName(c.name)) << c.name.size();
        EXPECT_LE(TransliteratedCharacterCount() - before, c.maxHandedOver) << c.name.size();
    }
}

TEST(EncodeNumberAsLetters, Cases) {
    struct Case {
        const wchar_t* name;
        int number;
        const wchar_t* out;
    };
    const Case cases[] = {
        {L"OUTLOOKEXPORTEDADR00000000", 42, L"OUTLOOKEXPORTEDADR000000EC"},
        {L"OUTLOOKEXPORTEDADR00000000", 0, L"OUTLOOKEXPORTEDADR0000000A"},
        {L"OUTLOOKEXPORTEDADR00000000", 9876543, L"OUTLOOKEXPORTEDADR0JIHGFED"},
        {L"00", 12345, L"BCDEF"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::wstring(c.out), EncodeNumberAsLetters(c.name, c.number)) << c.number;
}

}  // namespace
