// Files by handle: CreateFileW and the queries on its handles, and the C
// runtime's streams on such a handle. Backed by the host's files: a host
// symbolic link stands for every kind of the platform's links (symbolic
// links and junctions alike, as the host has only the one kind); host hard
// links are hard links.
#pragma once

#include <simwin/kernel.h>
#include <simwin/types.h>

#include <cstdint>
#include <cstdio>

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_READ_DATA 0x00000001u
#define FILE_WRITE_DATA 0x00000002u
#define FILE_APPEND_DATA 0x00000004u
#define FILE_READ_ATTRIBUTES 0x00000080u
#define SYNCHRONIZE 0x00100000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u

#define FILE_NAME_NORMALIZED 0x0u
#define FILE_NAME_OPENED 0x8u
#define VOLUME_NAME_DOS 0x0u
#define VOLUME_NAME_GUID 0x1u
#define VOLUME_NAME_NT 0x2u
#define VOLUME_NAME_NONE 0x4u

#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000

typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *PBY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

// Opens or creates a file, or opens a folder (FILE_FLAG_BACKUP_SEMANTICS;
// without it a folder gives ERROR_ACCESS_DENIED). Every link on the way is
// followed; with FILE_FLAG_OPEN_REPARSE_POINT a link in the last place is
// opened itself (its handle queries the link, and writes through it fail).
// Sharing, as far as the host's whole-file locks can tell it (the same
// locks as _wfsopen's): an opener that writes without sharing writing has
// the file to itself against every other opener that writes or does not
// share writing; one that writes and shares writing, or reads without
// sharing writing, is refused only by such a writer. FILE_SHARE_READ and
// FILE_SHARE_DELETE are not enforced, and an open for neither reading nor
// writing is never refused. A refused open is ERROR_SHARING_VIOLATION; a
// missing file ERROR_FILE_NOT_FOUND, a missing folder on the way
// ERROR_PATH_NOT_FOUND. Close with CloseHandle.
// The open never waits. The host's special files are what the platform's
// closest cases are: a FIFO or socket is a named pipe (writing to one that
// nobody reads, or to a socket, is ERROR_PIPE_BUSY, as a pipe with no free
// instance; GetFileType FILE_TYPE_PIPE), a character device is a device such
// as NUL (FILE_TYPE_CHAR), and a block device, which the platform never has
// in a folder, is refused (ERROR_ACCESS_DENIED). Sharing does not apply to
// pipes and devices.
HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);
// Attributes (FILE_ATTRIBUTE_REPARSE_POINT for a link opened itself,
// FILE_ATTRIBUTE_DIRECTORY, else FILE_ATTRIBUTE_ARCHIVE), times, size, the
// number of hard links (1 for a folder, which has no hard links on the
// platform) and the file's index on its volume; for pipes and devices what
// the host tells of them, as Wine answers for the host's.
BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
// FILE_TYPE_DISK for files, folders and links opened themselves,
// FILE_TYPE_PIPE for a FIFO or socket, FILE_TYPE_CHAR for a character
// device; FILE_TYPE_UNKNOWN with ERROR_INVALID_HANDLE for a handle that is
// no file of CreateFileW.
DWORD WINAPI GetFileType(HANDLE file);
// The path by which the file is really reached, every link resolved, in the
// letter case stored: "\\?\C:\..." (VOLUME_NAME_DOS) or "\..." without the
// drive (VOLUME_NAME_NONE); other volume forms give ERROR_NOT_SUPPORTED. A
// file outside the machine's drives has no such path (ERROR_PATH_NOT_FOUND).
// Returns the length; when the buffer is too small, the size it needs,
// terminator included (ERROR_NOT_ENOUGH_MEMORY, as the platform sets it).
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR filePath, DWORD filePathSize, DWORD flags);

// A C runtime descriptor that takes the handle over: from then on the
// descriptor owns the file, and closing it (_close, or fclose of a stream on
// it) closes the handle too. -1 for a handle that is no file of CreateFileW.
int _open_osfhandle(std::intptr_t osHandle, int flags);
// A stream on a descriptor; the stream owns the descriptor.
FILE* _wfdopen(int descriptor, LPCWSTR mode);
// Writes `count` bytes; the number written, or -1. The host's descriptors
// know no text mode: bytes go out as they are.
int _write(int descriptor, const void* buffer, unsigned count);
int _close(int descriptor);
