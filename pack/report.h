// SPDX-License-Identifier: MIT
// The one seam through which the reader and the driver print their lines, so
// that tests can capture them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

// What a printed name's bytes 0x80 to 0x9F are where it is printed: C1
// control characters (such as CSI, 0x9B), raw or in UTF-8 as C2 80 to C2 9F,
// to a POSIX terminal; letters of the ANSI code pages on Windows. Each
// platform's console says which.
enum class C1 { kControls, kLetters };

// A name or path as it may be printed: each control character shown as '?',
// so that a name cannot forge lines or drive the terminal. Those are 0x01 to
// 0x1F and 0x7F; with C1::kControls, also U+0080 to U+009F in UTF-8
// (C2 80 to C2 9F, one '?' each) and each byte 0x80 to 0x9F outside a
// well-formed UTF-8 sequence. Every other byte is kept: letters in UTF-8 are
// printed whole.
// So are the marks that draw nothing or turn the text's direction, with
// which a name could pass for another (U+200B to U+200F, U+202A to U+202E,
// U+2060 to U+2064, U+2066 to U+2069, U+FEFF): each is one '?'.
std::string shown(std::string_view text, C1 c1);

// Whether `c` is one of the marks above.
bool draws_unseen(char32_t c);

// The product's one reading of UTF-8: the length of the well-formed
// sequence of two or more bytes that begins at text[i], or 0 for none (an
// ASCII byte among them); where there is one, the character it spells in
// `*code_point` if asked for.
std::size_t utf8_length(std::string_view text, std::size_t i, char32_t* code_point = nullptr);

// The pack path as lines print it: its bytes on POSIX. On Windows, where it
// comes in UTF-16, `bytes` is its ANSI form, for a file or a pipe, and `utf8`
// the form a console draws it from.
struct PackPath {
  std::string bytes;
  std::string utf8;  // empty where `bytes` says it all
};

// One line of output in pieces, each in its own encoding: our own words and
// the items' names in the bytes that names are stored in, and the pack path
// in its forms. A console converts each piece on its own, so that a name's
// last byte never pairs with the text behind it. The names and the path are
// kept as they came, and shown() as the platform that prints them says.
class Line {
 public:
  struct Piece {
    std::string bytes;
    std::string utf8;  // for the pack path, its UTF-8 form; else empty
    bool is_path = false;
    bool is_name = false;
  };

  Line() = default;
  // A line of our own words only.
  Line(const char* text) { add(text); }             // NOLINT: implicit, for plain lines
  Line(std::string text) { add(std::move(text)); }  // NOLINT

  // Our own words.
  Line& text(std::string_view words) {
    add(std::string(words));
    return *this;
  }
  // An item's name, to be shown().
  Line& name(std::string_view raw) {
    if (raw.empty()) return *this;
    room();
    pieces_.push_back(Piece{std::string(raw), {}, false, true});
    return *this;
  }
  // The pack path, to be shown() in each form.
  Line& path(const PackPath& path);
  // The pieces of `other`, as they came.
  Line& append(const Line& other) {
    pieces_.insert(pieces_.end(), other.pieces_.begin(), other.pieces_.end());
    return *this;
  }

  // The pieces as printed: each name and the pack path shown().
  std::vector<Piece> pieces(C1 c1) const;
  // The line as a file or a pipe receives it.
  std::string bytes(C1 c1) const;
  // The same, appended to `*out`: a buffer that the caller reuses from line
  // to line.
  void append_bytes(C1 c1, std::string* out) const;

 private:
  void add(std::string bytes) {
    if (bytes.empty()) return;
    room();
    pieces_.push_back(Piece{std::move(bytes), {}, false, false});
  }
  // Room for the pieces of a usual line at once, not one piece at a time:
  // a line is made for every item.
  void room() {
    if (pieces_.empty()) pieces_.reserve(4);
  }
  std::vector<Piece> pieces_;
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  // Each call is one whole line, newline included.
  virtual void out(const Line& line) = 0;
  virtual void err(const Line& line) = 0;
  // A line of a listing on the error stream, as it is, without the prefix of
  // the program's own lines: the packer's -v, whose standard output may be
  // the pack.
  virtual void listed(const Line& line) { err(line); }
  // The reader is about to read `bytes` bytes of an item's data, which may
  // take a while: lines held back for speed should be let out first.
  virtual void before_read(std::uint64_t bytes) { (void)bytes; }
  // The line that shows how far a long run has got, drawn at a terminal over
  // the one before: `text` as it is drawn, no control character in it,
  // `columns` wide. Empty, it erases the line. A reporter that draws it
  // erases it before any other line, and at the end.
  virtual void status(std::string_view text, std::size_t columns) {
    (void)text;
    (void)columns;
  }
};

}  // namespace pack
