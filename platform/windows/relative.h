// SPDX-License-Identifier: MIT
// Files named relative to a folder's handle (OBJECT_ATTRIBUTES.RootDirectory),
// through the NT calls that take one: what a chosen folder does instead of
// naming a path, so that nothing between the folder and the name can be
// swapped for a link while an item is written.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/windows/handle.h"

namespace pack::platform::windows {

// The NT results this code tells apart.
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);

// The Windows error code of an NT result, as GetLastError() would give it;
// it is also made the thread's last error.
DWORD error_of(NTSTATUS status);

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// `name`, one part, opened or made in `folder` by NtCreateFile with the
// disposition and options given (FILE_SYNCHRONOUS_IO_NONALERT added, and
// SYNCHRONIZE to `access`), as CreateFileW opens a file for synchronous use.
NTSTATUS open_relative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG disposition,
                       ULONG options, Handle* opened, ULONG share = kShareAll);

// `file`'s attributes and reparse tag (0 where it is no reparse point);
// false, with the last error, where they cannot be had.
bool attribute_tag(HANDLE file, DWORD* attributes, DWORD* tag);

// Whether a reparse point leads elsewhere: a symbolic link or a junction.
// Other reparse points (cloud files, deduplicated files) are what they seem.
bool is_link(DWORD attributes, DWORD tag);

// The name in `folder` that what answers to `leaf` has in full, which an
// 8.3 short name does not: from a listing of the folder through a handle of
// its own, for a listing keeps the pattern it was first asked with. False
// where nothing answers or the folder cannot be listed.
bool full_name_of(HANDLE folder, std::wstring_view leaf, std::wstring* name);

// Each name in `folder` handed to `each` with its 8.3 short name ("" for
// none), from a listing through a handle of its own, until `each` says
// false; whether every name was handed on.
bool list_names(
    HANDLE folder,
    const std::function<bool(std::wstring_view name, std::wstring_view short_name)>& each);

// Gives `file` the name `leaf` in `folder`, replacing what is there only if
// `replace`: NtSetInformationFile with FileRenameInformation's RootDirectory.
NTSTATUS rename_relative(HANDLE file, HANDLE folder, std::wstring_view leaf, bool replace);

}  // namespace pack::platform::windows
