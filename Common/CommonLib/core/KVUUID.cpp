#include "core/KVUUID.h"

#include <cstdint>

#include <boost/random/mersenne_twister.hpp>
#include <boost/uuid/random_generator.hpp>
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
