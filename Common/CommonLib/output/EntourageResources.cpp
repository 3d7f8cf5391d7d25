/*
 * Finds a built-in template by name and type.
 */
#include "output/EntourageResources.h"

namespace KorvaneMIMEEngineCommon {

const EmbeddedResource* FindEntourageResource(const std::string& name, const std::string& type) {
    // Linear scan up to the null-name end entry; both strings must match exactly.
    for (const EmbeddedResource* resource = kEntourageResources; resource->name; ++resource)
        if (name == resource->name && type == resource->type) return resource;
    return nullptr;
}

}  // namespace KorvaneMIMEEngineCommon
