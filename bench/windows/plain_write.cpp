// SPDX-License-Identifier: MIT
// The floor that zedarorav.exe is measured against for many small items: for
// each of <count> names item00000.bin, item00001.bin, ..., in the current
// folder, CreateFileW, one WriteFile of the byte (index mod 256), CloseHandle,
// and nothing else. These are the files that the benchmark's pack of one-byte
// items holds. With a count of 0 it only starts and ends, which shows wine's
// own memory.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: plain_write <count>\n", stderr);
    return 2;
  }
  const long count = std::wcstol(argv[1], nullptr, 10);
  for (long i = 0; i < count; ++i) {
    wchar_t name[32];
    std::swprintf(name, sizeof name / sizeof name[0], L"item%05ld.bin", i);
    const HANDLE file =
        CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return 1;
    }
    const unsigned char data = static_cast<unsigned char>(i & 0xff);
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, &data, 1, &written, nullptr);
    if (!CloseHandle(file) || !wrote || written != 1) {
      return 1;
    }
  }
  return 0;
}
