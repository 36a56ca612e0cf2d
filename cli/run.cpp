// SPDX-License-Identifier: MIT
#include "cli/run.h"

#include <memory>
#include <string>

#include "cli/shell.h"
#include "pack/messages.h"
#include "pack/pack_reader.h"
#include "platform/platform.h"

namespace cli {

// Unpacks the pack named by the first argument into the given folder. It opens the input, lets
// locate_pack() find the header, then extracts the items in order from that one stream, with one
// buffer shared between them. The first step that fails ends the run with status 1, so the closing
// message is printed only after every item has succeeded.
int run(int argc, const pack::platform::PathChar* const* argv, pack::Reporter& report,
        pack::OutputFolder& folder) {
  if (argc < 2) {
    report.err(pack::messages::usage());
    return 1;
  }
  // Messages print the path; the file is opened by the argument itself.
  const pack::PackPath path = pack::platform::pack_path(argv[1]);
  std::unique_ptr<pack::InputStream> in = pack::platform::open_input(argv[1]);
  if (!in) {
    report.err(pack::messages::cannot_open(path));
    return 1;
  }
  pack::PackHeader header;
  if (pack::locate_pack(*in, path, report, &header) != pack::Status::kOk) return 1;
  report.out(pack::messages::contains(path, header.item_count));
  pack::ItemBuffer buffer;
  // The index counts from 0, but extract_item() is given item numbers from 1.
  for (std::uint32_t i = 0; i < header.item_count; ++i) {
    if (pack::extract_item(*in, i + 1, report, buffer, folder) != pack::Status::kOk) return 1;
  }
  report.out(pack::messages::unpacked(path));
  return 0;
}

// Runs run() inside shell(), which supplies the reporter.
int program(int argc, const pack::platform::PathChar* const* argv, pack::OutputFolder& folder) {
  static const Program kUnpacker{"zedarorav", false, Interrupts::kRemoveTemporary, Output::kLines};
  return shell(kUnpacker, [&](pack::Reporter& report) { return run(argc, argv, report, folder); });
}

}  // namespace cli
