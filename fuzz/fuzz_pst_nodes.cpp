// libFuzzer target "pst_nodes"; the entry is shared with the regression tests.
#include "fuzz-entries/PstNodesFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velquistfuzz::SilenceErrorLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velquistfuzz::FuzzPstNodes(data, size);
    return 0;
}
