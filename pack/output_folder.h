// SPDX-License-Identifier: MIT
// Where the reader puts the items: the working folder of the run, or one that
// a test stands in with.
#pragma once

#include <cstddef>
#include <string>

namespace pack {

enum class Written {
  kOk,
  kCannotCreate,  // the file could not be made, written or put in place
  kReadError,     // the item's data could not be read while it was written
                  // (a mapped input that shrank under it)
};

class OutputFolder {
 public:
  virtual ~OutputFolder() = default;
  // Whether a file can be made under `name` at all, judged without writing
  // anything, so that the reader can refuse a name before it reads the data:
  // not where it names no file (empty, ".", ending in a separator), nor where
  // a folder stands. The reader has refused absolute names and ".." already.
  virtual bool accepts(const std::string& name) = 0;
  // Makes `name` hold exactly these bytes, as a new file that takes the name
  // only once complete. On failure the name holds what it held before, and
  // nothing of the attempt is left.
  virtual Written create(const std::string& name, const char* data, std::size_t size) = 0;
};

}  // namespace pack
