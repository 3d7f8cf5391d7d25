/*
 * Tells metadata files from the archive's own files by name and, where a real document could carry
 * that name, by the entry's first bytes through the beginsWith callback. MetadataKindOf checks
 * AppleDouble first, then the empty icon file, then view settings with their magic; anything else
 * is kNone.
 */
#include "olm/OLMFinderFiles.h"

#include "olm/OLMDocumentKinds.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// An AppleDouble file begins with this magic.
const unsigned char kAppleDoubleMagic[] = {0x00, 0x05, 0x16, 0x07};

// Finder's view settings begin with this magic.
const unsigned char kDSStoreMagic[] = {0x00, 0x00, 0x00, 0x01, 'B', 'u', 'd', '1'};

}  // namespace

// A name shorter than two characters compares unequal to "._", so an empty name or "_" is never
// taken for AppleDouble.
bool IsAppleDoubleName(const std::wstring& name) { return name.compare(0, 2, L"._") == 0; }

bool IsFinderFolderFile(const std::wstring& name) { return name == kFinderViewSettingsFile || name == kFinderIconFile; }

bool IsSystemFolderFile(const std::wstring& name) {
    return IsFinderFolderFile(name) || EqualsIgnoringCase(name, L"Thumbs.db") ||
           EqualsIgnoringCase(name, L"desktop.ini") || name == L".localized";
}

bool BeginsAsAppleDouble(uint64_t entryOffset, const OLMEntryBeginsWith& beginsWith) {
    return beginsWith(entryOffset, kAppleDoubleMagic, sizeof kAppleDoubleMagic);
}

MetadataKind MetadataKindOf(const OLMArchiveEntry& file, const OLMEntryBeginsWith& beginsWith) {
    if (IsAppleDoubleName(file.name) && BeginsAsAppleDouble(file.entryOffset, beginsWith))
        return MetadataKind::kAppleDouble;
    // An empty entry has no bytes to check against a magic, so the name and a zero size alone mark
    // the icon file.
    if (file.name == kFinderIconFile && file.entrySize == 0) return MetadataKind::kFinder;
    if (file.name == kFinderViewSettingsFile && beginsWith(file.entryOffset, kDSStoreMagic, sizeof kDSStoreMagic))
        return MetadataKind::kFinder;
    return MetadataKind::kNone;
}

}  // namespace KorvaneMIMEEngineCommon
