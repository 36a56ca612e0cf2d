// SPDX-License-Identifier: MIT
#include "pack/report.h"

namespace pack {

// No overlong forms, surrogates or code points above U+10FFFF.
std::size_t utf8_length(std::string_view text, std::size_t i, char32_t* code_point) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = at(0);
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    n = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  }
  if (n == 0 || text.size() - i < n) return 0;
  char32_t c = lead & (0x7fu >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if (at(k) < (k == 1 ? low : 0x80) || at(k) > (k == 1 ? high : 0xbf)) return 0;
    c = c << 6 | (at(k) & 0x3fu);
  }
  if (code_point != nullptr) *code_point = c;
  return n;
}

bool draws_unseen(char32_t c) {
  // The code points that Unicode says are ignored where they are not
  // supported (its Default_Ignorable_Code_Point), which a terminal may draw
  // as nothing; and the line and paragraph separators and interlinear
  // annotation marks, which may break or hide the text around them.
  static constexpr struct {
    char32_t first, last;
  } kUnseen[] = {
      {0x00ad, 0x00ad},   {0x034f, 0x034f}, {0x061c, 0x061c},   {0x115f, 0x1160},
      {0x17b4, 0x17b5},   {0x180b, 0x180f}, {0x200b, 0x200f},   {0x2028, 0x202e},
      {0x2060, 0x206f},   {0x3164, 0x3164}, {0xfe00, 0xfe0f},   {0xfeff, 0xfeff},
      {0xffa0, 0xffa0},   {0xfff0, 0xfffb}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a},
      {0xe0000, 0xe0fff},
  };
  for (const auto& range : kUnseen) {
    if (c < range.first) return false;
    if (c <= range.last) return true;
  }
  return false;
}

namespace {

// shown(), appended to `s`.
void append_shown(std::string_view text, C1 c1, std::string& s) {
  const bool controls = c1 == C1::kControls;
  for (std::size_t i = 0; i < text.size();) {
    // Printable ASCII, most names whole, is kept as it is in one piece.
    std::size_t plain = i;
    while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7f) ++plain;
    if (plain > i) {
      s.append(text, i, plain - i);
      i = plain;
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    const std::size_t n = b >= 0x80 && controls ? utf8_length(text, i, &c) : 0;
    if ((b >= 0x01 && b <= 0x1f) || b == 0x7f) {
      s += '?';
    } else if (n == 2 && b == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      s += '?';  // U+0080 to U+009F
    } else if (n > 0 && draws_unseen(c)) {
      s += '?';  // a mark that draws nothing, or turns the text around
    } else if (n > 0) {
      s.append(text, i, n);  // a letter, whatever its bytes
    } else if (b >= 0x80 && b <= 0x9f && controls) {
      s += '?';  // outside a letter
    } else {
      s += text[i];
    }
    i += n > 0 ? n : 1;
  }
}

}  // namespace

std::string shown(std::string_view text, C1 c1) {
  std::string s;
  s.reserve(text.size());
  append_shown(text, c1, s);
  return s;
}

Line& Line::path(const PackPath& path) {
  if (!path.bytes.empty() || !path.utf8.empty()) {
    room();
    pieces_.push_back(Piece{path.bytes, path.utf8, true, false});
  }
  return *this;
}

std::vector<Line::Piece> Line::pieces(C1 c1) const {
  std::vector<Piece> printed = pieces_;
  for (Piece& piece : printed) {
    if (piece.is_name || piece.is_path) piece.bytes = shown(piece.bytes, c1);
    if (piece.is_path) piece.utf8 = shown(piece.utf8, c1);
  }
  return printed;
}

std::string Line::bytes(C1 c1) const {
  std::string all;
  append_bytes(c1, &all);
  return all;
}

void Line::append_bytes(C1 c1, std::string* out) const {
  for (const Piece& piece : pieces_) {
    if (piece.is_name || piece.is_path) {
      append_shown(piece.bytes, c1, *out);
    } else {
      *out += piece.bytes;
    }
  }
}

}  // namespace pack
