// SPDX-License-Identifier: MIT
// Finding the pack data in a file, and turning its items into files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pack/input_stream.h"
#include "pack/output_folder.h"
#include "pack/pack_format.h"
#include "pack/report.h"

namespace pack {

// Whether an operation did its job. A failure has been reported already by the
// operation that met it (or, in one case of locate_pack, left silent).
enum class Status { kOk, kFailed };

// The scan reads the file through a window of this size, so that memory stays
// flat and each piece is still in the processor's cache when it is searched.
constexpr std::size_t kScanWindow = std::size_t{256} << 10;
// Where the input can be mapped, it is searched in place through views that
// end at multiples of this size (and the 15 bytes behind, for a header that
// runs across): few enough calls, and few pages held at once.
constexpr std::size_t kScanView = std::size_t{4} << 20;

// Where the pack data was found, or why not.
enum class Located {
  kAtStart,       // the input begins with a pack header
  kBehind,        // the first pack header behind other content, at `offset`
  kEmpty,         // not a byte of the input could be read
  kNotAPack,      // too short for a header, or no header anywhere
  kUnsearchable,  // not searched: its length unknown, or it could not be read
  kNotReached,    // found behind other content, at `offset`, but the input
                  // could not be moved behind it
};

struct Location {
  Located where = Located::kNotAPack;
  std::uint64_t offset = 0;  // of the pack header, where one was found
  PackHeader header{};       // where found
  bool found() const { return where == Located::kAtStart || where == Located::kBehind; }
};

// Finds the pack data and, where found, leaves `in` on the byte behind its
// header: at offset 0, or else the first valid header anywhere in the input.
// Prints nothing. A header seen before the input could not be read any
// further is taken.
Location find_pack(InputStream& in);

// find_pack() with the unpacker's lines: where the pack was found behind
// other content, or why there is none. Leaves the header in `*header`.
[[nodiscard]] Status locate_pack(InputStream& in, const PackPath& pack_path, Reporter& report,
                                 PackHeader* header);

// An item as far as it is read before its data.
struct ItemHead {
  std::uint32_t number = 0;  // counting from 1
  ItemHeader header{};
  std::string name;               // up to its first zero byte
  std::uint64_t data_offset = 0;  // where its data starts in the input
};

// How reading an item's head ended.
enum class HeadRead {
  kOk,
  kNotAnItem,       // the item header short, or without the magic
  kUnreadableName,  // a name of length 0, too long to hold, or short
};

// Reads item number `k`'s header and name from `in`, leaving it on the data.
HeadRead read_item_head(InputStream& in, std::uint32_t k, ItemHead* head);

// The line that tells why item `k` has no head; none for kOk.
Line head_failure_line(std::uint32_t k, HeadRead read);

// How an item whose head was read ended.
enum class ItemEnd {
  kWritten,       // the name holds the data
  kRefused,       // the name cannot be made into a file here (see `why`)
  kNoMemory,      // no room for the data could be had
  kReadError,     // the data short, or unreadable while it was written
  kCannotCreate,  // the file could not be made, written or put in place
};

struct ItemOutcome {
  ItemEnd end = ItemEnd::kWritten;
  Refusal why = Refusal::kNone;  // for kRefused; kNone where the folder gave no reason
  // `in` stands behind the item's data: false where the name was refused
  // before the data was read.
  bool data_passed = true;
};

// What happens to an item's data: the unpacker makes a file of it; the
// lister judges its name and passes the data by. take_item() calls these in
// the one order that both share.
class ItemSink {
 public:
  virtual ~ItemSink() = default;
  // Whether room for n bytes of data could be had, judged without them.
  virtual bool room_for(InputStream& in, std::size_t n) = 0;
  // Whether a file can be made under the name, judged without writing; if
  // not, why, where the folder tells.
  virtual bool accept(InputStream& in, const ItemHead& head, Refusal* why) = 0;
  // Takes the data, leaving `in` on the next item header; or, for data read
  // as it is written (a large item from a pipe), on the data still.
  virtual Fetch take(InputStream& in, const ItemHead& head) = 0;
  // Makes the accepted name hold the data taken.
  virtual Written finish(const ItemHead& head) = 0;
};

// Hands the data of the item whose head was just read to `sink`. Where the
// input's length shows that the data is all there and room for it can be
// had, the name is judged before the data is read; otherwise a short read or
// a lack of memory keeps its place before the name's refusal. Data that the
// sink writes as it reads it and leaves part way, for a refused name or a
// file that failed, is read by to its end before the outcome is told, so
// that the order is the same.
ItemOutcome take_item(InputStream& in, const ItemHead& head, ItemSink& sink);

// The line that tells of an item that ended as `outcome`; none for kWritten.
Line item_end_line(const ItemHead& head, const ItemOutcome& outcome);

// Reads item number `k` from `in` and writes it to its own file in `folder`,
// with the unpacker's lines; leaves `in` on the next item header.
[[nodiscard]] Status extract_item(InputStream& in, std::uint32_t k, Reporter& report,
                                  ItemBuffer& buffer, OutputFolder& folder);

}  // namespace pack
