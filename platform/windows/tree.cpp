// SPDX-License-Identifier: MIT
// The packer's walk on Windows: folders listed by FindFirstFileExW under
// their full long-path form, names stored in the ANSI code page exactly, with
// no best-fit look-alikes.
#include <windows.h>

#include <string>

#include "pack/windows_names.h"
#include "platform/packing.h"
#include "platform/windows/handle.h"
#include "platform/windows/names.h"

namespace pack::platform {

namespace {

using windows::FileIdentity;

FileId file_id(const FileIdentity& id) { return FileId{id.volume, id.index, id.known, false}; }

// The reparse points that are links: what -L follows, and what is refused
// without it.
bool is_link(DWORD reparse_tag) {
  return reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT;
}

class WindowsSource : public PackSource {
 public:
  WindowsSource(std::wstring base, FileIdentity out, std::wstring out_leaf)
      : base_(std::move(base)), out_(out), out_leaf_(std::move(out_leaf)) {}

  bool look(const std::string& path, Entry* entry, std::string* error) override {
    const Handle h = windows::open_to_look(full(path));
    if (!h) {
      *error = windows::error_text(GetLastError());
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const FileIdentity id = windows::identity_of(h.get(), &info);
    const DWORD type = GetFileType(h.get());
    *entry = Entry{};
    if (!id.known || type != FILE_TYPE_DISK) {
      entry->kind = Kind::kDevice;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      entry->kind = Kind::kFolder;
      entry->id = file_id(id);
    } else {
      entry->kind = Kind::kFile;
      entry->size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
      entry->id = file_id(id);
      const DWORD attributes = GetFileAttributesW(full(path).c_str());
      entry->id.through_link =
          attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    entry->is_out = windows::same_file(id, out_);
    if (!path.empty()) entry->long_name = long_name(path);
    return true;
  }

  bool list(const std::string& path, std::vector<Entry>* entries, FileId* listed,
            std::string* error) override {
    const std::wstring folder = full(path);
    // The folder that the listing reads, through a link where one stands at
    // its name: the walk judges it by its identity.
    const Handle opened = windows::open_to_look(folder);
    const FileIdentity folder_id = opened ? windows::identity_of(opened.get()) : FileIdentity{};
    if (!folder_id.known) {
      *error = windows::error_text(GetLastError());
      return false;
    }
    *listed = file_id(folder_id);
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      *error = windows::error_text(GetLastError());
      return false;
    }
    do {
      const std::wstring_view leaf(found.cFileName);
      if (leaf == L"." || leaf == L"..") continue;
      Entry e;
      e.name_held = windows::ansi_exact(leaf, &e.leaf);
      // Named as names are printed: each letter the code page lacks a `?`.
      if (!e.name_held) e.leaf = windows::to_ansi(leaf);
      // Only symbolic links and junctions are links: another reparse point
      // (a file of a cloud's or of deduplication) is the file or folder it
      // says it is.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link(found.dwReserved0)) {
        e.kind = Kind::kLink;
      } else {
        const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        e.kind = is_folder ? Kind::kFolder : Kind::kFile;
        if (!is_folder) e.size = std::uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow;
        // The listing gives no identity: the entry is looked at for it, so
        // that what is copied or walked can be told to be what was listed.
        const std::wstring file = folder + L"\\" + std::wstring(leaf);
        const Handle h(CreateFileW(
            file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        const FileIdentity id = h ? windows::identity_of(h.get()) : FileIdentity{};
        if (!id.known) {
          *error = windows::error_text(GetLastError());
          entries->push_back(std::move(e));
          FindClose(find);
          return false;
        }
        e.id = file_id(id);
      }
      // Only an entry of the pack's own name can be the pack: the others are
      // not opened for their identity.
      if (out_.known &&
          CompareStringOrdinal(leaf.data(), static_cast<int>(leaf.size()), out_leaf_.data(),
                               static_cast<int>(out_leaf_.size()), TRUE) == CSTR_EQUAL) {
        e.is_out =
            windows::same_file(windows::identity_of(folder + L"\\" + std::wstring(leaf)), out_);
      }
      entries->push_back(std::move(e));
    } while (FindNextFileW(find, &found));
    const DWORD last = GetLastError();
    FindClose(find);
    if (last != ERROR_NO_MORE_FILES) {
      *error = windows::error_text(last);
      return false;
    }
    return true;
  }

  NativeFile open_file(const PlannedItem& item, bool* link, std::string* error) override {
    const DWORD flags =
        FILE_FLAG_SEQUENTIAL_SCAN | (item.id.through_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    Handle h(CreateFileW(full(item.name).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr));
    if (!h) {
      *error = windows::error_text(GetLastError());
      return kNoFile;
    }
    // Opened as it stands, a link or junction is the link itself. Another
    // reparse point is opened again through its filter, which serves its
    // data; its identity tells whether it is still the file walked.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!item.id.through_link &&
        GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      if (is_link(tag.ReparseTag)) {
        *link = true;
        return kNoFile;
      }
      h = Handle(CreateFileW(full(item.name).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
      if (!h) {
        *error = windows::error_text(GetLastError());
        return kNoFile;
      }
    }
    return native_file_of(h.release());
  }

  bool names_out(const PathChar* path) override {
    return windows::same_file(windows::identity_of(path), out_);
  }

 private:
  std::wstring full(const std::string& path) const {
    std::wstring wide = windows::from_code_page(CP_ACP, path);
    for (wchar_t& c : wide) {
      if (c == L'/') c = L'\\';
    }
    return wide.empty() ? base_ : base_ + L"\\" + wide;
  }

  // `path` with the long names of the parts it gives as short (8.3) ones,
  // in stored bytes; empty where it gives none. Each part is looked up in its
  // folder, which gives its long name (GetLongPathNameW keeps the "\\?\\"
  // form short under wine).
  std::string long_name(const std::string& path) const {
    const std::u16string given = windows::utf16(windows::from_code_page(CP_ACP, path));
    std::wstring longer, folder = base_;
    bool short_part = false;
    windows_names::CharacterParts parts(given);
    std::u16string_view part;
    while (parts.next(&part)) {
      const std::wstring leaf(part.begin(), part.end());
      WIN32_FIND_DATAW found;
      const HANDLE find = FindFirstFileW((folder + L"\\" + leaf).c_str(), &found);
      if (find == INVALID_HANDLE_VALUE) return {};
      FindClose(find);
      const std::wstring named(found.cFileName);
      short_part = short_part || !equal_names(named, leaf);
      folder += L"\\" + named;
      if (!longer.empty()) longer += L'/';
      longer += named;
    }
    std::string bytes;
    return short_part && windows::ansi_exact(longer, &bytes) ? bytes : std::string();
  }

  // As Windows compares names, blind to case.
  static bool equal_names(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  }

  std::wstring base_;  // full, in the long-path form, no separator at its end
  FileIdentity out_;
  std::wstring out_leaf_;
};

}  // namespace

std::unique_ptr<PackSource> open_source(const PathChar* folder, const PathChar* out,
                                        std::string* error) {
  std::wstring base =
      windows::long_path(folder != nullptr ? folder : L".", windows::DeviceNamespace::kKept);
  while (base.size() > 7 && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  const DWORD attributes =
      base.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(base.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = attributes == INVALID_FILE_ATTRIBUTES ? windows::error_text(GetLastError())
                                                   : "not a folder";
    return nullptr;
  }
  const std::wstring out_path(out);
  std::size_t leaf = out_path.size();
  while (leaf > 0 && out_path[leaf - 1] != L'\\' && out_path[leaf - 1] != L'/' &&
         out_path[leaf - 1] != L':') {
    --leaf;
  }
  return std::make_unique<WindowsSource>(std::move(base), windows::identity_of(out_path),
                                         out_path.substr(leaf));
}

bool stored_form(const PathChar* argument, std::string* bytes) {
  return windows::ansi_exact(argument, bytes);
}

namespace {
// As Windows' file systems compare names: upper case by its own table, in
// UTF-8, where '/' stays what it is.
std::string windows_folded(std::string_view name) {
  const std::wstring wide = windows::folded(windows::from_code_page(CP_ACP, name));
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}
}  // namespace

Rules name_rules() {
  Rules rules;
  rules.fold = windows_folded;
  // Names judged by their characters in the ANSI code page, as the
  // unpacker here reads them, and paths split so.
  rules.characters = [](std::string_view name, std::u16string* wide) {
    std::wstring w;
    if (!windows::to_wide(std::string(name), &w)) return false;
    *wide = windows::utf16(w);
    return true;
  };
  rules.lead_byte = [](unsigned char byte) { return IsDBCSLeadByteEx(CP_ACP, byte) != 0; };
  // A pattern's letters as the code page spells them: a lead byte and its
  // trail are one, so that a trail byte of 0x5C is no separator.
  rules.character = [](std::string_view text) -> std::size_t {
    return text.size() >= 2 && IsDBCSLeadByteEx(CP_ACP, static_cast<unsigned char>(text[0])) ? 2
                                                                                             : 1;
  };
  return rules;
}

void close_file(NativeFile file) {
  // Owned from here, and closed as it goes.
  const Handle closed(handle_of(file));
}

}  // namespace pack::platform
