// SPDX-License-Identifier: MIT
#include "pack/pack_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/pack_writer.h"

namespace pack {
namespace {

using pack_writer::pack_header;

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The position find_pack_header reports, or -1.
long find(const std::string& s) {
  const unsigned char* hit = find_pack_header(bytes(s), bytes(s) + s.size());
  return hit == nullptr ? -1 : static_cast<long>(hit - bytes(s));
}

struct FindCase {
  const char* what;
  std::string input;
  long expected;
};

TEST(PackSearchTest, FindsTheFirstPackHeader) {
  const std::string header = pack_header(0);
  const std::string near_miss = pack_header(0, 2);
  const FindCase cases[] = {
      {"empty", "", -1},
      {"shorter than a header", header.substr(0, 15), -1},
      {"exactly a header", header, 0},
      {"header ends at the very end", "junk" + header, 4},
      {"header cut short by one byte", "junk" + header.substr(0, 15), -1},
      {"near misses only", near_miss + near_miss + "SFPv", -1},
      {"near miss then a header", near_miss + "x" + header, 17},
      {"two headers: the first wins", "ab" + header + header, 2},
      {"magic split by a header", "SFP" + header, 3},
      {"runs of the first magic byte", std::string(40, 'S') + header, 40},
  };
  for (const FindCase& c : cases) EXPECT_EQ(find(c.input), c.expected) << c.what;
}

long every_position(const std::string& s) {
  for (std::size_t p = 0; p + kHeaderSize <= s.size(); ++p) {
    if (is_pack_header(bytes(s) + p)) return static_cast<long>(p);
  }
  return -1;
}

// Whether the vector filter flags position p: the magic's first byte, then the
// version's low byte four bytes on.
bool flagged(const std::string& s, std::size_t p) { return s[p] == 'S' && s[p + 4] == 1; }

// Whether the stride of `stride_bytes` at `at` holds a flagged position and
// none that is a header: a false positive.
bool false_positive_stride(const std::string& s, std::size_t at, std::size_t stride_bytes) {
  bool any = false;
  for (std::size_t p = at; p < at + stride_bytes; ++p) {
    if (is_pack_header(bytes(s) + p)) return false;
    any = any || flagged(s, p);
  }
  return any;
}

// How often the generated inputs reach each part of one width's search.
struct Reach {
  int false_positives = 0;  // strides flagged with no header in them
  int hits_in_strides = 0;
  int hits_behind_near_misses = 0;  // hits with a flagged near miss before them in the stride
  int hits_in_tail = 0;             // headers found byte by byte, behind the last stride
};

void note_reach(const std::string& s, long expected, std::size_t lanes, Reach* reach) {
  const std::size_t stride_bytes = scan::stride(lanes);
  std::size_t at = 0;
  for (; s.size() - at >= stride_bytes + kHeaderSize; at += stride_bytes) {
    if (expected >= 0 && static_cast<std::size_t>(expected) < at) break;
    if (false_positive_stride(s, at, stride_bytes)) ++reach->false_positives;
  }
  if (expected < 0) return;
  const std::size_t hit = static_cast<std::size_t>(expected);
  if (hit >= at) {
    ++reach->hits_in_tail;
    return;
  }
  ++reach->hits_in_strides;
  for (std::size_t p = hit - hit % stride_bytes; p < hit; ++p) {
    if (flagged(s, p)) {
      ++reach->hits_behind_near_misses;
      break;
    }
  }
}

// Inputs of up to three strides of the widest search, full of near misses,
// so that they reach the strides, the flagged ones among them and the tail
// behind them. The same ones every time.
const std::vector<std::string>& scan_inputs() {
  static const std::vector<std::string> inputs = [] {
    std::mt19937 rng(7);
    const std::string pieces[] = {
        "S",
        "SF",
        "SFPv",
        pack_header(0),
        pack_header(0, 2),
        std::string("\x01\0\0\0", 4),
        "x",
        // Flagged by the filter, yet no header: wrong magic, or a version
        // whose low byte alone is 1.
        std::string("SFPw\x01\0\0\0", 8),
        std::string("S\0\0\0\x01", 5),
        std::string("SFPv\x01\0\0\x01", 8),
        std::string("SFPv\x01\x01\0\0", 8),
        // Two positions that pass, 8 bytes apart.
        std::string("SFPv\x01\0\0\0SFPv\x01\0\0\0", 16),
    };
    const std::size_t longest = 3 * scan::stride(32) + 2 * kHeaderSize;
    std::vector<std::string> all;
    // Near misses that pass the first filter, repeated at a period from
    // densest (half the positions flagged) to a few per stride, as an
    // attacker's input would be.
    const std::string repeated[] = {
        std::string("SFPv\x01\x01\0\0", 8),
        std::string("SSSS\x01\x01\x01\x01", 8),
        std::string("S\0\0\0\x01", 5),
        std::string("SFPv\x01\0\0\x01", 8),
    };
    for (int round = 0; round < 8000; ++round) {
      std::string s;
      if (round % 4 == 3) {
        // The pattern over the whole input, with a header put in anywhere
        // (most of the time).
        const std::string& pattern = repeated[rng() % std::size(repeated)];
        const std::size_t period = pattern.size() + rng() % 250;
        s.assign(rng() % (longest + 1), 'x');
        for (std::size_t at = rng() % period; at < s.size(); at += period) {
          s.replace(at, std::min(pattern.size(), s.size() - at), pattern, 0, s.size() - at);
        }
        if (rng() % 4 != 0 && s.size() >= kHeaderSize) {
          s.replace(rng() % (s.size() - kHeaderSize + 1), kHeaderSize, pack_header(0));
        }
      } else if (round % 4 == 0) {
        // Short inputs built from pieces alone.
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
      } else {
        // Filler of letters from the magic and the version's bytes, dense or
        // sparse, with pieces dropped in at any offset.
        s.resize(rng() % (longest + 1));
        const bool dense = round % 4 == 1;
        const char alphabet[] = {'S', 'F', 'P', 'v', '\x01', '\0', 'x'};
        for (char& c : s) {
          c = dense || rng() % 16 == 0 ? alphabet[rng() % std::size(alphabet)] : 'x';
        }
        const int n = static_cast<int>(rng() % 8);
        for (int i = 0; i < n && !s.empty(); ++i) {
          const std::string& piece = pieces[rng() % std::size(pieces)];
          const std::size_t at = rng() % s.size();
          s.replace(at, std::min(piece.size(), s.size() - at), piece.substr(0, s.size() - at));
        }
      }
      all.push_back(std::move(s));
    }
    return all;
  }();
  return inputs;
}

using Finder = const unsigned char* (*)(const unsigned char*, const unsigned char*);

// Whatever the content, `finder` finds what testing every position in turn
// finds, and the inputs reach every part of its search many times over.
void expect_agrees_with_every_position(Finder finder, std::size_t lanes) {
  Reach reach;
  const std::vector<std::string>& inputs = scan_inputs();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& s = inputs[i];
    const unsigned char* hit = finder(bytes(s), bytes(s) + s.size());
    const long expected = every_position(s);
    ASSERT_EQ(hit == nullptr ? -1 : static_cast<long>(hit - bytes(s)), expected) << "input " << i;
    note_reach(s, expected, lanes, &reach);
  }
  EXPECT_GT(reach.false_positives, 200);
  EXPECT_GT(reach.hits_in_strides, 200);
  EXPECT_GT(reach.hits_behind_near_misses, 200);
  EXPECT_GT(reach.hits_in_tail, 200);
}

// The width the product picks on this processor, then each width by itself.
// The product's search starts wherever the scan window puts it: here each
// input begins at another offset from a 64-byte boundary, where the lane
// tests below take the inputs as they lie.
TEST(PackSearchTest, FindAgreesWithTestingEveryPositionFromAnyAlignment) {
  alignas(64) static unsigned char block[3 * scan::stride(32) + 2 * kHeaderSize + 64];
  const std::vector<std::string>& inputs = scan_inputs();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& s = inputs[i];
    ASSERT_LE(s.size() + 63, sizeof block);
    unsigned char* begin = block + i % 64;
    std::copy(s.begin(), s.end(), begin);
    const unsigned char* hit = find_pack_header(begin, begin + s.size());
    ASSERT_EQ(hit == nullptr ? -1 : static_cast<long>(hit - begin), every_position(s))
        << "input " << i << " at alignment " << i % 64;
  }
}

TEST(PackSearchTest, SixteenLanesAgreeWithTestingEveryPosition) {
  expect_agrees_with_every_position(scan::find_16_lanes, 16);
}

TEST(PackSearchTest, ThirtyTwoLanesAgreeWithTestingEveryPosition) {
  if (!scan::have_32_lanes())
    GTEST_SKIP() << "no AVX2 here: 32 lanes fall back to the 16 tested above";
  expect_agrees_with_every_position(scan::find_32_lanes, 32);
}

}  // namespace
}  // namespace pack
