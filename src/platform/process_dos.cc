// Setting up a run on DOS: Ctrl-C, Ctrl-Break and DOS's critical errors. DOS
// calls int 0x23 when it sees Ctrl-C during a call; the BIOS calls int 0x1B
// when Ctrl-Break is pressed, in the middle of the keyboard interrupt, where
// DOS must not be called. Both handlers only note the key and let the
// interrupted work go on; the file system ends the run at its next step
// (end_run_if_interrupted()). The Ctrl-Break handler passes the key on to the
// one before it, so that DOS still sees it. DOS looks for Ctrl-C only in its
// console calls, unless BREAK is ON, and the run writes the screen through
// the BIOS: so each step also looks for a Ctrl-C among the keys typed.
//
// The critical error handler (int 0x24) fails the call, so that a
// write-protected or missing disk is reported as an error of the write
// instead of a prompt to abort, retry or fail.
//
// The handlers live in the code segment and keep their state there, since
// they run with whatever data segment the interrupted code had.

#include "platform/process_dos.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/messages.h"
#include "app/run_end.h"
#include "platform/dos_calls_dos.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/system_console.h"

extern "C" {
void veko_dos_break_handler();
void veko_dos_ctrl_break_handler();
void veko_dos_critical_error_handler();
std::uint32_t veko_dos_break_seen();
void veko_dos_set_previous_ctrl_break(std::uint32_t vector);
}

asm(R"(
  .pushsection .text.veko_dos_handlers, "ax"
  .code16
  .globl veko_dos_break_handler
veko_dos_break_handler:
  movb $1, %cs:veko_dos_break_flag
  iretw
  .globl veko_dos_ctrl_break_handler
veko_dos_ctrl_break_handler:
  movb $1, %cs:veko_dos_break_flag
  ljmpw *%cs:veko_dos_previous_ctrl_break
  .globl veko_dos_critical_error_handler
veko_dos_critical_error_handler:
  movb $3, %al
  iretw
  .p2align 2
veko_dos_previous_ctrl_break:
  .long 0
veko_dos_break_flag:
  .byte 0
  .code16gcc
  .p2align 2
  .globl veko_dos_break_seen
veko_dos_break_seen:
  movzbl %cs:veko_dos_break_flag, %eax
  retl
  .globl veko_dos_set_previous_ctrl_break
veko_dos_set_previous_ctrl_break:
  movl 4(%esp), %eax
  movl %eax, %cs:veko_dos_previous_ctrl_break
  retl
  .popsection
)");

namespace veko {
namespace {

constexpr std::uint8_t kCtrlBreak = 0x1B;
constexpr std::uint8_t kCtrlC = 0x23;
constexpr std::uint8_t kCriticalError = 0x24;

// The Ctrl-Break vector before the program took it, as segment:offset;
// 0 while it is not taken. DOS itself gives back the other two at exit.
std::uint32_t g_previous_ctrl_break = 0;

std::uint32_t interrupt_vector(std::uint8_t number) {
  std::uint32_t vector;
  std::uint32_t segment;
  asm volatile(
      "pushw %%es\n\t"
      "xorw %w[segment], %w[segment]\n\t"
      "movw %w[segment], %%es\n\t"
      "movl %%es:(%[address]), %[vector]\n\t"
      "popw %%es"
      : [vector] "=&r"(vector), [segment] "=&r"(segment)
      : [address] "r"(std::uint32_t{number} * 4)
      : "memory");
  return vector;
}

void set_interrupt_vector(std::uint8_t number, std::uint32_t vector) {
  dos::Registers r;
  r.ax = static_cast<std::uint16_t>(0x2500 | number);
  r.ds = static_cast<std::uint16_t>(vector >> 16);
  r.dx = static_cast<std::uint16_t>(vector);
  (void)dos::call(r);
}

std::uint32_t in_code_segment(void (*handler)()) {
  return std::uint32_t{dos::code_segment()} << 16 |
         static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(handler));
}

// The keys typed and not yet read, in the BIOS data area: the offsets of
// the first waiting key and of the place for the next, each a word with
// its character in the lower byte, in a ring between the offsets at
// kKeysStart and kKeysEnd.
constexpr std::uint16_t kKeysHead = 0x1A;
constexpr std::uint16_t kKeysTail = 0x1C;
constexpr std::uint16_t kKeysStart = 0x80;
constexpr std::uint16_t kKeysEnd = 0x82;
constexpr std::uint16_t kCtrlCCharacter = 0x03;

// Whether a Ctrl-C waits among the keys typed; if so, it is taken with the
// keys before it, as reading them would. Interrupts wait meanwhile, so
// that the keyboard's handler does not change the ring under it.
bool take_typed_ctrl_c() {
  std::uint32_t flags;
  asm volatile("pushfl\n\tcli\n\tpopl %0" : "=r"(flags) : : "memory");
  const std::uint16_t start = dos::bios_data_word(kKeysStart);
  const std::uint16_t end = dos::bios_data_word(kKeysEnd);
  const std::uint16_t tail = dos::bios_data_word(kKeysTail);
  std::uint16_t at = dos::bios_data_word(kKeysHead);
  bool found = false;
  // A ring the BIOS keeps holds no more keys than it has places.
  for (int places = (end - start) / 2; !found && places > 0 && at != tail;
       --places) {
    found = (dos::bios_data_word(at) & 0xFF) == kCtrlCCharacter;
    at = static_cast<std::uint16_t>(at + 2 >= end ? start : at + 2);
    if (found) dos::set_bios_data_word(kKeysHead, at);
  }
  asm volatile("pushl %0\n\tpopfl" : : "r"(flags) : "memory", "cc");
  return found;
}

}  // namespace

void set_up_process() {
  set_interrupt_vector(kCtrlC, in_code_segment(veko_dos_break_handler));
  set_interrupt_vector(kCriticalError,
                       in_code_segment(veko_dos_critical_error_handler));
  const std::uint32_t previous = interrupt_vector(kCtrlBreak);
  veko_dos_set_previous_ctrl_break(previous);
  g_previous_ctrl_break = previous;
  set_interrupt_vector(kCtrlBreak,
                       in_code_segment(veko_dos_ctrl_break_handler));
}

// The screen stays as the program left it once it ends.
void keep_lone_console_open(int) {}

namespace dos {

void restore_interrupt_vectors() {
  if (g_previous_ctrl_break == 0) return;
  set_interrupt_vector(kCtrlBreak, g_previous_ctrl_break);
  g_previous_ctrl_break = 0;
}

void end_run_if_interrupted() {
  if (veko_dos_break_seen() != 0 || take_typed_ctrl_c()) abandon_run();
}

namespace {

// Ends the run with status 1, writing `report`, each as a line, to standard
// output once the temporary file is gone and the cursor is back.
[[noreturn]] void end_run(std::initializer_list<std::string_view> report) {
  remove_pending_replacement();
  restore_system_cursor();
  std::string error;
  for (const std::string_view line : report) {
    if (!write_standard_output(line, error) ||
        !write_standard_output("\n", error))
      break;
  }
  restore_interrupt_vectors();
  terminate(kNotScrambled);
}

}  // namespace

void abandon_run() { end_run({}); }

void end_out_of_memory() { end_run({kOutOfMemoryLine, kNotScrambledLine}); }

}  // namespace dos
}  // namespace veko
