// SPDX-License-Identifier: MIT
#include "platform/windows/interrupts.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"

namespace pack::platform {

namespace windows {

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
HANDLE g_temporary = INVALID_HANDLE_VALUE;

}  // namespace

// The progress line's columns on the error stream's console.
volatile LONG g_covered = 0;

HandlerHeldOff::HandlerHeldOff() { AcquireSRWLockExclusive(&g_lock); }
HandlerHeldOff::~HandlerHeldOff() { ReleaseSRWLockExclusive(&g_lock); }

void set_temporary(HANDLE file) { g_temporary = file; }

BOOL WINAPI end_on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  AcquireSRWLockExclusive(&g_lock);
  // The file is marked from its creation on, and between a cleared mark and
  // its rename the lock is held; marking it once more costs nothing and holds
  // even where setting the mark back after a failed rename failed.
  if (g_temporary != INVALID_HANDLE_VALUE) {
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(g_temporary, FileDispositionInfo, &gone, sizeof gone);
  }
  // The progress line blanked, so that the prompt does not run into it.
  if (const LONG covered = g_covered; covered > 0) {
    std::wstring blank(static_cast<std::size_t>(covered) + 2, L' ');
    blank.front() = blank.back() = L'\r';
    DWORD written = 0;
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), blank.data(), static_cast<DWORD>(blank.size()),
                  &written, nullptr);
  }
  // The handle closes as the process ends, and the file goes with it. Ended
  // as Windows' own handler ends it, with the status that says it was
  // interrupted: left to wine's own handler, it would end with 0, which a
  // script takes for a whole unpack.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace windows

// Windows has no file size limit of a process.
void report_file_size_limit() {}

void covered_on_terminal(std::size_t columns) {
  windows::g_covered = static_cast<LONG>(std::min<std::size_t>(columns, 1024));
}

void remove_temporary_on_interrupt() { SetConsoleCtrlHandler(windows::end_on_console_event, TRUE); }

}  // namespace pack::platform
