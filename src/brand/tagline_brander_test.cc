#include "brand/tagline_brander.h"

#include <gtest/gtest.h>

#include <string>

namespace veko {
namespace {

const std::string kVekoTag = "\xFE VEKO v1.05 \xFE";
const std::string kVeko286Tag = "\xFE VEKO\xFD v1.05 \xFE";

std::string fill(std::size_t n) { return std::string(n, '\xFF'); }

TEST(TaglineBranderTest, CentresTheTextBeforeTheTag) {
  struct Case {
    const BuildProfile& profile;
    std::string record;
    std::string expected;
  };
  const std::string t43(43, 'a'), t42(42, 'b');
  const Case cases[] = {
      // Five characters: 19 fill bytes before, the rest of the field after.
      {veko_profile(), "hello\n",
       fill(19) + "hello" + fill(19) + kVekoTag + "\n"},
      {veko286_profile(), "hello\n",
       fill(19) + "hello" + fill(18) + kVeko286Tag + "\n"},
      // An uneven slack puts the extra fill byte on the left.
      {veko_profile(), "ab\n", fill(21) + "ab" + fill(20) + kVekoTag + "\n"},
      // An empty line is all fill.
      {veko_profile(), "\n", fill(43) + kVekoTag + "\n"},
      {veko286_profile(), "\n", fill(42) + kVeko286Tag + "\n"},
      // The longest text that fits fills the field.
      {veko_profile(), t43 + "\n", t43 + kVekoTag + "\n"},
      {veko286_profile(), t42 + "\n", t42 + kVeko286Tag + "\n"},
      // A last line without LF is measured without one and gains the LF.
      {veko_profile(), "hello",
       fill(20) + "hello" + fill(18) + kVekoTag + "\n"},
      {veko_profile(), std::string(42, 'c'),
       fill(1) + std::string(42, 'c') + kVekoTag + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    TaglineBrander brand(c.profile, TextEncoding::CodePage437);
    const std::string_view stored = brand.brand_record(c.record);
    EXPECT_EQ(std::string(stored), c.expected);
    EXPECT_EQ(stored.size(), kBrandedLength);
    EXPECT_TRUE(brand.branded());
  }
}

std::string utf8_fill(std::size_t n) {
  std::string field;
  for (std::size_t i = 0; i < n; ++i) field += "\u00A0";
  return field;
}

TEST(TaglineBranderTest, CountsTheCharactersOfAUtf8File) {
  struct Case {
    const BuildProfile& profile;
    std::string record;
    std::string expected;  // the record itself where empty
  };
  const std::string kTag = "■ VEKO v1.05 ■";
  const std::string k286Tag = "■ VEKO² v1.05 ■";
  std::string japanese43;
  for (int i = 0; i < 43; ++i) japanese43 += "日";
  const Case cases[] = {
      // Five characters of nine bytes, as five bytes are in code page 437.
      {veko_profile(), "Caf\u00e9s\n",
       utf8_fill(19) + "Caf\u00e9s" + utf8_fill(19) + kTag + "\n"},
      {veko286_profile(), "こんにちは\n",
       utf8_fill(19) + "こんにちは" + utf8_fill(18) + k286Tag + "\n"},
      {veko_profile(), "\n", utf8_fill(43) + kTag + "\n"},
      // 43 characters of three bytes each fill the field; 44 do not fit.
      {veko_profile(), japanese43 + "\n", japanese43 + kTag + "\n"},
      {veko_profile(), japanese43 + "日\n", ""},
      // The marker is pi; 0xE3 bytes leading other characters are none.
      {veko_profile(), "Roses\u03c0Violets\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    TaglineBrander brand(c.profile, TextEncoding::Utf8);
    const std::string_view stored = brand.brand_record(c.record);
    if (c.expected.empty()) {
      EXPECT_EQ(stored.data(), c.record.data());
      EXPECT_FALSE(brand.branded());
    } else {
      EXPECT_EQ(std::string(stored), c.expected);
      EXPECT_LE(stored.size(), kLongestBranded);
    }
  }
}

TEST(TaglineBranderTest, LeavesRecordsThatDoNotQualify) {
  struct Case {
    const BuildProfile& profile;
    std::string record;
  };
  const Case cases[] = {
      {veko_profile(), std::string(44, 'a') + "\n"},
      {veko286_profile(), std::string(43, 'a') + "\n"},
      {veko_profile(), std::string(57, 'a') + "\n"},
      {veko_profile(), std::string(300, 'a') + "\n"},
      {veko_profile(), "short\xE3marked\n"},
      // Without an LF these would run into the tag.
      {veko_profile(), std::string(43, 'a')},
      {veko_profile(), std::string(44, 'a')},
      {veko286_profile(), std::string(42, 'a')},
      {veko286_profile(), std::string(43, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    TaglineBrander brand(c.profile, TextEncoding::CodePage437);
    const std::string_view stored = brand.brand_record(c.record);
    EXPECT_EQ(stored.data(), c.record.data());
    EXPECT_EQ(stored.size(), c.record.size());
    EXPECT_FALSE(brand.branded());
  }
}

TEST(TaglineBranderTest, BrandsOnlyTheFirstQualifyingRecord) {
  TaglineBrander brand(veko_profile(), TextEncoding::CodePage437);
  const std::string marked = "x\xE3y\n", first = "first\n", second = "second\n";
  EXPECT_EQ(brand.brand_record(marked).data(), marked.data());
  EXPECT_NE(brand.brand_record(first).data(), first.data());
  EXPECT_EQ(brand.brand_record(second).data(), second.data());
}

TEST(TaglineBranderTest, KeepsZeroBytesOfTheText) {
  TaglineBrander brand(veko_profile(), TextEncoding::CodePage437);
  const std::string record("a\0b\n", 4);
  EXPECT_EQ(std::string(brand.brand_record(record)),
            fill(20) + std::string("a\0b", 3) + fill(20) + kVekoTag + "\n");
}

}  // namespace
}  // namespace veko
