// SPDX-License-Identifier: MIT
// Locate pack, then Extract item for each item, on a stream over the input.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/properties.h"
#include "fuzz/scratch.h"
#include "pack/pack_reader.h"
#include "platform/platform.h"

// Plays the input as an in-memory pack and rebuilds the lines of a whole run around the reader's
// own, so that check_run can hold their order against the final status. Items are written into a
// scratch directory, which is emptied after each input so that the next one starts without
// leftovers, and nothing may appear beside it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path scratch = fuzz::make_scratch("zedarorav-reader-fuzz");
  const fuzz::InDirectory in_scratch(scratch);
  // Initialised on the first input only, when in_scratch has already made the scratch directory
  // current.
  static const std::unique_ptr<pack::OutputFolder> folder = pack::platform::working_folder();
  pack::MemoryStream in(std::string(reinterpret_cast<const char*>(data), size));
  fuzz::LineRecorder report;
  pack::PackHeader header;
  bool ok =
      pack::locate_pack(in, pack::PackPath{"fuzz.pack", {}}, report, &header) == pack::Status::kOk;
  if (ok) {
    report.out("fuzz.pack contains " + std::to_string(header.item_count) + " files.\n");
    pack::ItemBuffer buffer;
    for (std::uint32_t i = 0; ok && i < header.item_count; ++i) {
      ok = pack::extract_item(in, i + 1, report, buffer, *folder) == pack::Status::kOk;
    }
    if (ok) report.out("Successfully unpacked fuzz.pack\n");
  }
  fuzz::check_run(report, "fuzz.pack", ok);
  fuzz::require(!fuzz::written_beside(scratch), "a file appeared outside the working directory");
  fuzz::empty_dir(scratch, [](const std::string&) { return false; });
  return 0;
}
