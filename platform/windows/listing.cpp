// SPDX-License-Identifier: MIT
// What the lister asks of the system: standard input as the pack, what stands
// at a name, and names as other tools read them.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "pack/windows_names.h"
#include "platform/file_stream.h"
#include "platform/platform.h"
#include "platform/windows/folder_names.h"
#include "platform/windows/handle.h"
#include "platform/windows/names.h"

namespace pack::platform {

namespace {

std::optional<std::string> in_code_page(UINT code_page, const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const bool utf8 = code_page == CP_UTF8;
  BOOL lost = FALSE;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL* lost_at = utf8 ? nullptr : &lost;
  const int n =
      WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, lost_at);
  if (n <= 0 || lost) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(code_page, flags, wide.data(), size, bytes.data(), n, nullptr, lost_at) !=
          n ||
      lost) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::unique_ptr<InputStream> open_standard_input() {
  _setmode(_fileno(stdin), _O_BINARY);
  return std::make_unique<FileStream>(stdin, std::nullopt);
}

std::vector<NamePart> name_parts(const std::string& name) {
  std::vector<NamePart> parts;
  std::wstring wide;
  if (name.empty() || !windows::to_wide(name, &wide)) return parts;
  // Split as characters: a trail byte of a double-byte character may be '\\'.
  const std::u16string units = windows::utf16(wide);
  windows_names::CharacterParts split(units);
  std::u16string_view view;
  while (split.next(&view)) {
    if (view.empty() || view == u".") continue;
    const std::wstring part(view.begin(), view.end());
    const std::optional<std::string> key = in_code_page(CP_UTF8, windows::folded(part));
    parts.push_back(NamePart{key ? *key : std::string(), windows::to_ansi(part),
                             !windows_names::is_device_name(view)});
  }
  return parts;
}

namespace {

// Where a link leads, as its reparse data tells: a symbolic link's target,
// relative or full, or a junction's full one; empty for any other kind.
std::wstring link_target(const std::wstring& path, bool* relative) {
  const Handle link(CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!link) return {};
  std::vector<unsigned char> data(std::size_t{16} << 10);
  DWORD n = 0;
  if (!DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                       static_cast<DWORD>(data.size()), &n, nullptr) ||
      n < 16) {
    return {};
  }
  // The data's tag, then the offset and length in bytes of the target
  // within the names that follow; a symbolic link's flags come first.
  DWORD tag = 0;
  std::memcpy(&tag, data.data(), sizeof tag);
  std::size_t names_at = 16;
  ULONG flags = 0;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    names_at = 20;
    if (n < names_at) return {};
    std::memcpy(&flags, data.data() + 16, sizeof flags);
  } else if (tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return {};
  }
  USHORT offset = 0, length = 0;
  std::memcpy(&offset, data.data() + 8, sizeof offset);
  std::memcpy(&length, data.data() + 10, sizeof length);
  if (names_at + offset + length > n) return {};
  std::wstring target(length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), data.data() + names_at + offset, target.size() * sizeof(wchar_t));
  *relative = tag == IO_REPARSE_TAG_SYMLINK && (flags & 1) != 0;  // SYMLINK_FLAG_RELATIVE
  if (!*relative && target.rfind(L"\\??\\", 0) == 0) target.erase(0, 4);
  return target;
}

// Puts the parts of `path` on `left`, the first last, to be taken first.
void push_parts(std::wstring_view path, std::vector<std::wstring>* left) {
  std::vector<std::wstring> parts;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find_first_of(L"\\/", at), path.size());
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  left->insert(left->end(), parts.rbegin(), parts.rend());
}

std::wstring joined(const std::wstring& folder, const std::wstring& part) {
  return folder.empty() || folder.back() == L'\\' ? folder + part : folder + L'\\' + part;
}

