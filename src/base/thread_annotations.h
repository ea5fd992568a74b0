// SPDX-License-Identifier: Apache-2.0
// Annotations that let clang's -Wthread-safety check which lock guards which
// state: a member read or written without its lock, or a function called
// without the lock it requires, is then a compile error (scripts/tidy.sh
// passes the flag). Other compilers read them as nothing.
#pragma once

#if defined(__clang__)
#define TEZ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TEZ_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (tez::Mutex).
#define CAPABILITY(x) TEZ_THREAD_ANNOTATION(capability(x))
// An object that holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY TEZ_THREAD_ANNOTATION(scoped_lockable)
// The member is read and written only with the lock held.
#define GUARDED_BY(x) TEZ_THREAD_ANNOTATION(guarded_by(x))
// What the pointer points at is read and written only with the lock held.
#define PT_GUARDED_BY(x) TEZ_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller must hold the lock(s).
#define REQUIRES(...) TEZ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold the lock(s): the function takes them itself.
#define EXCLUDES(...) TEZ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes the lock(s) and returns holding them.
#define ACQUIRE(...) TEZ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives back lock(s) the caller held.
#define RELEASE(...) TEZ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the lock when it returns the value given.
#define TRY_ACQUIRE(...) TEZ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// From here on the analysis takes the lock as held (checked at run time).
#define ASSERT_CAPABILITY(x) TEZ_THREAD_ANNOTATION(assert_capability(x))
// The function is left out of the analysis; say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS TEZ_THREAD_ANNOTATION(no_thread_safety_analysis)
