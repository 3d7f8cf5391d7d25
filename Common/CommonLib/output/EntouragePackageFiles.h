#pragma once
// The fixed part of an Entourage archive package: the three template files
// and the HFS type and creator codes of its files.
#include <cstdint>
#include <string>

namespace KorvaneMIMEEngineCommon {

// A four-character code as the big-endian number its ASCII bytes form.
constexpr uint32_t FourCharCode(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8) |
           uint32_t(uint8_t(code[3]));
}

constexpr uint32_t kHFSTypeMailbox = FourCharCode("MBOX");
constexpr uint32_t kHFSTypeText = FourCharCode("TEXT");
constexpr uint32_t kHFSCreatorEntourage = FourCharCode("OPIM");

// Linux file systems have no field for HFS codes, so they go where macOS
// keeps them, the Finder information extended attribute (type in bytes 0-3,
// creator in 4-7 of its 32 bytes; the other bytes of an existing attribute
// are kept). False when the file system takes no such attribute; the codes
// are a courtesy to the importer, so callers never fail over them.
bool SetHFSTypeAndCreator(const std::string& path, uint32_t type, uint32_t creator);

// Type 'MBOX', creator 'OPIM' on a mailbox file.
bool SetMailboxFileHFSCodes(const std::string& path);

// Writes "Archive.xml" (type 'TEXT', creator 'OPIM'), "Contents",
// "Contents/Info.plist" and "Contents/PkgInfo" into the package directory
// from the built-in templates. A file that is already there is the package's
// own and is kept. False, with an "ERROR: " line, when a template is missing
// or a file or directory cannot be written: a package without them does not
// import.
bool WriteEntouragePackageFiles(const std::string& packagePath);

}  // namespace KorvaneMIMEEngineCommon
