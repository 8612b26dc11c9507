#include "profile/build_profile.h"

namespace veko {
namespace {

// The markers are 0xFE (a small square) and, in the 286 tag, 0xFD (a
// superscript two).
constexpr char kVekoTag[] = "\xFE VEKO v" VEKO_VERSION " \xFE";
constexpr char kVeko286Tag[] = "\xFE VEKO\xFD v" VEKO_VERSION " \xFE";

// 0xC6 and 0xB5 close a row of 0xCD double lines; 0xB3 is the box's side.
constexpr char kPlainRow3[] =
    "\xC6\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB5 "
    "\xB3 ";
constexpr char k286Row3[] =
    "\xC6\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    " 286 "
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB5 \xB3 ";

static_assert(sizeof kVekoTag - 1 == 14 && sizeof kVeko286Tag - 1 == 15);
static_assert(sizeof kPlainRow3 - 1 == 38 && sizeof k286Row3 - 1 == 38);

constexpr BuildProfile kVeko = {
    "veko",
    ProcessorClass::Any8086,
    std::string_view(kVekoTag, sizeof kVekoTag - 1),
    std::string_view(kPlainRow3, sizeof kPlainRow3 - 1),
};

constexpr BuildProfile kVeko286 = {
    "veko286",
    ProcessorClass::I80286Later,
    std::string_view(kVeko286Tag, sizeof kVeko286Tag - 1),
    std::string_view(k286Row3, sizeof k286Row3 - 1),
};

}  // namespace

const BuildProfile& veko_profile() { return kVeko; }
const BuildProfile& veko286_profile() { return kVeko286; }

}  // namespace veko
