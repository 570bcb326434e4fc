#pragma once

// Whether this build runs under a sanitizer. Their runtimes spend CPU time of their own (shadow
// memory, ThreadSanitizer's clocks, background threads), so a limit on the CPU time a test
// uses holds only in the plain builds.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif
