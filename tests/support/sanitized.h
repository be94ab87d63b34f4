// QUENZ_TEST_SANITIZED is defined in an AddressSanitizer build (GCC's macro or Clang's
// feature test): such a build cannot start under a small memory limit, and takes
// crash signals for its own.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QUENZ_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENZ_TEST_SANITIZED 1
#endif
#endif
