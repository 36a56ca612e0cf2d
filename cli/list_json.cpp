// SPDX-License-Identifier: MIT
#include "cli/list_json.h"

#include <cstdint>

#include "pack/report.h"

namespace cli::json {

// Builds JSON values as plain strings. name() chooses between the other two: string() returns its
// own quotes, while base64() returns bare digits that name() must quote.
std::string string(std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned code = c;
    // U+0080 to U+009F, C2 80 to C2 9F, are control characters too; the
    // same bytes elsewhere are trail bytes of other letters, kept.
    bool c1 = false;
    if (c == 0xc2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9f) {
      code = static_cast<unsigned char>(utf8[++i]);
      c1 = true;
    }
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code < 0x20 || code == 0x7f || c1) {
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xf];
    } else if (char32_t mark = 0;
               pack::utf8_length(utf8, i, &mark) == 3 && pack::draws_unseen(mark)) {
      // Escaped, so that the text keeps the mark and no line draws it.
      out += "\\u";
      // Three-byte UTF-8 ends at U+FFFF, so four digits suffice: U+200B gives 200b.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[mark >> shift & 0xf];
      // The loop's own ++i steps over the third byte.
      i += 2;
    } else {
      out += utf8[i];
    }
  }
  return out + '"';
}

std::string base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Going through unsigned char keeps bytes from 0x80 up from sign-extending over the whole
    // group.
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[group >> 18 & 63];
    out += kDigits[group >> 12 & 63];
    // Missing bytes count as zero bits and their digits become '=': "a" gives "YQ==", "ab" gives
    // "YWI=".
    out += i + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

std::string name(const std::string& bytes, const std::optional<std::string>& utf8) {
  // Tests presence, not length: an empty text still gives {"text":""}.
  if (utf8) return "{\"text\":" + string(*utf8) + "}";
  return "{\"bytes\":\"" + base64(bytes) + "\"}";
}

}  // namespace cli::json
