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

// Reads item number `k` from `in` and writes it to its own file in `folder`;
// leaves `in` on the next item header.
[[nodiscard]] Status extract_item(InputStream& in, std::uint32_t k, Reporter& report,
                                  ItemBuffer& buffer, OutputFolder& folder);

}  // namespace pack
