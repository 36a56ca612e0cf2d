// SPDX-License-Identifier: MIT
// How a failed check prints the product's results: every enumerator by its
// name, every status struct by its fields, instead of GoogleTest's bytes
// ("4-byte object <00-00 00-00>"). Each test binary gets them, in every one
// of its sources (CMake includes this first), so that no two sources print a
// type differently. The switches have no default: a value added to an enum
// without its name here is a warning, an error in CI.
#pragma once

#include <ostream>
#include <string>

#include "pack/input_stream.h"
#include "pack/item_name.h"
#include "pack/output_folder.h"
#include "pack/overlay.h"
#include "pack/pack_format.h"
#include "pack/pack_plan.h"
#include "pack/pack_reader.h"
#include "pack/report.h"
#include "pack/windows_names.h"
#include "platform/packing.h"
#include "platform/platform.h"
#include "platform/way_result.h"

namespace pack {

// Writes results as text through free PrintTo functions, one overload for each type, which
// GoogleTest calls unqualified with the value and a pointer to the stream. Argument-dependent
// lookup has to find each overload, so it stands in the namespace of its type. An enum's overload
// writes the qualified name and returns; a value that matches no case falls through to the last
// line and is written as a number. A struct's overload streams its fields in order and hands
// nested enums and structs to their own overloads on the same stream. Those calls see just what is
// declared above them, so the nested type's overload must come first.
inline void PrintTo(Status v, std::ostream* os) {
  switch (v) {
    case Status::kOk:
      *os << "Status::kOk";
      // A return and not a break: after a break the line behind the switch would run too and
      // append the number in brackets to the name.
      return;
    case Status::kFailed:
      *os << "Status::kFailed";
      return;
  }
  *os << "Status(" << static_cast<int>(v) << ")";
}
// The type's name is part of each text because enums share enumerator names: kOk is also in
// Status, Written and HeadRead, and a bare "kOk" would not tell which was meant. The cast at the
// end makes a plain number of the value whatever type underlies the enum.
inline void PrintTo(Fetch v, std::ostream* os) {
  switch (v) {
    case Fetch::kOk:
      *os << "Fetch::kOk";
      return;
    case Fetch::kNoMemory:
      *os << "Fetch::kNoMemory";
      return;
    case Fetch::kShort:
      *os << "Fetch::kShort";
      return;
  }
  *os << "Fetch(" << static_cast<int>(v) << ")";
}
inline void PrintTo(Written v, std::ostream* os) {
  switch (v) {
    case Written::kOk:
      *os << "Written::kOk";
      return;
    case Written::kCannotCreate:
      *os << "Written::kCannotCreate";
      return;
    case Written::kReadError:
      *os << "Written::kReadError";
      return;
    case Written::kNoMemory:
      *os << "Written::kNoMemory";
      return;
    case Written::kKept:
      *os << "Written::kKept";
      return;
  }
  *os << "Written(" << static_cast<int>(v) << ")";
}
// Refusal::kKept and Written::kKept differ in print by the prefix alone, so keep it when a case is
// added. Verdict and ItemOutcome print their `why` through this overload, so its texts also appear
// inside theirs.
inline void PrintTo(Refusal v, std::ostream* os) {
  switch (v) {
    case Refusal::kNone:
      *os << "Refusal::kNone";
      return;
    case Refusal::kAbsolute:
      *os << "Refusal::kAbsolute";
      return;
    case Refusal::kDotDot:
      *os << "Refusal::kDotDot";
      return;
    case Refusal::kInvalidName:
      *os << "Refusal::kInvalidName";
      return;
    case Refusal::kNoFolder:
      *os << "Refusal::kNoFolder";
      return;
    case Refusal::kKept:
      *os << "Refusal::kKept";
      return;
    case Refusal::kNotReplaceable:
      *os << "Refusal::kNotReplaceable";
      return;
  }
  *os << "Refusal(" << static_cast<int>(v) << ")";
}
// The enum is nested in Tree, and lookup goes by the namespace that encloses Tree, so the overload
// belongs here at namespace level. kOther is a value with a name of its own; a number that fits no
// enumerator prints differently, 99 as "Tree::Kind(99)".
inline void PrintTo(Tree::Kind v, std::ostream* os) {
  switch (v) {
    case Tree::Kind::kFile:
      *os << "Tree::Kind::kFile";
      return;
    case Tree::Kind::kFolder:
      *os << "Tree::Kind::kFolder";
      return;
    case Tree::Kind::kLink:
      *os << "Tree::Kind::kLink";
      return;
    case Tree::Kind::kDevice:
      *os << "Tree::Kind::kDevice";
      return;
    case Tree::Kind::kFifo:
      *os << "Tree::Kind::kFifo";
      return;
    case Tree::Kind::kSocket:
      *os << "Tree::Kind::kSocket";
      return;
    case Tree::Kind::kOther:
      *os << "Tree::Kind::kOther";
      return;
  }
  *os << "Tree::Kind(" << static_cast<int>(v) << ")";
}
inline void PrintTo(C1 v, std::ostream* os) {
  switch (v) {
    case C1::kControls:
      *os << "C1::kControls";
      return;
    case C1::kLetters:
      *os << "C1::kLetters";
      return;
  }
  *os << "C1(" << static_cast<int>(v) << ")";
}

// The quotes show where each text begins and ends, so that an empty name or a trailing space can
// be seen. The texts go out as they stand, without escapes.
inline void PrintTo(const Problem& p, std::ostream* os) {
  *os << "Problem{name \"" << p.name << "\", reason \"" << p.reason << "\"}";
}
// The magic is an array of characters with no terminating zero, so the string is built with an
// explicit length; streaming the array itself would read on past its end. sizeof gives that length
// because the member is an array; of a pointer it would give the pointer's size.
inline void PrintTo(const PackHeader& h, std::ostream* os) {
  *os << "PackHeader{magic \"" << std::string(h.magic, sizeof h.magic) << "\", version "
      << h.format_version << ", items " << h.item_count << ", reserved " << h.reserved << "}";
}
inline void PrintTo(const ItemHeader& h, std::ostream* os) {
  *os << "ItemHeader{magic \"" << std::string(h.magic, sizeof h.magic) << "\", name length "
      << h.name_length << ", reserved " << h.reserved << ", data size " << h.data_size << "}";
}
// The nested header is written between the two pieces of text, so the order of the three
// statements is the order of the output: number, name and data offset, then the whole
// ItemHeader{...}, then the closing brace.
inline void PrintTo(const ItemHead& h, std::ostream* os) {
  *os << "ItemHead{#" << h.number << ", name \"" << h.name << "\", data at " << h.data_offset
      << ", ";
  PrintTo(h.header, os);
  *os << "}";
}
inline void PrintTo(const PlannedItem& i, std::ostream* os) {
  *os << "PlannedItem{\"" << i.name << "\", " << i.size << " bytes";
  // Volume and file are printed only when the identity is known, so an item without one shows no
  // numbers that could be taken for real ones. An item "a" of 5 bytes with volume 3 and file 9
  // prints as PlannedItem{"a", 5 bytes, file 3:9}.
  if (i.id.known) *os << ", file " << i.id.volume << ":" << i.id.file;
  // Tested apart from `known`, so the link is told even where no volume and file were printed.
  if (i.id.through_link) *os << ", through a link";
  *os << "}";
}

inline void PrintTo(AtName v, std::ostream* os) {
  switch (v) {
    case AtName::kNothing:
      *os << "AtName::kNothing";
      return;
    case AtName::kFolder:
      *os << "AtName::kFolder";
      return;
    case AtName::kOther:
      *os << "AtName::kOther";
      return;
  }
  *os << "AtName(" << static_cast<int>(v) << ")";
}
// The two flags are printed only when they are false: a part with both true shows just key and
// real, and one with both false ends in ", no folder, too long}".
inline void PrintTo(const NamePart& p, std::ostream* os) {
  *os << "NamePart{key \"" << p.key << "\", real \"" << p.real << "\""
      << (p.folder_ok ? "" : ", no folder") << (p.fits ? "" : ", too long") << "}";
}
inline void PrintTo(Located v, std::ostream* os) {
  switch (v) {
    case Located::kAtStart:
      *os << "Located::kAtStart";
      return;
    case Located::kBehind:
      *os << "Located::kBehind";
      return;
    case Located::kEmpty:
      *os << "Located::kEmpty";
      return;
    case Located::kNotAPack:
      *os << "Located::kNotAPack";
      return;
    case Located::kUnsearchable:
      *os << "Located::kUnsearchable";
      return;
    case Located::kNotReached:
      *os << "Located::kNotReached";
      return;
  }
  *os << "Located(" << static_cast<int>(v) << ")";
}
inline void PrintTo(HeadRead v, std::ostream* os) {
  switch (v) {
    case HeadRead::kOk:
      *os << "HeadRead::kOk";
      return;
    case HeadRead::kNotAnItem:
      *os << "HeadRead::kNotAnItem";
      return;
    case HeadRead::kUnreadableName:
      *os << "HeadRead::kUnreadableName";
      return;
  }
  *os << "HeadRead(" << static_cast<int>(v) << ")";
}
// kNoMemory, kReadError and kCannotCreate are names in Written as well; the ItemEnd prefix shows
// that the value is an item's end and not the result of a write.
inline void PrintTo(ItemEnd v, std::ostream* os) {
  switch (v) {
    case ItemEnd::kWritten:
      *os << "ItemEnd::kWritten";
      return;
    case ItemEnd::kRefused:
      *os << "ItemEnd::kRefused";
      return;
    case ItemEnd::kNoMemory:
      *os << "ItemEnd::kNoMemory";
      return;
    case ItemEnd::kReadError:
      *os << "ItemEnd::kReadError";
      return;
    case ItemEnd::kCannotCreate:
      *os << "ItemEnd::kCannotCreate";
      return;
  }
  *os << "ItemEnd(" << static_cast<int>(v) << ")";
}
// Of the header only the item count is printed, so two locations that differ in another header
// field look the same in a failure message.
inline void PrintTo(const Location& l, std::ostream* os) {
  *os << "Location{";
  PrintTo(l.where, os);
  *os << ", offset " << l.offset << ", " << l.header.item_count << " items}";
}
// `why` is printed whatever `end` is, so a pair that does not fit together shows up in the
// message. A refused item whose name held '..' gives "ItemOutcome{ItemEnd::kRefused,
// Refusal::kDotDot, data not passed}".
inline void PrintTo(const ItemOutcome& o, std::ostream* os) {
  *os << "ItemOutcome{";
  PrintTo(o.end, os);
  *os << ", ";
  PrintTo(o.why, os);
  *os << (o.data_passed ? ", data passed}" : ", data not passed}");
}
// The folders are given by their number alone: verdicts with different folders but equally many of
// them print alike, and a check on the folders themselves has to compare that member directly.
inline void PrintTo(const Verdict& v, std::ostream* os) {
  *os << "Verdict{";
  PrintTo(v.why, os);
  *os << ", replaces #" << v.replaces << ", " << v.folders.size() << " folders}";
}

namespace windows_names {

// Lookup for an enum of this nested namespace does not go on to the enclosing pack, so the
// overload would not be found there. The text leaves the namespace out: "Broken::kColon", not
// "windows_names::Broken::kColon".
inline void PrintTo(Broken v, std::ostream* os) {
  switch (v) {
    case Broken::kNone:
      *os << "Broken::kNone";
      return;
    case Broken::kControl:
      *os << "Broken::kControl";
      return;
    case Broken::kColon:
      *os << "Broken::kColon";
      return;
    case Broken::kReserved:
      *os << "Broken::kReserved";
      return;
    case Broken::kTrailing:
      *os << "Broken::kTrailing";
      return;
    case Broken::kTooLong:
      *os << "Broken::kTooLong";
      return;
    case Broken::kDevice:
      *os << "Broken::kDevice";
      return;
  }
  *os << "Broken(" << static_cast<int>(v) << ")";
}

}  // namespace windows_names

namespace platform {

// Must stay above the overload for WayResult, which calls it. The text names the outer struct but
// not the namespace platform.
inline void PrintTo(WayResult::End v, std::ostream* os) {
  switch (v) {
    case WayResult::End::kDone:
      *os << "WayResult::End::kDone";
      return;
    case WayResult::End::kRefused:
      *os << "WayResult::End::kRefused";
      return;
    case WayResult::End::kNotNow:
      *os << "WayResult::End::kNotNow";
      return;
    case WayResult::End::kPackFailed:
      *os << "WayResult::End::kPackFailed";
      return;
    case WayResult::End::kFileFailed:
      *os << "WayResult::End::kFileFailed";
      return;
  }
  *os << "WayResult::End(" << static_cast<int>(v) << ")";
}
inline void PrintTo(PackOut::Copied v, std::ostream* os) {
  switch (v) {
    case PackOut::Copied::kOk:
      *os << "PackOut::Copied::kOk";
      return;
    case PackOut::Copied::kCannotRead:
      *os << "PackOut::Copied::kCannotRead";
      return;
    case PackOut::Copied::kReplaced:
      *os << "PackOut::Copied::kReplaced";
      return;
    case PackOut::Copied::kChanged:
      *os << "PackOut::Copied::kChanged";
      return;
    case PackOut::Copied::kCannotWrite:
      *os << "PackOut::Copied::kCannotWrite";
      return;
  }
  *os << "PackOut::Copied(" << static_cast<int>(v) << ")";
}
// `done` is written as a count of bytes before the end, so a run that stopped partway shows both:
// 5 and kNotNow give "WayResult{5 bytes, WayResult::End::kNotNow}".
inline void PrintTo(const WayResult& c, std::ostream* os) {
  *os << "WayResult{" << c.done << " bytes, ";
  PrintTo(c.end, os);
  *os << "}";
}
#ifdef _WIN32
// Step has different enumerators on each platform, kMapping here and kPipe in the other branch for
// example, so each branch has a switch of its own; a case naming the other platform's step would
// not compile. A step added on both platforms needs its name in both switches.
inline void PrintTo(Step v, std::ostream* os) {
  switch (v) {
    case Step::kOpenNamed:
      *os << "Step::kOpenNamed";
      return;
    case Step::kMark:
      *os << "Step::kMark";
      return;
    case Step::kAttributes:
      *os << "Step::kAttributes";
      return;
    case Step::kPackLength:
      *os << "Step::kPackLength";
      return;
    case Step::kMapping:
      *os << "Step::kMapping";
      return;
    case Step::kView:
      *os << "Step::kView";
      return;
    case Step::kReadBuffer:
      *os << "Step::kReadBuffer";
      return;
    case Step::kRead:
      *os << "Step::kRead";
      return;
    case Step::kWrite:
      *os << "Step::kWrite";
      return;
    case Step::kUnmark:
      *os << "Step::kUnmark";
      return;
    case Step::kRenameNew:
      *os << "Step::kRenameNew";
      return;
    case Step::kRenameOver:
      *os << "Step::kRenameOver";
      return;
    case Step::kClose:
      *os << "Step::kClose";
      return;
    case Step::kLookUp:
      *os << "Step::kLookUp";
      return;
    case Step::kOpenFolder:
      *os << "Step::kOpenFolder";
      return;
    case Step::kMakeFolder:
      *os << "Step::kMakeFolder";
      return;
  }
  *os << "Step(" << static_cast<int>(v) << ")";
}
#else
// The steps of the other platforms. Names common to both branches, such as kWrite, must be spelled
// alike in both, because the test expects one text on every platform.
inline void PrintTo(Step v, std::ostream* os) {
  switch (v) {
    case Step::kOpenUnnamed:
      *os << "Step::kOpenUnnamed";
      return;
    case Step::kProbeLink:
      *os << "Step::kProbeLink";
      return;
    case Step::kOpenNamed:
      *os << "Step::kOpenNamed";
      return;
    case Step::kMode:
      *os << "Step::kMode";
      return;
    case Step::kReserve:
      *os << "Step::kReserve";
      return;
    case Step::kCopyRange:
      *os << "Step::kCopyRange";
      return;
    case Step::kPipe:
      *os << "Step::kPipe";
      return;
    case Step::kPipeSize:
      *os << "Step::kPipeSize";
      return;
    case Step::kSpliceIn:
      *os << "Step::kSpliceIn";
      return;
    case Step::kSpliceOut:
      *os << "Step::kSpliceOut";
      return;
    case Step::kView:
      *os << "Step::kView";
      return;
    case Step::kPopulate:
      *os << "Step::kPopulate";
      return;
    case Step::kReadBuffer:
      *os << "Step::kReadBuffer";
      return;
    case Step::kRead:
      *os << "Step::kRead";
      return;
    case Step::kWrite:
      *os << "Step::kWrite";
      return;
    case Step::kLink:
      *os << "Step::kLink";
      return;
    case Step::kLinkTemporary:
      *os << "Step::kLinkTemporary";
      return;
    case Step::kRename:
      *os << "Step::kRename";
      return;
    case Step::kClose:
      *os << "Step::kClose";
      return;
    case Step::kLookUp:
      *os << "Step::kLookUp";
      return;
    case Step::kMakeFolder:
      *os << "Step::kMakeFolder";
      return;
    case Step::kOpenFolder:
      *os << "Step::kOpenFolder";
      return;
  }
  *os << "Step(" << static_cast<int>(v) << ")";
}
#endif

}  // namespace platform
}  // namespace pack
