// SPDX-License-Identifier: MIT
#include "platform/windows/interrupts.h"

#include "platform/platform.h"

namespace pack::platform {

namespace windows {

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
HANDLE g_temporary = INVALID_HANDLE_VALUE;

}  // namespace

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
  // The handle closes as the process ends, and the file goes with it. Ended
  // as Windows' own handler ends it, with the status that says it was
  // interrupted: left to wine's own handler, it would end with 0, which a
  // script takes for a whole unpack.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace windows

// Windows has no file size limit of a process.
void report_file_size_limit() {}

void remove_temporary_on_interrupt() { SetConsoleCtrlHandler(windows::end_on_console_event, TRUE); }

}  // namespace pack::platform
