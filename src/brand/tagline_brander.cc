#include "brand/tagline_brander.h"

#include <cstring>

#include "text/text_bytes.h"
#include "text/text_form.h"

namespace veko {

TaglineBrander::TaglineBrander(const BuildProfile& profile,
                               TextEncoding encoding)
    : encoding_(encoding),
      tag_length_(profile.tag_text.size()),
      tag_size_(static_cast<std::size_t>(
          put_in_encoding(profile.tag_text, encoding, tag_.data()) -
          tag_.data())),
      fill_width_(profile.fill_width()) {}

std::string_view TaglineBrander::brand_record(std::string_view record) {
  if (branded_) return record;
  // A record qualifies when it is no longer, LF included, than the branded
  // record less its tag.
  const std::size_t most = kBrandedLength - tag_length_;
  const bool utf8 = encoding_ == TextEncoding::Utf8;
  const std::size_t length =
      utf8 ? count_characters(record, most) : record.size();
  if (length > most) return record;
  if (text_holds(record, line_break_marker(encoding_))) return record;

  const bool has_lf =
      length > 0 && text_byte(record.data() + record.size() - 1) == '\n';
  const std::string_view text =
      has_lf ? record.substr(0, record.size() - 1) : record;
  const std::size_t text_length = length - (has_lf ? 1 : 0);
  const std::size_t start = (kBrandedLength + 1 - length - tag_length_) / 2;
  // A last line without LF one or two characters longer than the short ones
  // would run into the tag; it is stored as read and a later line may be
  // branded.
  if (start + text_length > fill_width_) return record;

  const std::string_view fill =
      utf8 ? kUtf8Fill : std::string_view(&kFillByte, 1);
  char* out = bytes_.data();
  const auto put = [&](std::string_view bytes) {
    std::memcpy(out, bytes.data(), bytes.size());
    out += bytes.size();
  };
  for (std::size_t i = 0; i < start; ++i) put(fill);
  put(text);
  for (std::size_t i = start + text_length; i < fill_width_; ++i) put(fill);
  put({tag_.data(), tag_size_});
  put("\n");
  *out = '\0';
  branded_ = true;
  return std::string_view(bytes_.data(),
                          static_cast<std::size_t>(out - bytes_.data()));
}

}  // namespace veko
