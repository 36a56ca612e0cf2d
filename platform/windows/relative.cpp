// SPDX-License-Identifier: MIT
#include "platform/windows/relative.h"

#include <cstdint>
#include <cwchar>
#include <memory>
#include <new>

// Not declared by every winternl.h.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apc_context, PIO_STATUS_BLOCK io, PVOID buffer,
                                               ULONG length, FILE_INFORMATION_CLASS what,
                                               BOOLEAN single, PUNICODE_STRING mask,
                                               BOOLEAN restart);

namespace pack::platform::windows {

namespace {

// One part as the NT calls take it; false where it is too long for one.
bool as_unicode_string(std::wstring_view name, UNICODE_STRING* unicode) {
  // UNICODE_STRING counts bytes, not characters, in 16-bit fields.
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  // 0xFFFE is the largest even count that a USHORT holds: 32767 characters pass, while 32768 make
  // 65536 bytes, which the casts below would wrap to 0.
  if (bytes > 0xFFFE) return false;
  // Borrowed, not copied: the characters behind `name` must outlive every use of `unicode`. Length
  // bounds them, so they need no terminator.
  unicode->Buffer = const_cast<wchar_t*>(name.data());
  unicode->Length = static_cast<USHORT>(bytes);
  unicode->MaximumLength = static_cast<USHORT>(bytes);
  return true;
}

// The layout of FILE_BOTH_DIR_INFORMATION up to its name, which not every
// winternl.h declares.
struct BothDirInformation {
  // Bytes from the start of this entry to the next one, 0 in the last entry of a buffer.
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  // In bytes, as ShortNameLength is; neither name is terminated.
  ULONG FileNameLength;
  ULONG EaSize;
  CCHAR ShortNameLength;
  WCHAR ShortName[12];
  // The name runs on past the end of the struct, so a buffer needs room beyond sizeof.
  WCHAR FileName[1];
};
constexpr auto kBothDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(3);
constexpr auto kRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);

}  // namespace

// NT calls report by status alone. Setting the last error too lets a caller that reads
// GetLastError() treat them like Win32 calls.
DWORD error_of(NTSTATUS status) {
  const DWORD error = RtlNtStatusToDosError(status);
  SetLastError(error);
  return error;
}

// `*opened` changes only on success. The status comes back raw, for NT_SUCCESS or error_of().
NTSTATUS open_relative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG disposition,
                       ULONG options, Handle* opened, ULONG share) {
  UNICODE_STRING unicode;
  if (!as_unicode_string(name, &unicode)) return static_cast<NTSTATUS>(0xC0000106L);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Synchronous handles need SYNCHRONIZE, or the open is rejected. In return, a directory query on
  // the handle has finished when it returns, so the callers here pass no event.
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                   share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (NT_SUCCESS(status)) opened->reset(handle);
  return status;
}

// Both results are written only on success, and the tag is 0 for a file that is no reparse point.
bool attribute_tag(HANDLE file, DWORD* attributes, DWORD* tag) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) return false;
  *attributes = info.FileAttributes;
  *tag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
  return true;
}

// Other reparse points, such as placeholders of cloud storage, are not links.
bool is_link(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// The leaf serves as a search mask, which matches short names as well: "QUARTE~1.DOC" can give
// "Quarterly Report 2024.docx". False means either no match or a failed call.
bool full_name_of(HANDLE folder, std::wstring_view leaf, std::wstring* name) {
  // A handle of its own has the right to list and its own place in the listing, whatever `folder`
  // was opened for.
  Handle listing;
  // The folder itself: an empty name relative to its handle.
  if (!NT_SUCCESS(open_relative(folder, L"", FILE_LIST_DIRECTORY, FILE_OPEN, FILE_DIRECTORY_FILE,
                                &listing))) {
    return false;
  }
  UNICODE_STRING mask;
  if (!as_unicode_string(leaf, &mask)) return false;
  // Room for one entry with the longest name a part may have.
  alignas(8) unsigned char buffer[sizeof(BothDirInformation) + 256 * sizeof(wchar_t)];
  IO_STATUS_BLOCK io;
  const NTSTATUS status =
      NtQueryDirectoryFile(listing.get(), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                           kBothDirectoryInformation, TRUE, &mask, TRUE);
  if (!NT_SUCCESS(status)) return false;
  const auto* entry = reinterpret_cast<const BothDirInformation*>(buffer);
  name->assign(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
  return true;
}

// True only once the whole folder is listed; a false from `each` stops the listing and is returned
// like a failure. The views point into a buffer that is refilled, so `each` must copy what it
// keeps. "." and ".." are not filtered out.
bool list_names(
    HANDLE folder,
    const std::function<bool(std::wstring_view name, std::wstring_view short_name)>& each) {
  constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
  constexpr std::size_t kBufferBytes = std::size_t{64} << 10;
  Handle listing;
  if (!NT_SUCCESS(open_relative(folder, L"", FILE_LIST_DIRECTORY, FILE_OPEN, FILE_DIRECTORY_FILE,
                                &listing))) {
    return false;
  }
  // Not zero-filled: each call fills what it hands back.
  std::unique_ptr<std::uint64_t[]> buffer(new (std::nothrow) std::uint64_t[kBufferBytes / 8]);
  if (!buffer) return false;
  // Only the first query restarts the scan; the later ones go on from where it stopped.
  for (BOOLEAN first = TRUE;; first = FALSE) {
    IO_STATUS_BLOCK io;
    const NTSTATUS status = NtQueryDirectoryFile(listing.get(), nullptr, nullptr, nullptr, &io,
                                                 buffer.get(), static_cast<ULONG>(kBufferBytes),
                                                 kBothDirectoryInformation, FALSE, nullptr, first);
    // Tested before NT_SUCCESS, which counts this status as a failure though it is the normal end.
    if (status == kNoMoreFiles) return true;
    if (!NT_SUCCESS(status)) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.get());
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const BothDirInformation*>(bytes + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      const std::wstring_view short_name(
          entry->ShortName, static_cast<std::size_t>(entry->ShortNameLength) / sizeof(wchar_t));
      if (!each(name, short_name)) return false;
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

NTSTATUS rename_relative(HANDLE file, HANDLE folder, std::wstring_view leaf, bool replace) {
  const std::size_t name_bytes = leaf.size() * sizeof(wchar_t);
  // The struct's own one-character FileName leaves room for the terminator. With a 24-byte struct,
  // "x.txt" takes 24 + 10 = 34 bytes, and 34 / 8 + 1 gives five 8-byte words, aligned for the
  // handle inside.
  const std::size_t size = sizeof(FILE_RENAME_INFO) + name_bytes;
  std::unique_ptr<std::uint64_t[]> storage(new (std::nothrow) std::uint64_t[size / 8 + 1]);
  if (!storage) return static_cast<NTSTATUS>(0xC0000017L);  // no memory
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.get());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = folder;
  // The terminator is not counted.
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::wmemcpy(info->FileName, leaf.data(), leaf.size());
  info->FileName[leaf.size()] = L'\0';
  // NtSetInformationFile, not SetFileInformationByHandle: wine's makes the
  // name a full path from the working folder before the root is looked at.
  // On Windows both hand RootDirectory and the name on as they are.
  IO_STATUS_BLOCK io;
  return NtSetInformationFile(file, &io, info, static_cast<ULONG>(size), kRenameInformation);
}

}  // namespace pack::platform::windows
