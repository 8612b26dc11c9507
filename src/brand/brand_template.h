// Branding of the first short tagline of the file with the program's tag.
#ifndef VEKO_BRAND_BRAND_TEMPLATE_H_
#define VEKO_BRAND_BRAND_TEMPLATE_H_

#include <array>
#include <cstddef>
#include <string_view>

#include "profile/build_profile.h"

namespace veko {

// The fill byte of the branded record, a blank in code page 437.
inline constexpr char kFillByte = '\xFF';
// Length of the branded record: fill field, tag and LF.
inline constexpr std::size_t kBrandedLength = 58;

// The branded record of one run: a field of fill bytes, the build's tag and
// an LF. It brands at most one record, the first that qualifies.
class BrandTemplate {
 public:
  explicit BrandTemplate(const BuildProfile& profile);

  // Returns the bytes to store for `record`: the record itself, or, for the
  // first record of the run short enough and free of the line-break marker,
  // the branded record with the record's text centred in the fill field.
  // The returned view stays valid as long as this template and the record.
  std::string_view brand_record(std::string_view record);

  bool branded() const { return branded_; }

 private:
  std::array<char, kBrandedLength + 1> bytes_;
  std::size_t fill_width_;
  bool branded_ = false;
};

}  // namespace veko

#endif  // VEKO_BRAND_BRAND_TEMPLATE_H_
