#include "core/KVFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale>
#include <memory>
#include <stdexcept>

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/detail/utf8_codecvt_facet.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include "core/ErrorLogFile.h"
#include "core/Limits.h"
#include "core/RunFolder.h"
#include "core/StringUtilities.h"

namespace fs = boost::filesystem;

namespace KVFileSystem {

namespace {

void ImbueUTF8() { fs::path::imbue(std::locale(std::locale::classic(), new fs::detail::utf8_codecvt_facet)); }

// Boost reads the environment's locale once before it takes ours, and throws
// when the environment names a locale the system lacks (LANG=xx_YY.bogus).
// It is shown the classic locale for that one look; the UTF-8 facet replaces
// it at once. Runs during start-up, before any other thread.
void ImbueUTF8UnderClassicEnvironment() {
    const char* saved = std::getenv("LC_ALL");
    const std::string savedValue = saved ? saved : "";
    setenv("LC_ALL", "C", 1);
    try {
        ImbueUTF8();
    } catch (const std::exception& e) {
        // Straight to standard error: this runs during static initialisation,
        // possibly before ErrorLogFile is set.
        std::fprintf(stderr, "ERROR: KVFileSystem : UseUTF8ForPaths - %s\n", e.what());
        std::fflush(stderr);
    }
    if (saved)
        setenv("LC_ALL", savedValue.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

}  // namespace

void UseUTF8ForPaths() {
    static const bool done = [] {
        try {
            ImbueUTF8();
        } catch (const std::runtime_error&) {
            ImbueUTF8UnderClassicEnvironment();
        }
        return true;
    }();
    (void)done;
}

namespace {

// Paths are UTF-8 whatever LANG says, from before main on.
const struct UTF8PathsAtStartUp {
    UTF8PathsAtStartUp() { UseUTF8ForPaths(); }
} utf8PathsAtStartUp;

// "a/b/" names the folder b; without this its parent would be "a/b".
fs::path WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path[path.size() - 1] == '/') path.erase(path.size() - 1);
    return fs::path(path);
}

// A folder that was already there is the user's: its mode stays theirs; the
// last folder gets 0770 only when this call made it.
bool CreateLocalFolder(const std::string& path) {
    if (path.empty()) return false;
    bool made = false;
    if (!OpenFolder(path, true, false, &made)) {
        ReportErrorText("Unable to create directory - %s", std::strerror(errno));
        return false;
    }
    return made;
}

bool CreateLocalFolderTree(const std::string& path) {
    if (path.empty()) return false;
    if (!OpenFolder(path, true, true, nullptr)) {
        ReportErrorText("Unable to create directories - %s", std::strerror(errno));
        return false;
    }
    return true;
}

boost::shared_ptr<CloudDrive> CloudDriveOf(const KVPath& path) {
    boost::shared_ptr<KVPathTraitsCloud> cloud = boost::dynamic_pointer_cast<KVPathTraitsCloud>(path.traits);
    if (!cloud) return boost::shared_ptr<CloudDrive>();
    return cloud->drive;
}

bool CreateCloudFolder(const KVPath& path) {
    try {
        boost::shared_ptr<CloudDrive> drive = CloudDriveOf(path);
        if (!drive) return false;
        const fs::path folder = WithoutTrailingSeparators(path.path);
        boost::shared_ptr<CloudDriveFolder> parent =
            boost::dynamic_pointer_cast<CloudDriveFolder>(drive->GetItemAtPath(folder.parent_path().string()));
        if (!parent) return false;
        return static_cast<bool>(drive->CreateFolder(parent, folder.filename().string()));
    } catch (const std::exception& e) {
        ReportErrorLine("KVFileSystem : CreateFolder", "%s", e.what());
        return false;
    }
}

bool CreateCloudFolderTree(const KVPath& path) {
    try {
        boost::shared_ptr<CloudDrive> drive = CloudDriveOf(path);
        if (!drive) return false;
        return drive->CreateFolderTree(path.path);
    } catch (const std::exception& e) {
        ReportErrorLine("KVFileSystem : CreateFolder", "%s", e.what());
        return false;
    }
}

}  // namespace

bool CreateFolder(const KVPath& path) {
    if (!path.traits) return false;
    switch (path.traits->scheme) {
        case KVPathTraits::kSchemeFile: return CreateLocalFolder(path.path);
        case KVPathTraits::kSchemeRefused: return false;
        case KVPathTraits::kSchemeCloud: return CreateCloudFolder(path);
        default: ReportErrorLine("KVFileSystem : CreateFolder", "Unsupported scheme for operation"); return false;
    }
}

bool CreateFolderTree(const KVPath& path) {
    if (!path.traits) return false;
    switch (path.traits->scheme) {
        case KVPathTraits::kSchemeFile: return CreateLocalFolderTree(path.path);
        case KVPathTraits::kSchemeRefused: return false;
        case KVPathTraits::kSchemeCloud: return CreateCloudFolderTree(path);
        default: ReportErrorLine("KVFileSystem : CreateFolderTree", "Unsupported scheme for operation"); return false;
    }
}

std::size_t WriteFully(int fd, const char* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace KVFileSystem

KVFileSystem::KVPath StoragePath(const boost::shared_ptr<KVFileSystem::KVPathTraits>& traits, const std::string& path) {
    KVFileSystem::KVPath result;
    result.traits = traits;
    if (!traits) return result;
    result.path = path;
    if (traits->scheme != KVFileSystem::KVPathTraits::kSchemeFile && !IsAbsolutePath(path))
        result.path = (fs::path("/") / path).string();
    return result;
}

bool IsAbsolutePath(const std::string& path) { return fs::path(path).has_root_directory(); }

// The same UTF-8 the path codecvt gives, except that code points UTF-8 cannot
// carry (lone surrogates, past U+10FFFF) become U+FFFD instead of bytes no
// file system that checks names would take.
std::string WideToPathString(const std::wstring& name) {
    if (name.empty()) return std::string();
    return WideToUTF8(name);
}

namespace {

const wchar_t kDivisionSlash = L'\u2215';

// A name joined to a folder must stay one component inside that folder.
std::wstring AsOneComponent(std::wstring name) {
    for (wchar_t& c : name)
        if (c == L'/') c = kDivisionSlash;
    if (name == L"." || name == L"..") name.insert(0, L"_");
    return name;
}

// folder/name + suffix + "." + extension, the name shortened where needed so
// that the whole last component fits the file system's name limit: a name
// too long would fail every existence check and every attempt to create it.
std::string CandidatePath(const fs::path& folder, const std::wstring& name, const std::wstring& suffix,
                          const std::wstring& extension) {
    std::wstring tail = suffix;
    if (!extension.empty()) tail += L"." + extension;
    return (folder / WideToPathString(FitNameBeforeSuffix(name, tail) + tail)).string();
}

}  // namespace

std::wstring FitNameBeforeSuffix(const std::wstring& safeName, const std::wstring& suffix) {
    const std::size_t suffixBytes = UTF8Length(suffix);
    std::wstring name = safeName;
    std::size_t nameBytes = UTF8Length(name);
    while (!name.empty() && nameBytes + suffixBytes > VelquistLimits::kMaxFileNameBytes) {
        nameBytes -= UTF8Length(name[name.size() - 1]);
        name.erase(name.size() - 1);
    }
    return name.empty() ? std::wstring(L"_") : name;
}

std::string MakeUniqueOutputPath(const std::string& folder, const std::wstring& name, const std::wstring& extension) {
    const fs::path folderPath(folder);
    const std::wstring safeName = AsOneComponent(name);
    for (int n = 0; n <= VelquistLimits::kMaxUniqueNameCounter; ++n) {
        const std::wstring suffix = n == 0 ? std::wstring() : L" (" + std::to_wstring(n) + L")";
        const std::string candidate = CandidatePath(folderPath, safeName, suffix, extension);
        // The link itself is what counts: a dangling link is taken, never free,
        // or the caller would write through it. A check that fails says nothing
        // about what is there, so that name is not free either; the caller gets
        // no path rather than one that may be in use.
        boost::system::error_code ec;
        const fs::file_status status = fs::symlink_status(candidate, ec);
        if (status.type() == fs::file_not_found) return candidate;
        if (status.type() == fs::status_error) {
            ReportErrorLine("MakeUniqueOutputPath", "%s - %s", candidate.c_str(), ec.message().c_str());
            return std::string();
        }
    }
    ReportErrorLine("MakeUniqueOutputPath", "no free name for %s",
                    CandidatePath(folderPath, safeName, L"", extension).c_str());
    return std::string();
}

namespace {

const char* const kASCIITransliteration =
    "Any-Latin; Latin-ASCII; NFD; [:Nonspacing Mark:] Remove; NFC; [:^Ascii:] Remove;";

// Transliterators are not safe to share between threads, and costly to
// build: one per thread, built on first use.
icu::Transliterator* ASCIITransliterator() {
    thread_local std::unique_ptr<icu::Transliterator> transliterator;
    thread_local bool tried = false;
    if (!tried) {
        tried = true;
        UErrorCode status = U_ZERO_ERROR;
        transliterator.reset(icu::Transliterator::createInstance(kASCIITransliteration, UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            ReportErrorLine("MakeSafeFileName", "%s", u_errorName(status));
            transliterator.reset();
        }
    }
    return transliterator.get();
}

bool IsASCII(const std::wstring& text) {
    for (wchar_t c : text)
        if (c < 0 || c >= 0x80) return false;
    return true;
}

thread_local std::uint64_t t_transliteratedCharacters = 0;

// One piece of a name in ASCII; pieces are short, so the transliterator's
// cost (which grows faster than the text) stays small per piece.
std::wstring TransliterateToASCII(const std::wstring& piece) {
    // The transliteration leaves ASCII text as it is, and most names are ASCII.
    if (IsASCII(piece)) return piece;
    t_transliteratedCharacters += piece.size();
    icu::Transliterator* transliterator = ASCIITransliterator();
    std::wstring result;
    if (transliterator) {
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(WideToUTF8(piece));
        transliterator->transliterate(text);
        std::string utf8;
        result = UTF8ToWide(UnicodeStringToUTF8(text, utf8));
    } else {
        for (wchar_t c : piece)
            if (c >= 0 && c < 0x80) result += c;
    }
    return result;
}

const std::size_t kMaxNameCharacters = 128;
const wchar_t* const kEllipsis = L"...";

// The transliterator sees a name this many characters at a time.
const std::size_t kTransliterationPiece = 256;
// A combining sequence is kept in one piece up to this many characters past
// the piece's end (Unicode's stream-safe form allows 30 marks on one base);
// a longer one is no text, and is split rather than read whole.
const std::size_t kMaxClusterExtension = 32;

bool IsSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Whether c belongs to the character before it (a combining mark, a joiner,
// a vowel or final of a Hangul syllable): a piece never begins with one.
bool ContinuesCharacter(wchar_t c) {
    if (IsSurrogate(c)) return (c & 0xFC00) == 0xDC00;
    if (c < 0x300) return false;
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_EXTEND:
        case U_GCB_ZWJ:
        case U_GCB_SPACING_MARK:
        case U_GCB_V:
        case U_GCB_T: return true;
        default: return false;
    }
}

// Where the piece that starts at begin ends: about kTransliterationPiece
// characters on, never inside a character made of several code points.
std::size_t PieceEnd(const std::wstring& name, std::size_t begin) {
    if (name.size() - begin <= kTransliterationPiece) return name.size();
    std::size_t end = begin + kTransliterationPiece;
    const std::size_t limit = std::min(name.size(), end + kMaxClusterExtension);
    while (end < limit && ContinuesCharacter(name[end])) ++end;
    return end;
}

// Appends text to name without control characters, and without blanks at
// the start of the name (the trim would take them anyway).
void AppendVisible(std::wstring& name, const std::wstring& text) {
    for (wchar_t c : text) {
        if (c < 0x20 || c == 0x7F) continue;
        if (name.empty() && c == L' ') continue;
        name += c;
    }
}

// Characters of name that the trim at its end would leave.
std::size_t LengthWithoutTrailingBlanks(const std::wstring& name) {
    std::size_t length = name.size();
    while (length > 0 && name[length - 1] == L' ') --length;
    return length;
}

// The name in ASCII without control characters, piece by piece and only as
// far as the cut to kMaxNameCharacters needs: what comes after the first
// kMaxNameCharacters + 1 characters that stay is never looked at, so a name
// of any length costs about as much as a short one. (The transliteration of
// the whole name would cost time growing with the square of its length.)
std::wstring LeadingASCIIForm(const std::wstring& name) {
    std::wstring result;
    for (std::size_t begin = 0; begin < name.size();) {
        const std::size_t end = PieceEnd(name, begin);
        AppendVisible(result, TransliterateToASCII(name.substr(begin, end - begin)));
        begin = end;
        if (LengthWithoutTrailingBlanks(result) > kMaxNameCharacters) break;
    }
    return result;
}

void CutToCharacters(std::wstring& name) {
    if (name.size() > kMaxNameCharacters) name = name.substr(0, kMaxNameCharacters - 3) + kEllipsis;
}

// Only the division slash is wider than a byte after transliteration, but a
// name full of slashes would still overrun the file system's limit.
void CutToBytes(std::wstring& name) {
    if (UTF8Length(name) <= VelquistLimits::kMaxFileNameBytes) return;
    std::size_t kept = 0;
    std::size_t bytes = 0;
    while (kept < name.size() && bytes + UTF8Length(name[kept]) + 3 <= VelquistLimits::kMaxFileNameBytes)
        bytes += UTF8Length(name[kept++]);
    name = name.substr(0, kept) + kEllipsis;
}

void ReplaceReservedCharacters(std::wstring& name) {
    for (wchar_t& c : name) {
        switch (c) {
            case L'/': c = kDivisionSlash; break;
            case L':':
            case L'\\':
            case L'<':
            case L'>':
            case L'|':
            case L'?':
            case L'"':
            case L'*':
            case L'~':
            case L'\'': c = L'_'; break;
            default: break;
        }
    }
}

}  // namespace

std::wstring MakeSafeFileName(const std::wstring& name) {
    std::wstring safe = LeadingASCIIForm(name);
    // Trimmed before the leading-dot rule, so " .x" cannot end up hidden.
    boost::algorithm::trim(safe, std::locale::classic());
    if (safe.empty()) return L"_";
    if (safe[0] == L'.') safe.insert(0, L"_");
    CutToCharacters(safe);
    ReplaceReservedCharacters(safe);
    CutToBytes(safe);
    return safe;
}

std::uint64_t TransliteratedCharacterCount() { return t_transliteratedCharacters; }

std::wstring NumberedFileName(const std::wstring& safeName, unsigned long number, const std::wstring& suffix) {
    const std::wstring tag = L" (" + std::to_wstring(number) + L")";
    std::wstring base = safeName;
    // The tag must survive the cut to kMaxNameCharacters, or every number
    // would give the same name again.
    if (base.size() + tag.size() > kMaxNameCharacters)
        base = base.substr(0, kMaxNameCharacters - tag.size() - 3) + kEllipsis;
    return FitNameBeforeSuffix(base, tag + suffix) + tag;
}

std::wstring FileNameKey(const std::wstring& safeName) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(WideToUTF8(ComposedText(safeName)));
    text.foldCase();
    std::string utf8;
    return UTF8ToWide(UnicodeStringToUTF8(text, utf8));
}

std::string& UnicodeStringToUTF8(const icu::UnicodeString& text, std::string& target) {
    return text.toUTF8String(target);
}

std::wstring EncodeNumberAsLetters(const std::wstring& templateName, int number) {
    std::wstring letters = std::to_wstring(number);
    for (wchar_t& c : letters) c = static_cast<wchar_t>(c + 17);
    if (letters.size() >= templateName.size()) return letters;
    return templateName.substr(0, templateName.size() - letters.size()) + letters;
}

namespace KorvaneMIMEEngineCommon {

boost::shared_ptr<StorageLocation> AsStorageLocation(const boost::shared_ptr<ILocationBase>& location) {
    return boost::dynamic_pointer_cast<StorageLocation>(location);
}

}  // namespace KorvaneMIMEEngineCommon
