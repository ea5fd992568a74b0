// SPDX-License-Identifier: Apache-2.0
// TEZ_ASSERT states a condition the code relies on (an invariant, a
// precondition a caller must meet) and, where checks are on, stops the
// process with the file, the line and the condition when it does not hold.
// They are on in debug builds and in every sanitizer build (whose compilers
// announce the sanitizer), off in a plain Release build, where the
// condition is not evaluated at all. -DTEZ_ASSERTIONS=1 or =0 decides it
// explicitly.
#pragma once

#if !defined(TEZ_ASSERTIONS)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TEZ_ASSERTIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define TEZ_ASSERTIONS 1
#endif
#endif
#endif
#if !defined(TEZ_ASSERTIONS)
#if defined(NDEBUG)
#define TEZ_ASSERTIONS 0
#else
#define TEZ_ASSERTIONS 1
#endif
#endif

namespace tez {

inline constexpr bool kAssertionsOn = TEZ_ASSERTIONS != 0;

// Writes "<file>:<line>: broken contract: <condition>" to standard error and
// aborts, so a sanitizer or a debugger shows the stack.
[[noreturn]] void contractBroken(const char* file, int line, const char* condition);

}  // namespace tez

#if TEZ_ASSERTIONS
#define TEZ_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::tez::contractBroken(__FILE__, __LINE__, #condition))
#else
// Not evaluated, but still compiled, so it cannot rot and names stay used.
#define TEZ_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
