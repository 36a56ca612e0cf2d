// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary
using pack_writer::item;
using pack_writer::item_header;
using pack_writer::pack_header;

// A pipe opens without a length, as only a regular file has one. A folder and
// a character device are not opened at all: such input never ends, or waits
// for a keyboard or a line.
TEST(PlatformTest, WhatOpensAndWhatHasALength) {
#ifdef _WIN32
  const std::wstring pipe =
      L"\\\\.\\pipe\\zedarorav-test-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server =
      CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::unique_ptr<InputStream> in = platform::open_input(pipe.c_str());
  CloseHandle(server);
  const std::vector<const wchar_t*> refused = {L".", L"NUL", L"nul.txt", L"AUX", L"COM1"};
#else
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::unique_ptr<InputStream> in =
      platform::open_input(("/dev/fd/" + std::to_string(ends[0])).c_str());
  close(ends[0]);
  close(ends[1]);
  const std::vector<const char*> refused = {".", "/dev/null", "/dev/zero", "/dev/tty"};
#endif
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->size(), std::nullopt);
  for (const auto* path : refused) EXPECT_EQ(platform::open_input(path), nullptr) << path;
}

}  // namespace
}  // namespace pack
