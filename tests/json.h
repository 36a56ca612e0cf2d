// SPDX-License-Identifier: MIT
// A small strict JSON parser for the tests of the lister's JSON Lines: every
// rule of RFC 8259 that a writer can break (escapes, surrogates, numbers,
// duplicate keys, trailing bytes, invalid UTF-8), nothing more.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// One parsed JSON value; `kind` says which of the other fields holds its content. A default Value
// is already a JSON null, and the parser relies on that by filling in only what differs.
struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  // Kept as text, so no digits are lost to rounding or range: 1.0 and 1 stay distinct.
  std::string number;  // as written
  std::string string;  // UTF-8
  std::vector<Value> array;
  std::map<std::string, Value> object;

  // Returns null for an absent key, and also for a value that isn't an object, since its map is
  // empty. A member whose value is JSON null gives a real pointer with `kind` kNull. The pointer
  // is into this Value and lasts only as long as that member does.
  const Value* get(const std::string& key) const {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
  }
};

// Recursive descent over one text. Each parsing method starts at `i_`, moves it past what it
// accepts and returns false on a mismatch. Nothing rewinds after a failure, so false has to travel
// up to document(), which drops the half-built value. The text is only viewed and must outlive the
// parser, and `i_` is never reset, so a parser serves one document() call.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // The one value of the whole text, with nothing but white space around it.
  std::optional<Value> document() {
    Value v;
    space();
    if (!value(&v)) return std::nullopt;
    space();
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  // Picks the rule from the first character. Expects a fresh Value, since the false and null cases
  // leave `boolean` and `kind` at their defaults.
  bool value(Value* v) {
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') return object(v);
    if (c == '[') return array(v);
    if (c == '"') {
      v->kind = Value::Kind::kString;
      return string(&v->string);
    }
    if (literal("true")) {
      v->kind = Value::Kind::kBool;
      v->boolean = true;
      return true;
    }
    if (literal("false")) {
      v->kind = Value::Kind::kBool;
      return true;
    }
    if (literal("null")) return true;
    return number(v);
  }

  bool object(Value* v) {
    v->kind = Value::Kind::kObject;
    ++i_;
    space();
    if (eat('}')) return true;
    do {
      space();
      std::string key;
      // string() skips its opening quote without looking at it, so the quote is checked here. This
      // also refuses a trailing comma: in {"a":1,} the next character is a brace.
      if (i_ >= s_.size() || s_[i_] != '"' || !string(&key)) return false;
      space();
      if (!eat(':')) return false;
      space();
      Value member;
      if (!value(&member)) return false;
      if (!v->object.emplace(key, std::move(member)).second) return false;  // duplicate
      space();
    } while (eat(','));
    return eat('}');
  }

  bool array(Value* v) {
    v->kind = Value::Kind::kArray;
    ++i_;
    space();
    if (eat(']')) return true;
    do {
      space();
      Value element;
      if (!value(&element)) return false;
      v->array.push_back(std::move(element));
      space();
    } while (eat(','));
    return eat(']');
  }

  bool number(Value* v) {
    const std::size_t start = i_;
    eat('-');
    // A leading zero takes no more digits. For 01 the number ends after the 0, and the caller then
    // fails on the 1 left over.
    if (eat('0')) {
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      // Takes one sign at most, so 1e+-5 fails in digits().
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    v->kind = Value::Kind::kNumber;
    v->number = std::string(s_.substr(start, i_ - start));
    return true;
  }

  bool digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  // Appends a code point as one to four bytes, with the lead byte carrying the top bits and each
  // later byte six more. For example, 0xe9 becomes 0xc3 0xa9.
  static void put_utf8(std::string* out, std::uint32_t cp) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xc0 | cp >> 6);
      *out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xe0 | cp >> 12);
      *out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
      *out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      *out += static_cast<char>(0xf0 | cp >> 18);
      *out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
      *out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
      *out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  bool hex4(std::uint32_t* cp) {
    // The subtraction can't wrap, because `i_` never passes the end of the text.
    if (s_.size() - i_ < 4) return false;
    *cp = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      *cp <<= 4;
      if (c >= '0' && c <= '9') {
        *cp |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        *cp |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        *cp |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // The length of the well-formed UTF-8 sequence at i_, or 0.
  std::size_t utf8_length() const {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
    const unsigned char lead = at(0);
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xbf;
    // Leads 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII. `n`
    // stays 0 for them, as for a stray continuation byte.
    if (lead >= 0xc2 && lead <= 0xdf) {
      n = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      n = 3;
      // Only the second byte has a narrower range. The raised lows refuse overlong forms; the
      // lowered highs refuse surrogates after 0xed and code points above 0x10ffff after 0xf4.
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      n = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    }
    if (n == 0 || s_.size() - i_ < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
      if (at(k) < (k == 1 ? low : 0x80) || at(k) > (k == 1 ? high : 0xbf)) return 0;
    }
    return n;
  }

  bool string(std::string* out) {
    ++i_;
    while (i_ < s_.size()) {
      // Unsigned, so that bytes from 0x80 up don't compare as negative and get taken for control
      // characters below.
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t n = utf8_length();
        if (n == 0) return false;
        out->append(s_.substr(i_, n));
        i_ += n;
        continue;
      }
      ++i_;
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(&cp)) return false;
          // A low surrogate is valid only right after a high one, and that case is consumed below.
          if (cp >= 0xdc00 && cp <= 0xdfff) return false;
          if (cp >= 0xd800 && cp <= 0xdbff) {
            std::uint32_t low;
            if (s_.substr(i_, 2) != "\\u") return false;
            i_ += 2;
            if (!hex4(&low) || low < 0xdc00 || low > 0xdfff) return false;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  // Moves only on a full match, so value() can try one word after another from the same place.
  // What follows the word is left for the caller to refuse, as in truex.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The result owns copies of its strings, so it may outlive `text`.
inline std::optional<Value> parse(std::string_view text) { return Parser(text).document(); }

// The bytes of standard base64 with its padding, or none where it is not that.
inline std::optional<std::string> base64_decode(std::string_view text) {
  // Whole groups of four keep text[i + k] in range below. Empty text passes and decodes to an
  // empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::uint32_t d;
      if (c >= 'A' && c <= 'Z') {
        d = static_cast<std::uint32_t>(c - 'A');
      } else if (c >= 'a' && c <= 'z') {
        d = static_cast<std::uint32_t>(c - 'a' + 26);
      } else if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0' + 52);
      } else if (c == '+') {
        d = 62;
      } else if (c == '/') {
        // Padding may stand only in the last two places of the last group.
        d = 63;
      } else if (c == '=' && i + 4 == text.size() && k >= 2) {
        d = 0;
        ++pad;
      } else {
        return std::nullopt;
      }
      // Once padding has begun, nothing else may follow: QQ=A is refused.
      if (pad > 0 && c != '=') return std::nullopt;
      group = group << 6 | d;
    }
    out += static_cast<char>(group >> 16 & 0xff);
    // Each padding character drops one byte. QQ== gives the group 0x410000 with `pad` 2, so only
    // 0x41, the letter A, is written.
    if (pad < 2) out += static_cast<char>(group >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

}  // namespace json
