// SPDX-License-Identifier: MIT
// The console control handler and the one thing it must know: the temporary
// file being written, which it leaves marked for deletion as the process ends.
#pragma once

#include <windows.h>

namespace pack::platform::windows {

// Holds the handler off for its lifetime, so that it never sees a file half
// made, unmarked for its rename, or no longer ours. Once the handler has the
// lock it never lets go: no file is made or renamed after it.
class HandlerHeldOff {
 public:
  HandlerHeldOff();
  ~HandlerHeldOff();
  HandlerHeldOff(const HandlerHeldOff&) = delete;
  HandlerHeldOff& operator=(const HandlerHeldOff&) = delete;
};

// The temporary file's handle, or INVALID_HANDLE_VALUE for none; set only
// while the handler is held off.
void set_temporary(HANDLE file);

// The handler itself: for every event that ends the process, it leaves the
// temporary file marked for deletion and ends the process with the status of
// an interrupted program. A test calls it at a step as Windows would, from a
// thread of its own.
BOOL WINAPI end_on_console_event(DWORD event);

}  // namespace pack::platform::windows
