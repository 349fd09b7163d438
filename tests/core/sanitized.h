// Whether this test binary runs under AddressSanitizer, whose own allocator a
// preloaded malloc shim or an address-space limit cannot make fail.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
constexpr bool SANITIZED = __has_feature(address_sanitizer);
#else
constexpr bool SANITIZED = false;
#endif
