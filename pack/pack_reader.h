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

// Leaves `in` on the byte behind the pack header, which is stored in `*header`.
// The header is at offset 0, or else the first valid one anywhere in the file.
[[nodiscard]] Status locate_pack(InputStream& in, const PackPath& pack_path, Reporter& report,
                                 PackHeader* header);

// An item as far as it is read before its data.
struct ItemHead {
  std::uint32_t number = 0;  // counting from 1
  ItemHeader header{};
  std::string name;               // up to its first zero byte
  std::uint64_t data_offset = 0;  // where its data starts in the input
};

// What a walk over the items does with each one: the unpacker makes a file of
// it; the lister judges its name and passes its data by. The walk keeps the
// order of the steps and the lines of each failure, so that the two never
// tell a pack apart.
class ItemSink {
 public:
  virtual ~ItemSink() = default;
  // The head is read; the data is not.
  virtual void begin(const ItemHead& head) { (void)head; }
  // Whether room for n bytes of data could be had, judged without them.
  virtual bool room_for(InputStream& in, std::size_t n) = 0;
  // Whether a file can be made under the name, judged without writing.
  virtual bool accept(InputStream& in, const ItemHead& head) = 0;
  // Takes the data, leaving `in` on the next item header.
  virtual Fetch take(InputStream& in, const ItemHead& head) = 0;
  // Makes the accepted name hold the data taken.
  virtual Written finish(const ItemHead& head) = 0;
};

// Reads item number `k` from `in`: its head, then its data handed to `sink`.
// Each failure is reported with the unpacker's line for it.
[[nodiscard]] Status walk_item(InputStream& in, std::uint32_t k, Reporter& report, ItemSink& sink);

// Reads item number `k` from `in` and writes it to its own file in `folder`;
// leaves `in` on the next item header.
[[nodiscard]] Status extract_item(InputStream& in, std::uint32_t k, Reporter& report,
                                  ItemBuffer& buffer, OutputFolder& folder);

}  // namespace pack
