#pragma once
// Replays saved fuzz inputs in the normal suite: one named test case per
// file, each fed through the fuzz target's own entry. A case passes when the
// entry returns (no crash, no escaped exception, no hang past the suite's
// timeout); the sanitizer builds of the fuzz targets check the rest.
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "fuzz-entries/FuzzSupport.h"

namespace velquist_test {

struct SavedInput {
    std::string target;
    std::string path;
};

inline void PrintTo(const SavedInput& input, std::ostream* out) { *out << input.path; }

inline std::vector<SavedInput> SavedInputsOf(const std::vector<std::string>& targets) {
    std::vector<SavedInput> inputs;
    for (const std::string& target : targets)
        for (const std::string& path : SavedInputs(VELQUIST_SOURCE_DIR, target)) inputs.push_back({target, path});
    return inputs;
}

// "olm_archive_crash_zip64_extra" from .../olm_archive/crash-zip64-extra.
inline std::string SavedInputName(const ::testing::TestParamInfo<SavedInput>& info) {
    std::string where = info.param.path.find("/fuzz/corpus/") != std::string::npos ? "seed_" : "";
    std::string name = info.param.target + "_" + where + boost::filesystem::path(info.param.path).filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_" + std::to_string(info.index);
}

}  // namespace velquist_test