// The links that the walk of `name` follows, each with the folder that
// holds it, keyed as name_parts() keys: walked part by part, each link's
// target read and walked in its place, up to where the walk ends.
std::vector<LinkEntry> links_on_the_way(const std::wstring& name) {
  std::vector<LinkEntry> links;
  std::vector<std::wstring> left;
  push_parts(name, &left);
  std::wstring at = windows::long_path(L".");
  for (int hops = 0; !left.empty() && !at.empty();) {
    const std::wstring part = std::move(left.back());
    left.pop_back();
    if (part == L".") continue;
    if (part == L"..") {
      // As the system takes ".." in a path: by its letters, not past the root.
      const std::size_t cut = at.find_last_of(L'\\', at.size() - 2);
      if (cut != std::wstring::npos && cut > 6) at.resize(cut);
      continue;
    }
    const std::wstring next = joined(at, part);
    const DWORD attributes = GetFileAttributesW(next.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) break;
    bool relative = false;
    const std::wstring target =
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? link_target(next, &relative) : L"";
    if (!target.empty()) {
      const windows::FileIdentity folder = windows::identity_of(at);
      const std::optional<std::string> key = in_code_page(CP_UTF8, windows::folded(part));
      // As the system's own limit on links in one path.
      if (++hops > 63 || !folder.known || !key) break;
      links.push_back(LinkEntry{{folder.volume, folder.index}, *key});
      if (relative) {
        if (target[0] == L'\\') break;  // from the drive's root: not followed here
        push_parts(target, &left);
      } else {
        if (target.size() < 3 || target[1] != L':') break;
        at = windows::long_path(target.substr(0, 3));
        push_parts(std::wstring_view(target).substr(3), &left);
      }
      continue;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) break;
    at = next;
  }
  return links;
}

}  // namespace

Standing follow(const std::string& name) {
  std::wstring wide;
  if (!windows::to_wide(name.empty() ? std::string(".") : name, &wide))
    return {AtName::kOther, {}, {}};
  const std::wstring path = windows::long_path(wide);
  if (path.empty()) return {AtName::kOther, {}, {}};
  Standing standing;
  standing.links = links_on_the_way(wide);
  // Opened through every link, as the path of an item's folder is.
  const Handle folder = windows::open_to_look(path);
  if (!folder) {
    const DWORD error = GetLastError();
    standing.what = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                        ? AtName::kNothing
                        : AtName::kOther;
    return standing;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const windows::FileIdentity id = windows::identity_of(folder.get(), &info);
  if (!id.known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    standing.what = AtName::kOther;
    return standing;
  }
  standing.what = AtName::kFolder;
  standing.id = {id.volume, id.index};
  return standing;
}

namespace {

// Whether the file at `path` (in the long-path form) can be renamed over.
// The rename that puts an item in place needs the file's deletion, which a
// program that holds it without FILE_SHARE_DELETE denies. Asking for that
// with every sharing given, of the name itself and not a link's target,
// tells so and changes nothing.
bool replaceable(const std::wstring& path) {
  const Handle file(CreateFileW(
      path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file || GetLastError() != ERROR_SHARING_VIOLATION;
}

}  // namespace

// The working folder judges each name against one read of its folder
// already; what it cannot tell is whether a file there is held.
struct ListingJudge::Folders {
  windows::Steps steps{nullptr};
  std::map<std::wstring, windows::FolderNames> read;  // by the folded folder
};

ListingJudge::ListingJudge(OutputFolder& folder, NativeFile pack, std::uint32_t)
    : folder_(folder), pack_(pack), folders_(std::make_unique<Folders>()) {}

ListingJudge::~ListingJudge() = default;

Refusal ListingJudge::looked_up(const std::string& name) {
  Refusal why = Refusal::kNone;
  folder_.accept(name, pack_, &why);
  return why;
}

Refusal ListingJudge::judge(const std::string& name) {
  const Refusal why = looked_up(name);
  std::wstring wide;
  if (why != Refusal::kNone || !windows::to_wide(name, &wide)) return why;
  const std::wstring path = windows::long_path(wide);
  if (path.empty()) return why;
  // Only a name that the folder holds is opened: under wine a name that is
  // not there costs a read of the whole folder.
  const std::size_t leaf = windows::leaf_of(path);
  const std::wstring folder = path.substr(0, leaf);
  const std::wstring key = windows::folded(folder);
  auto found = folders_->read.find(key);
  if (found == folders_->read.end()) {
    windows::FolderNames names;
    if (!names.read(folder, folders_->steps)) return why;
    found = folders_->read.emplace(key, std::move(names)).first;
  }
  if (!found->second.may_hold(std::wstring_view(path).substr(leaf))) return why;
  return replaceable(path) ? why : Refusal::kNotReplaceable;
}

std::optional<std::string> name_in_utf8(const std::string& name) {
  std::wstring wide;
  if (name.empty()) return std::string();
  if (!windows::to_wide(name, &wide)) return std::nullopt;
  return in_code_page(CP_UTF8, wide);
}

std::optional<std::string> name_for_tools(const std::string& name) {
  // A console draws the name from the ANSI code page itself.
  if (is_terminal(stdout)) return name;
  std::wstring wide;
  if (!name.empty() && !windows::to_wide(name, &wide)) return std::nullopt;
  const UINT console = GetConsoleOutputCP();
  return in_code_page(console == 0 ? CP_ACP : console, wide);
}

void survive_broken_pipe() {}

}  // namespace pack::platform
