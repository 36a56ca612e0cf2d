// SPDX-License-Identifier: MIT
// What the lister asks of the system: standard input as the pack, what stands
// at a name, and names as other tools read them.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>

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

Standing follow(const std::string& name) {
  std::wstring wide;
  if (!windows::to_wide(name.empty() ? std::string(".") : name, &wide)) return {AtName::kOther, {}};
  const std::wstring path = windows::long_path(wide);
  if (path.empty()) return {AtName::kOther, {}};
  // Opened through every link, as the path of an item's folder is.
  const Handle folder = windows::open_to_look(path);
  if (!folder) {
    const DWORD error = GetLastError();
    return {error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? AtName::kNothing
                                                                           : AtName::kOther,
            {}};
  }
  BY_HANDLE_FILE_INFORMATION info;
  const windows::FileIdentity id = windows::identity_of(folder.get(), &info);
  if (!id.known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return {AtName::kOther, {}};
  }
  return {AtName::kFolder, {id.volume, id.index}};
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
