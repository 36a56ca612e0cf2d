// SPDX-License-Identifier: MIT
// zedarorav-list: what a pack holds, whether zedarorav would unpack it here,
// and the folders it needs, without writing anything.
#pragma once

#include "pack/output_folder.h"
#include "pack/report.h"
#include "platform/platform.h"

namespace cli {

// What is listed: the items for people, JSON Lines, or the folders needed.
enum class ListMode { kPeople, kJson, kFolders };

// One whole listing over the command line, names judged by `folder`, which
// is only asked; returns the exit status: 0 where zedarorav would unpack the
// whole pack here, 1 where not, 2 for a usage error or a pack that does not open.
// Its error lines are bare: the program's reporter starts each with its name.
int list_run(int argc, const pack::platform::PathChar* const* argv, pack::Reporter& report,
             pack::OutputFolder& folder);

// The listing of an open pack, named `path` in messages; `nul` ends each
// folder with a NUL instead of a newline.
int list_input(pack::InputStream& in, const pack::PackPath& path, ListMode mode, bool nul,
               pack::Reporter& report, pack::OutputFolder& folder);

// The program: list_run() in the shell, with the console as the reporter.
int list_program(int argc, const pack::platform::PathChar* const* argv, pack::OutputFolder& folder);

}  // namespace cli
