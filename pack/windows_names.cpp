// SPDX-License-Identifier: MIT
#include "pack/windows_names.h"

#include <string>

#include "pack/report.h"

namespace pack::windows_names {

namespace {

template <typename Char>
Char ascii_upper(Char c) {
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

// `bytes` in UTF-16; false for what is no UTF-8.
bool utf16_of(std::string_view bytes, std::u16string* wide) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = c < 0x80 ? 1 : utf8_length(bytes, i, &c);
    if (n == 0) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      *wide += static_cast<char16_t>(0xd800 + (c >> 10));
      *wide += static_cast<char16_t>(0xdc00 + (c & 0x3ffu));
    } else {
      *wide += static_cast<char16_t>(c);
    }
    i += n;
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
  CharacterParts parts(name);
  std::u16string_view part;
  while (parts.next(&part)) {
    // Windows drops trailing dots and spaces, so "x." would be written as "x"
    // and "d./x" into d.
    if (part != u"." && !part.empty() && (part.back() == u'.' || part.back() == u' ')) {
      return Broken::kTrailing;
    }
    if (part.size() > kLongestPart) return Broken::kTooLong;
  }
  // The last part taken is the name's own.
  return is_device_name(part) ? Broken::kDevice : Broken::kNone;
}

bool creatable(std::u16string_view name) { return broken_rule(name) == Broken::kNone; }

std::u16string utf16_or_bytes(std::string_view bytes) {
  std::u16string wide;
  if (utf16_of(bytes, &wide)) return wide;
  wide.clear();
  for (const char c : bytes) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  return wide;
}

std::string ascii_folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = ascii_upper(c);
  return folded;
}

}  // namespace pack::windows_names
