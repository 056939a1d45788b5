/*
 * Threads, a lock and a condition on either platform, for the C example's
 * component and host: the platform's own calls on Windows, POSIX threads
 * elsewhere.
 */
#ifndef C_THREADS_H
#define C_THREADS_H

#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
typedef HANDLE Thread;
typedef CRITICAL_SECTION Lock;
typedef CONDITION_VARIABLE Condition;
typedef struct {
  void (*run)(void*);
  void* argument;
} ThreadStart;
static inline DWORD WINAPI ThreadMain(LPVOID start) {
  ThreadStart what = *(ThreadStart*)start;
  free(start);
  what.run(what.argument);
  return 0;
}
static inline int ThreadCreate(Thread* thread, void (*run)(void*), void* argument) {
  ThreadStart* start = (ThreadStart*)malloc(sizeof *start);
  if (!start) return 0;
  start->run = run;
  start->argument = argument;
  *thread = CreateThread(NULL, 0, ThreadMain, start, 0, NULL);
  if (!*thread) free(start);
  return *thread != NULL;
}
static inline void ThreadJoin(Thread thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
static inline void LockInit(Lock* lock) { InitializeCriticalSection(lock); }
static inline void LockFree(Lock* lock) { DeleteCriticalSection(lock); }
static inline void LockTake(Lock* lock) { EnterCriticalSection(lock); }
static inline void LockGive(Lock* lock) { LeaveCriticalSection(lock); }
static inline void ConditionInit(Condition* condition) { InitializeConditionVariable(condition); }
static inline void ConditionFree(Condition* condition) { (void)condition; }
static inline void ConditionWait(Condition* condition, Lock* lock) { SleepConditionVariableCS(condition, lock, INFINITE); }
static inline void ConditionWakeAll(Condition* condition) { WakeAllConditionVariable(condition); }
#else
#include <pthread.h>
typedef pthread_t Thread;
typedef pthread_mutex_t Lock;
typedef pthread_cond_t Condition;
typedef struct {
  void (*run)(void*);
  void* argument;
} ThreadStart;
static inline void* ThreadMain(void* start) {
  ThreadStart what = *(ThreadStart*)start;
  free(start);
  what.run(what.argument);
  return NULL;
}
static inline int ThreadCreate(Thread* thread, void (*run)(void*), void* argument) {
  ThreadStart* start = (ThreadStart*)malloc(sizeof *start);
  if (!start) return 0;
  start->run = run;
  start->argument = argument;
  if (pthread_create(thread, NULL, ThreadMain, start) == 0) return 1;
  free(start);
  return 0;
}
static inline void ThreadJoin(Thread thread) { pthread_join(thread, NULL); }
static inline void LockInit(Lock* lock) { pthread_mutex_init(lock, NULL); }
static inline void LockFree(Lock* lock) { pthread_mutex_destroy(lock); }
static inline void LockTake(Lock* lock) { pthread_mutex_lock(lock); }
static inline void LockGive(Lock* lock) { pthread_mutex_unlock(lock); }
static inline void ConditionInit(Condition* condition) { pthread_cond_init(condition, NULL); }
static inline void ConditionFree(Condition* condition) { pthread_cond_destroy(condition); }
static inline void ConditionWait(Condition* condition, Lock* lock) { pthread_cond_wait(condition, lock); }
static inline void ConditionWakeAll(Condition* condition) { pthread_cond_broadcast(condition); }
#endif

#endif /* C_THREADS_H */
