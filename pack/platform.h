// SPDX-License-Identifier: MIT
// What the reader needs of the operating system. Each platform has a file of
// its own (platform_posix.cpp, platform_windows.cpp); the reader sees only this.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pack/input_stream.h"
#include "pack/output_folder.h"

namespace pack::platform {

// The most bytes handed to one read or write call: the Windows C runtime
// takes an int count, and nothing is gained by larger calls elsewhere.
constexpr std::size_t kMaxIoChunk = std::size_t{1} << 30;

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

// Whether a printed name's bytes 0x80 to 0x9F can be C1 control characters
// (such as CSI, 0x9B), raw or in UTF-8 as C2 80 to C2 9F, to the terminal:
// on POSIX they can; on Windows they are letters of the ANSI code pages.
#ifdef _WIN32
constexpr bool kC1Controls = false;
#else
constexpr bool kC1Controls = true;
#endif

// The file opened for binary reading, or nullptr. So for a folder, and for a
// character device (a terminal, a serial port, /dev/zero, CON, AUX), before
// anything is read: such input never ends or never holds a pack. On POSIX a
// device is not even opened.
std::unique_ptr<InputStream> open_input(const PathChar* path);

// `path` as messages print it: unchanged on POSIX. On Windows its ANSI form,
// one '?' for each letter the code page cannot spell, followed by its UTF-8
// form, each piece behind a zero byte and the whole closed by one; no other
// text in a line holds a zero byte. write_line() prints the piece that suits
// the stream.
std::string shown_path(const PathChar* path);

// Whether `stream`, standard output or the error stream, is a terminal or a
// console, where each line should show at once.
bool is_terminal(std::FILE* stream);

// Writes one whole line to `stream`; false if not all of it went out. At a
// Windows console the line is drawn as its characters, the pack path from its
// UTF-16 form; elsewhere the bytes go out as they are.
bool write_line(std::FILE* stream, std::string_view line);

// Whether the platform can create a file under this name at all; the portable
// checks (absolute, "..") are the reader's. On Windows the name is taken in
// the ANSI code page, as files made there carry them.
bool name_allowed(const std::string& name);

// The working folder, where a run puts its items.
std::unique_ptr<OutputFolder> working_folder();

#ifndef _WIN32
// The system calls by which the working folder makes a file, in the order
// they come. A test can have any of them fail, or interrupt the run there.
enum class Step {
  kOpenUnnamed,    // the unnamed file (O_TMPFILE)
  kProbeLink,      // whether this system links a descriptor in by a name
  kOpenNamed,      // the named temporary file, where there are no unnamed ones
  kMode,           // the final mode, before any data
  kWrite,          // each write of data
  kLink,           // the unnamed file under the item's name
  kLinkTemporary,  // the unnamed file under a temporary name, the item's being taken
  kRename,         // the temporary name over the item's
  kClose,
};
// Called before each step: an error number to fail it with, or 0 to let it go ahead.
using FaultHook = std::function<int(Step)>;
std::unique_ptr<OutputFolder> working_folder(FaultHook fault);
#endif

// A standard stream closed when the process starts would hand its descriptor
// to the next file opened, such as an extracted file, and lines meant for the
// console would land in it. Each one closed is given the null device instead.
// Returns whether standard output was one of them.
bool occupy_closed_standard_streams();

// Has every signal that would end the process (other than one reporting a
// fault in the program itself) remove the temporary file being written, and
// then end the process as it would have.
void remove_temporary_on_interrupt();

}  // namespace pack::platform
