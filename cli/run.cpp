// SPDX-License-Identifier: MIT
#include "cli/run.h"

#include <cstdio>
#include <memory>
#include <string>

#include "cli/console_reporter.h"
#include "pack/messages.h"
#include "pack/pack_reader.h"
#include "platform/platform.h"

namespace cli {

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
  for (std::uint32_t i = 0; i < header.item_count; ++i) {
    if (pack::extract_item(*in, i + 1, report, buffer, folder) != pack::Status::kOk) return 1;
  }
  report.out(pack::messages::unpacked(path));
  return 0;
}

int program(int argc, const pack::platform::PathChar* const* argv, pack::OutputFolder& folder) {
  const bool stdout_closed = pack::platform::occupy_closed_standard_streams();
  // Fully buffered: progress lines are many and small. The reporter lets them
  // out at once on a terminal, and before anything slow.
  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  pack::platform::remove_temporary_on_interrupt();
  ConsoleReporter report(stdout_closed);
  const int status = run(argc, argv, report, folder);
  // Lines that never reached standard output fail the run, however it went.
  return report.finish() ? status : 1;
}

}  // namespace cli
