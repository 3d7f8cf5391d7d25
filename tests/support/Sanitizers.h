#pragma once
// Whether this program runs under AddressSanitizer (the VELQUIST_SANITIZE
// build, or the flags given by hand): tests that depend on the process's
// own virtual memory, system calls or descriptors skip themselves there,
// since the sanitizer's runtime takes its share of each.
namespace velquist_test {

#if defined(VELQUIST_SANITIZE) || defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizers = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderSanitizers = true;
#else
constexpr bool kUnderSanitizers = false;
#endif
#else
constexpr bool kUnderSanitizers = false;
#endif

}  // namespace velquist_test
