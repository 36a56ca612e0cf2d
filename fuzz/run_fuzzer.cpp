// SPDX-License-Identifier: MIT
// The whole run on the input written as a file. Around the working directory
// stand sentinels: anything appearing or changing outside it aborts.
#include <cstdint>
#include <memory>
#include <string>

#include "cli/run.h"
#include "fuzz/properties.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::Sentinels layout("zedarorav-run-fuzz");
  static const std::unique_ptr<pack::OutputFolder> folder = pack::platform::working_folder();
  fuzz::write_file(layout.work / "in.pack", std::string(reinterpret_cast<const char*>(data), size));
  fuzz::LineRecorder report;
  const char* argv[] = {"zedarorav", "in.pack", nullptr};
  int status;
  {
    const fuzz::InDirectory in_work(layout.work);
    status = cli::run(2, argv, report, *folder);
  }
  fuzz::require(status == 0 || status == 1, "exit status other than 0 or 1");
  fuzz::check_run(report, "in.pack", status == 0);
  layout.check_and_reset();
  return 0;
}
