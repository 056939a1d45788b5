// Boundary descriptors and private namespaces: a namespace of named objects
// that only callers within its boundary can make, and whose own security
// decides who may open it.
#pragma once

#include <simwin/session.h>
#include <simwin/types.h>

typedef unsigned char BOOLEAN;

// A boundary: a name and the security identifiers that a caller's token
// must all hold to make a namespace within it. Freed with
// DeleteBoundaryDescriptor. Flags: 0, or the one that adds the caller's app
// container (simwin runs none, so it adds nothing).
#define CREATE_BOUNDARY_DESCRIPTOR_ADD_APPCONTAINER_SID 0x1
HANDLE WINAPI CreateBoundaryDescriptorW(LPCWSTR name, ULONG flags);
BOOL WINAPI AddSIDToBoundaryDescriptor(HANDLE* boundaryDescriptor, PSID requiredSid);
VOID WINAPI DeleteBoundaryDescriptor(HANDLE boundaryDescriptor);

// A namespace is known by its alias and its boundary (the boundary's name
// and identifiers, in any order). The caller must be within the boundary
// (ERROR_ACCESS_DENIED), and no namespace of the same alias and boundary may
// be open (ERROR_ALREADY_EXISTS). Objects named "ALIAS\name" lie in it for
// every process that has a handle of it open. The descriptor in the
// attributes decides who may open it (none: its creator's account and the
// local system account); anyone it lets in may, inside the boundary or not.
// Once its creator's handle is closed, or the creating process has ended,
// or any handle is closed with PRIVATE_NAMESPACE_FLAG_DESTROY, it can be
// opened no more (ERROR_FILE_NOT_FOUND), and may be made anew: the objects
// in it stay usable through their handles, those of a new one are others.
HANDLE WINAPI CreatePrivateNamespaceW(LPSECURITY_ATTRIBUTES privateNamespaceAttributes, LPVOID boundaryDescriptor,
                                      LPCWSTR aliasPrefix);
HANDLE WINAPI OpenPrivateNamespaceW(LPVOID boundaryDescriptor, LPCWSTR aliasPrefix);
#define PRIVATE_NAMESPACE_FLAG_DESTROY 0x00000001
BOOLEAN WINAPI ClosePrivateNamespace(HANDLE handle, ULONG flags);
