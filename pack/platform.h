// What the reader needs of the operating system, kept in one place.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "pack/input_stream.h"

namespace pack::platform {

// The file opened for binary reading, or nullptr.
std::unique_ptr<InputStream> open_input(const std::string& path);

// Whether the platform can create a file under this name at all; the portable
// checks (absolute, "..") are the reader's.
bool name_allowed(const std::string& name);

// Creates or truncates the file, writes all bytes and closes it. On failure a
// partly written file is removed.
bool write_file(const std::string& name, const char* data, std::size_t size);

}  // namespace pack::platform
