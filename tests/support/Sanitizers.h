// Which checkers a test build carries, for tests that only they can run.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define NIMBAL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NIMBAL_TEST_ASAN 1
#endif
#endif
