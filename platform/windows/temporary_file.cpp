// SPDX-License-Identifier: MIT
#include "platform/windows/temporary_file.h"

#include <cwchar>
#include <memory>
#include <new>

#include "platform/windows/interrupts.h"
#include "platform/windows/relative.h"

namespace pack::platform::windows {

namespace {

// How long a target held elsewhere is waited for, all tries together.
constexpr DWORD kHeldPatienceMs = 2000;

// The attributes of `target`, a full path where `folder` is null, else a
// name relative to it; INVALID_FILE_ATTRIBUTES where it cannot be looked at.
DWORD attributes_of(HANDLE folder, const std::wstring& target) {
  if (folder == nullptr) return GetFileAttributesW(target.c_str());
  Handle there;
  DWORD attributes = 0;
  DWORD tag = 0;
  if (!NT_SUCCESS(open_relative(folder, target, FILE_READ_ATTRIBUTES, FILE_OPEN,
                                FILE_OPEN_REPARSE_POINT, &there)) ||
      !attribute_tag(there.get(), &attributes, &tag)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributes;
}

// Whether a rename over `target` failed only because another program holds
// it for a moment, as indexers, sync clients and virus scanners do.
bool held_elsewhere(DWORD error, HANDLE folder, const std::wstring& target) {
  if (error == ERROR_SHARING_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  // Denied for good: a file made read-only or a folder since it was judged.
  const DWORD attributes = attributes_of(folder, target);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

}  // namespace

TemporaryFile::~TemporaryFile() {
  if (!file_) return;
  const HandlerHeldOff held;
  if (!placed_) mark(true);
  file_.close();
  set_temporary(INVALID_HANDLE_VALUE);
}

bool TemporaryFile::mark(bool gone) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(gone)};
  return SetFileInformationByHandle(file_.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

bool TemporaryFile::open(std::wstring_view folder) { return create(nullptr, folder); }

bool TemporaryFile::open_in(HANDLE folder) { return create(folder, L""); }

bool TemporaryFile::create(HANDLE folder, std::wstring_view folder_path) {
  static std::uint32_t state = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name(folder_path);
    for (const char* p = kTempPrefix; *p != '\0'; ++p) name += static_cast<wchar_t>(*p);
    for (int i = 0; i < 6; ++i) {
      state = state * 1664525u + 1013904223u;
      name += static_cast<wchar_t>(kLetters[(state >> 16) % (sizeof kLetters - 1)]);
    }
    // The faults are asked for first: a console event that comes now waits
    // for the lock, as one that comes while the file is made does.
    const bool open_fails = steps_.fail(Step::kOpenNamed);
    const DWORD open_error = GetLastError();
    const bool mark_fails = !open_fails && steps_.fail(Step::kMark);
    const DWORD mark_error = GetLastError();
    const HandlerHeldOff held;
    // Shared for deletion only, so that it can go while it is written: it
    // may be renamed and deleted through its handle.
    HANDLE h = INVALID_HANDLE_VALUE;
    if (!open_fails && folder == nullptr) {
      h = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    } else if (!open_fails) {
      // As CreateFileW makes it, but named relative to the folder's handle.
      Handle made;
      const NTSTATUS status =
          open_relative(folder, name, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_CREATE,
                        FILE_NON_DIRECTORY_FILE, &made, FILE_SHARE_DELETE);
      if (NT_SUCCESS(status)) {
        h = made.release();
      } else {
        error_of(status);
      }
    }
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = open_fails ? open_error : GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
      continue;
    }
    file_.reset(h);
    if (mark_fails || !mark(true)) {
      // Unmarked, it would outlive a killed process: gone at once instead.
      const DWORD error = mark_fails ? mark_error : GetLastError();
      file_.close();
      if (folder == nullptr) {
        DeleteFileW(name.c_str());
      } else {
        Handle doomed;
        open_relative(folder, name, DELETE, FILE_OPEN,
                      FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE | FILE_OPEN_REPARSE_POINT,
                      &doomed);
      }
      SetLastError(error);
      return false;
    }
    set_temporary(file_.get());
    return true;
  }
  return false;
}

bool TemporaryFile::keep_attributes(DWORD attributes) {
  if (steps_.fail(Step::kAttributes)) return false;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes | FILE_ATTRIBUTE_ARCHIVE;
  return SetFileInformationByHandle(file_.get(), FileBasicInfo, &basic, sizeof basic) != 0;
}

TemporaryFile::Placed TemporaryFile::rename(HANDLE folder, const std::wstring& target,
                                            bool replace) {
  // A rename through a handle takes the NT form of a full name: "\??\C:\...".
  const std::wstring nt = folder != nullptr ? std::wstring() : L"\\??\\" + target.substr(4);
  const std::size_t name_bytes = nt.size() * sizeof(wchar_t);
  const std::size_t size = sizeof(FILE_RENAME_INFO) + name_bytes;
  std::unique_ptr<std::uint64_t[]> storage(new (std::nothrow) std::uint64_t[size / 8 + 1]);
  if (!storage) return Placed::kFailed;
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.get());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::wmemcpy(info->FileName, nt.c_str(), nt.size() + 1);
  // As before any step, the faults first; then the mark is cleared, for a
  // file marked for deletion cannot be renamed, and set again should the
  // rename fail, all with the handler held off.
  if (steps_.fail(Step::kUnmark)) return Placed::kFailed;
  const bool rename_fails = steps_.fail(replace ? Step::kRenameOver : Step::kRenameNew);
  DWORD error = GetLastError();
  const HandlerHeldOff held;
  if (!mark(false)) return Placed::kFailed;
  if (!rename_fails) {
    bool renamed = false;
    if (folder == nullptr) {
      renamed = SetFileInformationByHandle(file_.get(), FileRenameInfo, info,
                                           static_cast<DWORD>(size)) != 0;
      if (!renamed) error = GetLastError();
    } else {
      const NTSTATUS status = rename_relative(file_.get(), folder, target, replace);
      renamed = NT_SUCCESS(status);
      if (!renamed) error = error_of(status);
    }
    if (renamed) {
      placed_ = true;
      set_temporary(INVALID_HANDLE_VALUE);
      return Placed::kDone;
    }
  }
  mark(true);
  SetLastError(error);
  return Placed::kTaken;
}

TemporaryFile::Placed TemporaryFile::commit(const std::wstring& target, bool replace) {
  return commit(nullptr, target, replace);
}

TemporaryFile::Placed TemporaryFile::commit_in(HANDLE folder, const std::wstring& leaf,
                                               bool replace) {
  return commit(folder, leaf, replace);
}

TemporaryFile::Placed TemporaryFile::commit(HANDLE folder, const std::wstring& target,
                                            bool replace) {
  const DWORD start = GetTickCount();
  while (true) {
    const Placed renamed = rename(folder, target, replace);
    if (renamed != Placed::kTaken) return renamed;
    const DWORD error = GetLastError();
    if (!replace) {
      return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Placed::kTaken
                                                                         : Placed::kFailed;
    }
    if (!held_elsewhere(error, folder, target) || GetTickCount() - start >= kHeldPatienceMs) {
      return Placed::kFailed;
    }
    Sleep(50);
  }
}

bool TemporaryFile::close() {
  const bool fails = steps_.fail(Step::kClose);
  const HandlerHeldOff held;
  if (!placed_) mark(true);
  const bool closed = file_.close();
  set_temporary(INVALID_HANDLE_VALUE);
  return closed && !fails;
}

}  // namespace pack::platform::windows
