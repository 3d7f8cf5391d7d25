#pragma once
// The Entourage package templates ("Entourage_Archive" of type "xml",
// "Entourage_Info" of type "plist", "Entourage_PkgInfo" without a type), built
// into the engine from app/resources so that every run finds them (see
// cmake/EmbedResources.cmake).
#include <cstddef>
#include <string>

namespace KorvaneMIMEEngineCommon {

struct EmbeddedResource {
    const char* name;  // file name without its type, e.g. "Entourage_Info"
    const char* type;  // the file name's extension, "" for none
    const unsigned char* data;
    std::size_t size;
};

// The built-in templates, ended by an entry whose name is null; generated at
// build time.
extern const EmbeddedResource kEntourageResources[];

// The template of that name and type, or null when none was built in.
const EmbeddedResource* FindEntourageResource(const std::string& name, const std::string& type);

}  // namespace KorvaneMIMEEngineCommon
