// SPDX-License-Identifier: MIT
#include "pack/windows_names.h"

#include <cstdint>
#include <string>

namespace pack::windows_names {

namespace {

bool is_separator(char16_t c) { return c == u'/' || c == u'\\'; }

template <typename Char>
Char ascii_upper(Char c) {
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

// `bytes` in UTF-16; false for what is no UTF-8: a stray or missing trail
// byte, an overlong form, a surrogate, or past U+10FFFF.
bool utf16_of(std::string_view bytes, std::u16string* wide) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The trail bytes that the lead byte announces, and the least code point
    // that needs them.
    std::size_t trail = 0;
    std::uint32_t least = 0;
    if (lead >= 0xf0 && lead <= 0xf4) {
      trail = 3;
      least = 0x10000;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      trail = 2;
      least = 0x800;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      trail = 1;
      least = 0x80;
    } else if (lead >= 0x80) {
      return false;
    }
    std::uint32_t c = lead & (0x7fu >> trail);
    if (bytes.size() - i <= trail) return false;
    for (std::size_t k = 1; k <= trail; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xc0u) != 0x80u) return false;
      c = c << 6 | (b & 0x3fu);
    }
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      *wide += static_cast<char16_t>(0xd800 + (c >> 10));
      *wide += static_cast<char16_t>(0xdc00 + (c & 0x3ffu));
    } else {
      *wide += static_cast<char16_t>(c);
    }
    i += trail + 1;
  }
  return true;
}

}  // namespace

bool is_device_name(std::u16string_view component) {
  // The part before the first dot, less trailing spaces, is what counts.
  std::u16string_view base = component.substr(0, component.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  std::u16string upper(base);
  for (char16_t& c : upper) c = ascii_upper(c);
  for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (upper == device) return true;
  }
  if (upper.size() != 4 || (upper.compare(0, 3, u"COM") != 0 && upper.compare(0, 3, u"LPT") != 0)) {
    return false;
  }
  // Windows takes the superscript digits as port numbers too.
  const char16_t d = upper[3];
  return (d >= u'0' && d <= u'9') || d == u'\u00b9' || d == u'\u00b2' || d == u'\u00b3';
}

Broken broken_rule(std::u16string_view name) {
  for (const char16_t c : name) {
    if (c < 0x20) return Broken::kControl;
    if (c == u':') return Broken::kColon;
    if (std::u16string_view(u"<>\"|?*").find(c) != std::u16string_view::npos) {
      return Broken::kReserved;
    }
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::u16string_view part = name.substr(start, end - start);
    // Windows drops trailing dots and spaces, so "x." would be written as "x"
    // and "d./x" into d.
    if (part != u"." && !part.empty() && (part.back() == u'.' || part.back() == u' ')) {
      return Broken::kTrailing;
    }
    if (part.size() > kLongestPart) return Broken::kTooLong;
    if (end == name.size()) return is_device_name(part) ? Broken::kDevice : Broken::kNone;
    start = end + 1;
  }
}

bool creatable(std::u16string_view name) { return broken_rule(name) == Broken::kNone; }

bool creatable_utf8(std::string_view name) {
  std::u16string wide;
  return utf16_of(name, &wide) && creatable(wide);
}

std::u16string utf16_or_bytes(std::string_view bytes) {
  std::u16string wide;
  if (utf16_of(bytes, &wide)) return wide;
  wide.clear();
  for (const char c : bytes) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  return wide;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

std::string ascii_folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = ascii_upper(c);
  return folded;
}

}  // namespace pack::windows_names
