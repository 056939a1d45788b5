// Guards of the platform resources that several rooms of the agent acquire,
// one set for all of them. A guard of a resource that only one room knows
// (a printer, a COM instance, an environment block) lives with that room.
#pragma once

#include "agent/common/unique_resource.h"
#include "platform/win32.h"

// A kernel object (a token, a process, a thread, a mutex), none when null.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { CloseHandle(handle); }
};
using KernelHandle = UniqueResource<KernelHandleTraits>;

// An open file (CreateFileW), none when INVALID_HANDLE_VALUE.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle file) { CloseHandle(file); }
};
using FileHandle = UniqueResource<FileHandleTraits>;

// A file search (FindFirstFileW), none when INVALID_HANDLE_VALUE.
struct FindSearchTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle search) { FindClose(search); }
};
using FindSearch = UniqueResource<FindSearchTraits>;

// A block that the platform hands out to be given back with LocalFree
// (LocalAlloc, a security descriptor, ...), held as the type it is read as.
template <typename Block>
struct LocalBlockTraits {
  using Handle = Block;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle block) { LocalFree(block); }
};
template <typename Block = HLOCAL>
using LocalBlock = UniqueResource<LocalBlockTraits<Block>>;
