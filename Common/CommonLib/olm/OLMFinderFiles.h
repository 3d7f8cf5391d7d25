#pragma once
// Metadata that copies, ZIP tools and Finder write beside the archive's own
// files: none of it holds an item, and what is told for it is skipped.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "olm/OLMArchiveEntry.h"

namespace KorvaneMIMEEngineCommon {

// Finder's metadata of the files it compressed ("__MACOSX/<path>/._<name>"),
// which it puts beside them in the archive.
constexpr wchar_t kFinderMetadataDirectory[] = L"__MACOSX";

// The files Finder leaves in a folder it has shown: its view settings and
// the empty file whose resource fork (not kept in a ZIP file) holds the
// folder's own icon.
constexpr wchar_t kFinderViewSettingsFile[] = L".DS_Store";
constexpr wchar_t kFinderIconFile[] = L"Icon\r";

// The metadata a copy to a FAT or exFAT disk, and some ZIP tools, write
// beside a file as "._<name>".
bool IsAppleDoubleName(const std::wstring& name);
bool IsFinderFolderFile(const std::wstring& name);
// The files systems leave in a folder: Finder's, Windows' thumbnails and
// settings ("Thumbs.db", "desktop.ini"), and the mark of a folder whose name
// macOS shows translated (".localized"). None of them holds an item.
bool IsSystemFolderFile(const std::wstring& name);

// What a file of the entry tree is: AppleDouble files (a "._" name and
// their magic) and the files Finder leaves in every folder it shows (a
// ".DS_Store" with its magic, an empty "Icon\r"), or none of them.
enum class MetadataKind { kNone, kAppleDouble, kFinder };
// A name alone is not taken for metadata: what the file holds tells it too
// (beginsWith answers whether the entry at an offset begins with the bytes
// given), so that a document that happens to be named so is still read.
typedef std::function<bool(uint64_t entryOffset, const unsigned char* magic, size_t length)> OLMEntryBeginsWith;
MetadataKind MetadataKindOf(const OLMArchiveEntry& file, const OLMEntryBeginsWith& beginsWith);
// Whether the entry begins as an AppleDouble file does, with its magic.
bool BeginsAsAppleDouble(uint64_t entryOffset, const OLMEntryBeginsWith& beginsWith);

}  // namespace KorvaneMIMEEngineCommon
