// The names under which the engine states its locking rules for clang's
// thread-safety analysis (-Wthread-safety, an error in the clang builds): a
// lock type is a CAPABILITY, a field names the lock that guards it
// (GUARDED_BY), a function the locks it needs held (REQUIRES), must not hold
// (EXCLUDES), takes (ACQUIRE) or gives back (RELEASE). Other compilers see
// nothing of them. The lock table itself is in engine_context.h.
#pragma once

#if defined(__clang__)
#define ENGINE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ENGINE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ENGINE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ENGINE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ENGINE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ENGINE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ENGINE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ENGINE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ENGINE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ENGINE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ENGINE_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ENGINE_THREAD_ANNOTATION(no_thread_safety_analysis)
