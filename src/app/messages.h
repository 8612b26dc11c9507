// Every text a run writes: its report on the console, in code page 437 with
// LF line ends, and what it tells standard error. The
// tests compare with these. A line is written as a line (followed by one
// line end) unless it says otherwise. This header includes nothing of the
// program, so that the loader and the platform, which can end a run
// themselves, may include it.
#ifndef VEKO_APP_MESSAGES_H_
#define VEKO_APP_MESSAGES_H_

#include <string_view>

namespace veko {

// The words of the banner, among the glyphs of its box: the name row, the
// version row around the version, and the two lines under the box, the
// credit around the name of the console; each ends in its own LF.
inline constexpr std::string_view kBannerNameRow =
    "\xB3 BrindlewhackVekomaticQuorbelox. \xC3\xC4\xBF ";
inline constexpr std::string_view kBannerVersionBefore =
    "\xB3 (Zandovertix)      version ";
inline constexpr std::string_view kBannerVersionAfter = " \xB3 \xB3 ";
inline constexpr std::string_view kDedicationLine =
    "Dedicated to slimey tagline LEEEEEECHes everywhere.\n";
inline constexpr std::string_view kCreditBefore = "Built for the ";
inline constexpr std::string_view kCreditAfter = " console.\n";

// The loader's, once the file is open, and, before it, while the run waits
// for another's turn.
inline constexpr std::string_view kSearchingLine =
    "\n  Searching TAGLINES.MR ...";
inline constexpr std::string_view kWaitingLine =
    "  Waiting for another run to finish with TAGLINES.MR ...";

// A loaded file: the count, written alone between these two, the leech
// line above a thousand taglines, then the randomizing line.
inline constexpr std::string_view kFoundBefore = "\n  I FOUND ";
inline constexpr std::string_view kFoundAfter = " TAGLINES!!!!\n";
inline constexpr std::string_view kLeechLine =
    "\n  GAWD!  Whutta tagline LEEEEEEEECH!";
inline constexpr std::string_view kRandomizingLine =
    "\n  Randomizing TAGLINES.MR...";

// After the write-back; a run that could not delete the old content left
// beside the file says so after it: kUnableToDelete, the name,
// kTheOldFile, the reason, as a line.
inline constexpr std::string_view kScrambledLine =
    "\n  TAGLINES.MR  has been scrambled!";
inline constexpr std::string_view kUnableToDelete = "  Unable to delete ";
inline constexpr std::string_view kTheOldFile = ", the old TAGLINES.MR: ";

// The refusals of a file that is missing or has too many taglines, each
// two lines.
inline constexpr std::string_view kCannotOpenLine =
    "\n  Unable to open TAGLINES.MR !!!!";
inline constexpr std::string_view kNextTimeLine =
    "\n  Next time, make sure it's in the current directory.";
inline constexpr std::string_view kTooManyLine =
    "\nYou have more than 2000 taglines!";
inline constexpr std::string_view kCannotHandleLine = "I can't handle it!";

// The line that ends most runs that leave the file as it was, after one of
// the lines below.
inline constexpr std::string_view kNotScrambledLine =
    "  TAGLINES.MR not scrambled!";
inline constexpr std::string_view kOutOfMemoryLine =
    "\n  Error allocating memory!";
inline constexpr std::string_view kInUseByRunLine =
    "\n  TAGLINES.MR is in use by another run!";
inline constexpr std::string_view kInUseByProgramLine =
    "\n  TAGLINES.MR is in use by another program!";
inline constexpr std::string_view kChangedLine =
    "\n  TAGLINES.MR changed while it was being scrambled!";
inline constexpr std::string_view kUtf16Line =
    "\n  TAGLINES.MR is UTF-16 text: save it as UTF-8 or ANSI.";
inline constexpr std::string_view kUtf32Line =
    "\n  TAGLINES.MR is UTF-32 text: save it as UTF-8 or ANSI.";
// A step that failed for a reason: the step, kBecause and the reason, as a
// line.
inline constexpr std::string_view kUnableToRead =
    "\n  Unable to read TAGLINES.MR";
inline constexpr std::string_view kUnableToRewrite =
    "\n  Unable to rewrite TAGLINES.MR";
inline constexpr std::string_view kUnableToWrite =
    "\n  Unable to write the new TAGLINES.MR";
inline constexpr std::string_view kBecause = ": ";

// Standard error, each line after the program's name: a file that is
// there but cannot be opened (kBecause, its name, kBecause, the reason);
// a failing standard output (kCannotWriteOutput, the reason); a help or
// version word among other arguments (kBecause, the word, kMisplaced); an
// option the program does not know (kUnknownOption, the option,
// kTryBefore, the program's name, kTryAfter).
inline constexpr std::string_view kCannotWriteOutput =
    ": cannot write standard output: ";
inline constexpr std::string_view kMisplaced =
    " must be the only argument; the tagline file is left as it was\n";
inline constexpr std::string_view kUnknownOption = ": unknown option '";
inline constexpr std::string_view kTryBefore = "'\nTry '";
inline constexpr std::string_view kTryAfter =
    " --help' for more information.\n";

}  // namespace veko

#endif  // VEKO_APP_MESSAGES_H_
