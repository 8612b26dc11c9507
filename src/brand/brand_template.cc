#include "brand/brand_template.h"

#include <algorithm>

#include "tagfile/text_form.h"

namespace veko {

BrandTemplate::BrandTemplate(const BuildProfile& profile)
    : fill_width_(profile.fill_width()) {
  std::fill(bytes_.begin(), bytes_.begin() + fill_width_, kFillByte);
  std::copy(profile.tag_text.begin(), profile.tag_text.end(),
            bytes_.begin() + fill_width_);
  bytes_[kBrandedLength - 1] = '\n';
  bytes_[kBrandedLength] = '\0';
}

std::string_view BrandTemplate::brand_record(std::string_view record) {
  if (branded_) return record;
  const std::size_t tag_length = kBrandedLength - 1 - fill_width_;
  const std::size_t length = record.size();
  if (length + tag_length >= kBrandedLength + 1) return record;
  if (record.find(kLineBreakMarker) != std::string_view::npos) return record;

  const bool has_lf = length > 0 && record.back() == '\n';
  const std::string_view text = has_lf ? record.substr(0, length - 1) : record;
  const std::size_t start = (kBrandedLength + 1 - length - tag_length) / 2;
  // A last line without LF one or two bytes longer than the short ones would
  // run into the tag; it is stored as read and a later line may be branded.
  if (start + text.size() > fill_width_) return record;

  std::copy(text.begin(), text.end(), bytes_.begin() + start);
  branded_ = true;
  return std::string_view(bytes_.data(), kBrandedLength);
}

}  // namespace veko
