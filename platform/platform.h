// SPDX-License-Identifier: MIT
// What the program needs of the operating system, behind this one header.
// Each platform has a folder of its own, platform/linux and platform/windows,
// a file there for each concern; the reader and the driver see only this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/input_stream.h"
#include "pack/output_folder.h"
#include "pack/overlay.h"
#include "pack/report.h"

namespace pack::platform {

// The most bytes handed to one read or write call: the Windows C runtime
// takes an int count, and nothing is gained by larger calls elsewhere.
constexpr std::size_t kMaxIoChunk = std::size_t{1} << 30;

// Items of this size or more, read from a regular file, are handed to the
// output folder as a range of the pack, which it copies without a buffer of
// the item's size.
constexpr std::size_t kCopyAtLeast = std::size_t{1} << 20;

// The prefix of the temporary file an item is written to before it takes its
// name, so that one left behind by a power cut says what it is.
constexpr char kTempPrefix[] = ".zedarorav-";

// The characters of the command line and of the pack path as the platform
// opens it: bytes on POSIX; UTF-16 on Windows, where the ANSI code page cannot
// spell every name.
#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

// --- Input (input.cpp) ---

// The file opened for binary reading, or nullptr. So for a folder, and for a
// character device (a terminal, a serial port, /dev/zero, CON, AUX), before
// anything is read: such input never ends or never holds a pack. On POSIX a
// device is not even opened.
std::unique_ptr<InputStream> open_input(const PathChar* path);

// Where the search through mapped views stands when a test's hook is called:
// before each view is had, and once it is mapped (at `pages`, `span` bytes
// from a page boundary at or before `offset`), before it is searched. The
// hook may shorten the file there, or make a page of the view fail.
enum class ViewStage { kBefore, kMapped };
using ViewHook =
    std::function<void(ViewStage, std::uint64_t offset, void* pages, std::size_t span)>;
// The C stream's buffer of an input: many small items are read in pieces
// this large. A reader that reads ahead by itself, as the lister does, asks
// for none (0), so that what it passes by is never read.
constexpr std::size_t kStreamBuffer = std::size_t{64} << 10;
std::unique_ptr<InputStream> open_input(const PathChar* path, ViewHook hook,
                                        std::size_t buffer = kStreamBuffer);

// --- The console (console.cpp) ---

// `path` as lines print it (see PackPath).
PackPath pack_path(const PathChar* path);

// Whether `stream`, standard output or the error stream, is a terminal or a
// console, where each line should show at once.
bool is_terminal(std::FILE* stream);

// What bytes 0x80 to 0x9F of the names and the pack path in a line are to
// this platform's terminals and consoles, and so how lines show them: C1
// control characters on POSIX, letters of the ANSI code pages on Windows.
C1 printed_c1();

// Writes one whole line to `stream`; false if not all of it went out. At a
// Windows console the line is drawn as its characters, each piece converted
// from its own encoding; elsewhere the bytes go out as they are.
bool write_line(std::FILE* stream, const Line& line);

// The width in columns of the terminal or console that `stream` is; none
// where it cannot be had.
std::optional<std::size_t> terminal_columns(std::FILE* stream);

// Draws `text` on the terminal or console that `stream` is, where the cursor
// stands: the progress line, which has no control character but carriage
// returns. Its bytes as they are on POSIX; at a Windows console read as UTF-8
// and drawn by WriteConsoleW, with no escape sequences.
void draw_on_terminal(std::FILE* stream, std::string_view text);

// The columns that the progress line now covers on the error stream's
// terminal or console, 0 for none: a signal or console event that ends the
// run blanks them first, so that what the shell prints next does not run
// into the line.
void covered_on_terminal(std::size_t columns);

// A standard stream closed when the process starts would hand its descriptor
// to the next file opened, such as an extracted file, and lines meant for the
// console would land in it. Each one closed is given the null device instead.
// Returns whether standard output was one of them.
bool occupy_closed_standard_streams();

// --- The output folder (output_folder.cpp, temporary_file.cpp, item_copy.cpp) ---

// The system calls by which the working folder makes a file, in the order
// they come; each platform names its own. A test can have any of them fail,
// or interrupt the run there.
enum class Step {
#ifdef _WIN32
  kOpenNamed,   // CreateFileW: the temporary file, under a name of our own
  kMark,        // the new file marked for deletion, so that nothing is left
                // however the process ends
  kAttributes,  // the attributes kept from the file replaced, before any data
  kPackLength,  // GetFileSizeEx: whether the pack holds the item's range
  kMapping,     // CreateFileMappingW: the pack's mapping, once per item
  kView,        // MapViewOfFile: each view of the mapping
  kReadBuffer,  // the buffer the pack is read into where no view is had
  kRead,        // ReadFile: each piece of the pack read into it
  kWrite,       // WriteFile: each write of data
  kUnmark,      // the deletion mark cleared, just before the rename
  kRenameNew,   // the rename to the item's free name, which never replaces
  kRenameOver,  // the rename over the file at the item's name
  kClose,       // CloseHandle
  kLookUp,      // each call that resolves a name in the item's folder (the
                // folder's listing, a name looked at), not a step of the write
  kOpenFolder,  // NtCreateFile: a folder on an item's way in a chosen folder
                // opened, relative to its parent's handle
  kMakeFolder,  // NtCreateFile: such a folder made where it is missing
#else
  kOpenUnnamed,    // the unnamed file (O_TMPFILE)
  kProbeLink,      // whether this system links a descriptor in by a name
  kOpenNamed,      // the named temporary file, where there are no unnamed ones
  kMode,           // fchmod: the final mode, before any data
  kReserve,        // fallocate: the blocks of a large item taken at once
  kCopyRange,      // each copy_file_range from the pack
  kPipe,           // pipe2: the pipe that splice moves pages through
  kPipeSize,       // F_SETPIPE_SZ: that pipe made large
  kSpliceIn,       // each splice from the pack into the pipe
  kSpliceOut,      // each splice from the pipe into the file
  kView,           // mmap: each view of the pack
  kPopulate,       // madvise: the view's pages read in at once
  kReadBuffer,     // the buffer the pack is read into where no view is had
  kRead,           // pread: each piece of the pack read into it; also the
                   // byte read to tell whose an EIO of copy_file_range is
  kWrite,          // write: each write of data
  kLink,           // the unnamed file linked in under the item's free name
  kLinkTemporary,  // the unnamed file linked in under a temporary name, the
                   // item's being taken
  kRename,         // renameat of the temporary name over the item's name
  kClose,          // close
  kLookUp,         // fstatat: the item's name looked up in its folder, not a
                   // step of the write
  kMakeFolder,     // mkdirat: a chosen folder, or a folder on an item's way
                   // in it
  kOpenFolder,     // openat: a chosen folder, or a folder on an item's way
                   // in it, opened as a real folder only
#endif
};
// Called before each step: an error number to fail it with (errno on POSIX,
// a Windows error code on Windows), or 0 to let it go ahead.
using FaultHook = std::function<int(Step)>;

// The working folder, where a run puts its items. A test may also have each
// call of a way of copying a range move at most `most_per_call` bytes, as a
// kernel may stop a call short, so that an item takes many calls (0: as the
// way has it).
std::unique_ptr<OutputFolder> working_folder();
std::unique_ptr<OutputFolder> working_folder(FaultHook fault, std::size_t most_per_call = 0);

// --- A chosen folder (chosen_folder.cpp) ---

// What a chosen folder does where something stands at an item's name.
enum class Existing {
  kReplace,  // a file is replaced as the working folder replaces it
  kKeep,     // anything at all (a file, a folder, a link, even a dangling
             // one) is kept: accept() refuses with Refusal::kKept, and a
             // name taken between accept() and create() gives Written::kKept,
             // the file taking its name only by a call that never replaces
};

// Why a chosen folder could not be had.
enum class FolderTrouble { kNone, kCannotMake, kCannotEnter };

// What a test may do to a chosen folder: fail any step (the working folder's
// and the folder steps), or act just before a folder on an item's way is
// opened (`parent` inside the chosen folder, "" for itself, and `part`), as
// another program could, to swap a link in.
struct ChosenFolderSeams {
  FaultHook fault;
  std::function<void(const std::string& parent, const std::string& part)> opening;
};

// Where zedarorav-extract puts its items: `dir`, made if it does not exist
// (not its parents), or the working folder where `dir` is null. `dir` as
// given may be or pass through a link; inside it, the folders on an item's
// way are made or entered as the item needs them, each part made and opened
// relative to its parent's descriptor or handle, only as a real folder: never
// through a link, even one standing there already, never over a file, and
// never for a name that the working folder would refuse for another reason.
// Such a refusal is Refusal::kNoFolder. Null where `dir` cannot be made or
// entered, with which in `*trouble` and the system's words in `*reason`.
std::unique_ptr<OutputFolder> chosen_folder(const PathChar* dir, Existing existing,
                                            FolderTrouble* trouble, std::string* reason,
                                            ChosenFolderSeams seams = {});

// --- zedarorav-extract's command line and streams (extract_streams.cpp) ---

// The arguments as they were typed. On Windows the C runtime's start-up
// expands wildcards for the other programs, so the command line is read
// again there, unexpanded, and a NAME such as "*.txt" reaches the run as
// written; elsewhere `argv` as it is.
std::vector<std::basic_string<PathChar>> typed_arguments(int argc, const PathChar* const* argv);

// Standard output carries bytes as they are: binary mode on Windows.
void standard_output_as_bytes();

// Whether a pack can be read from standard input: not on Windows, where the
// reader needs the pack as a file.
#ifdef _WIN32
constexpr bool kPackFromStandardInput = false;
#else
constexpr bool kPackFromStandardInput = true;
#endif

// --- Interrupts (interrupts.cpp) ---

// Has every signal or console event that would end the process (other than
// one reporting a fault in the program itself) remove the temporary file
// being written, and then end the process as it would have.
void remove_temporary_on_interrupt();

// Has a write past the file size limit (ulimit -f) fail with EFBIG, for the
// run to report, rather than end the process with SIGXFSZ; called before
// remove_temporary_on_interrupt(), which leaves an ignored signal alone.
// Nothing to do where there is no such limit.
void report_file_size_limit();

// --- What the lister asks of the system (listing.cpp) ---

// Standard input as the pack: read forward, its length never taken.
std::unique_ptr<InputStream> open_standard_input();

// The separator that folder names printed for other tools carry.
#ifdef _WIN32
constexpr char kFolderSeparator = '\\';
#else
constexpr char kFolderSeparator = '/';
#endif

// An item name's parts as this platform's file system tells them apart.
using NamePart = pack::NamePart;
// Empty where the name is no name of this platform at all.
std::vector<NamePart> name_parts(const std::string& name);

// What a name leads to, followed through every link as the unpacker follows
// the folders on an item's way, and the identity of a folder there; "" is
// the working folder.
using AtName = pack::AtName;
using Standing = pack::Standing;
Standing follow(const std::string& name);

// The unpacker's verdict on each name in the folder as it stands, as
// `folder`'s accept() gives it, but judged against one read of each folder
// that the names lead into, kept for the listing, wherever that read tells
// all (one lookup per name elsewhere); on Windows also not-replaceable for a
// file that another program holds without sharing its deletion, which the
// rename would meet. `items`: the pack's count, past which a folder's names
// are not read.
class ListingJudge {
 public:
  ListingJudge(OutputFolder& folder, NativeFile pack, std::uint32_t items);
  ~ListingJudge();
  ListingJudge(const ListingJudge&) = delete;
  ListingJudge& operator=(const ListingJudge&) = delete;
  Refusal judge(const std::string& name);

 private:
  struct Folders;
  Refusal looked_up(const std::string& name);  // by `folder_` itself

  OutputFolder& folder_;
  NativeFile pack_;
  std::unique_ptr<Folders> folders_;
};

// The name of the file that an item name makes, in UTF-8: the bytes on POSIX,
// where they are UTF-8; from the ANSI code page on Windows. None where it
// cannot be read so.
std::optional<std::string> name_in_utf8(const std::string& name);

// A folder name as other tools on standard output read it: its bytes on
// POSIX; on Windows in the console's code page (the ANSI one without a console), so
// that cmd's `for /f` and PowerShell read it whole. None where it cannot be
// spelled there.
std::optional<std::string> name_for_tools(const std::string& name);

// A write to a closed pipe fails instead of ending the process, so that the
// lister can say so and end with its status.
void survive_broken_pipe();

}  // namespace pack::platform
