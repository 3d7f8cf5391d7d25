#include "core/KVUUID.h"

#include <cstdint>

#include <boost/random/mersenne_twister.hpp>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

std::string GenerateUUIDString() {
    boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

std::string GenerateSeededUUIDString(int seed) {
    boost::mt19937 twister(static_cast<std::uint32_t>(seed));
    boost::uuids::basic_random_generator<boost::mt19937> generator(twister);
    return boost::uuids::to_string(generator());
}

std::string GenerateNameBasedUUIDString(const std::string& name) {
    // The project's own namespace for the names it makes identifiers of, so
    // that no other program's name-based UUID of the same text is ours.
    static const boost::uuids::uuid kNamespace =
        boost::uuids::string_generator()("d77968fb-701d-4551-b3aa-9b424f99f240");
    boost::uuids::name_generator_sha1 generator(kNamespace);
    return boost::uuids::to_string(generator(name.data(), name.size()));
}
