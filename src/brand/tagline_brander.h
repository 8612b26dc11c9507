// Branding of the first short tagline of the file with the program's tag.
#ifndef VEKO_BRAND_TAGLINE_BRANDER_H_
#define VEKO_BRAND_TAGLINE_BRANDER_H_

#include <array>
#include <cstddef>
#include <string_view>

#include "profile/build_profile.h"
#include "text/text_encoding.h"

namespace veko {

// The fill byte of the branded record, a blank in code page 437; in a
// UTF-8 file the same blank, U+00A0.
inline constexpr char kFillByte = '\xFF';
inline constexpr std::string_view kUtf8Fill = "\xC2\xA0";
// Length of the branded record in characters: fill field, tag and LF.
inline constexpr std::size_t kBrandedLength = 58;
// The most bytes a branded record takes: in a UTF-8 file each of its
// characters but the LF may take four.
inline constexpr std::size_t kLongestBranded =
    kMostUtf8PerCharacter * (kBrandedLength - 1) + 1;

// The branding of one run: it makes the branded record, a field of fill
// characters, the build's tag and an LF, in the encoding of the tagline
// file, of at most one record, the first that qualifies, and keeps whether
// it has.
class TaglineBrander {
 public:
  TaglineBrander(const BuildProfile& profile, TextEncoding encoding);

  // Returns the bytes to store for `record`: the record itself, or, for the
  // first record of the run short enough in characters and free of the
  // line-break marker, the branded record with the record's text centred in
  // the fill field. The returned view stays valid as long as this brander
  // and the record.
  std::string_view brand_record(std::string_view record);

  // Whether it has branded a record.
  bool branded() const { return branded_; }

 private:
  TextEncoding encoding_;
  std::size_t tag_length_;  // in characters
  // The tag in the file's encoding.
  std::array<char, (kBrandedLength - 1) * kMostUtf8PerByte> tag_;
  std::size_t tag_size_;
  std::size_t fill_width_;  // in characters
  std::array<char, kLongestBranded + 1> bytes_;
  bool branded_ = false;
};

}  // namespace veko

#endif  // VEKO_BRAND_TAGLINE_BRANDER_H_
