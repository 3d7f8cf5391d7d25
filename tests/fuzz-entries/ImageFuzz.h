#pragma once
// Fuzz entry of the contact-picture re-encoder: the input is the picture's
// bytes, whatever they claim to be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/KVUtilities.h"
#include "fuzz-entries/FuzzSupport.h"

namespace velquist_test {

inline void FuzzImages(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> picture(data, data + size);
    std::vector<unsigned char> jpeg;
    ReencodeImageAsJPEG(picture, jpeg);
    // What comes out must itself be a picture that reads back.
    if (!jpeg.empty()) {
        std::vector<unsigned char> again;
        ReencodeImageAsJPEG(jpeg, again);
        if (again.empty()) std::abort();
    }
}

}  // namespace velquist_test
