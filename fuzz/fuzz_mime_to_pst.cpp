// libFuzzer target "mime_to_pst"; the entry is shared with the regression tests.
#include "fuzz-entries/PstMessageFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velquist_test::SilenceErrorLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velquist_test::FuzzMimeToPst(data, size);
    return 0;
}
