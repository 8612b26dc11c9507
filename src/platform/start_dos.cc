// The start and the end of a DOS program.
//
// DOS starts a .COM program at offset 0x100 of its program segment, with
// the largest free block of memory. The entry below moves the data to the
// data segment, 64 KiB above (see cmake/dos.ld), clears the rest of it,
// keeps a copy of the command tail, sets the stack there and calls
// veko_dos_start(), which sets up the heap and the static objects, runs
// main() with the words of the command line and ends the program with its
// status.
//
// The data segment's first 64 KiB hold the data, the heap of the run's
// objects and the stack; the heap of the tagline file's text lies beyond,
// up to the end of the memory DOS gave the program, and is reached through
// other segment registers (far_memory_dos.h). The program thus keeps the
// rules of real mode and of virtual 8086 mode alike, and runs as it does
// in real mode under a memory manager such as EMM386 or JEMM, which runs
// DOS in virtual 8086 mode, and in a DOS box of Windows.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "app/messages.h"
#include "app/run_end.h"
#include "platform/dos_calls_dos.h"
#include "platform/memory_dos.h"
#include "platform/process_dos.h"

extern "C" {
// The command tail of the program segment prefix, copied at start-up
// before anything can overwrite it (it is also DOS's default transfer
// area): its length, the text and a CR, and a zero byte after them all,
// so that its words can be split in place.
extern unsigned char veko_command_tail[129];
using StaticConstructor = void (*)();
extern StaticConstructor veko_init_array_start[];
extern StaticConstructor veko_init_array_end[];
[[noreturn]] void veko_dos_start(std::uint32_t program_segment,
                                 std::uint32_t memory_end);
}

int main(int argc, char** argv);

namespace veko::dos {
namespace {

// Puts the lines a run that ran out of memory ends with at `out`, unless it
// is null, as DOS's call to write a string takes them: each LF as CR LF,
// and a '$' last. Returns their size.
constexpr std::size_t put_out_of_memory_text(char* out) {
  std::size_t size = 0;
  const auto put = [&](char c) {
    if (out != nullptr) out[size] = c;
    ++size;
  };
  for (const std::string_view line : {kOutOfMemoryLine, kNotScrambledLine}) {
    for (const char c : line) {
      if (c == '\n') put('\r');
      put(c);
    }
    put('\r');
    put('\n');
  }
  put('$');
  return size;
}

using OutOfMemoryText = std::array<char, put_out_of_memory_text(nullptr)>;

constexpr OutOfMemoryText out_of_memory_text() {
  OutOfMemoryText text{};
  put_out_of_memory_text(text.data());
  return text;
}

// The entry ends a start it refuses with status 1 ($0x4C01 below).
static_assert(kNotScrambled == 1);

}  // namespace

// The lines for the entry, which writes them before the data segment is
// set: they lie after the code (see cmake/dos.ld).
extern "C" const OutOfMemoryText veko_out_of_memory_text;
constexpr OutOfMemoryText veko_out_of_memory_text
    [[gnu::used, gnu::section(".rodata.start")]] = out_of_memory_text();

}  // namespace veko::dos

// The entry first makes sure of a 386, in instructions that an 8086 runs,
// up to veko_386_found; on an 8086 or a 286 it says so and ends. An 8086
// keeps bits 12 to 15 of the flags set, a 286 in real mode keeps bits 12
// to 14 clear. The answer is tested by an instruction written out in bytes
// (veko_processor_answer), which the tests patch to fake an older
// processor.
// Below 128 KiB there is no room for the data segment: the program then
// says so and ends.
asm(R"(
  .pushsection .text.start, "ax"
  .code16
  .globl _start
_start:
  cld
  pushfw
  popw %ax
  movw %ax, %cx
  andw $0x0FFF, %ax
  pushw %ax
  popfw
  pushfw
  popw %ax
  andw $0xF000, %ax
  cmpw $0xF000, %ax
  je 3f
  movw %cx, %ax
  orw $0x7000, %ax
  pushw %ax
  popfw
  pushfw
  popw %ax
  pushw %cx
  popfw
  .globl veko_processor_answer
veko_processor_answer:
  .byte 0xA9
  .word 0x7000
  jnz veko_386_found
3:
  movw $4f, %dx
  movb $0x09, %ah
  int $0x21
  movw $0x4C01, %ax
  int $0x21
  .globl veko_386_found
veko_386_found:
  movw %cs, %ax
  addw $0x1000, %ax
  movw %ax, %bx
  addw $0x1000, %bx
  jc 1f
  movw 2, %dx
  cmpw %dx, %bx
  ja 1f
  movw %ax, %es
  movw $veko_data_image, %si
  movw $veko_data_start, %di
  movw $veko_data_end, %cx
  subw %di, %cx
  rep movsb
  movw $veko_bss_start, %di
  movw $veko_bss_end, %cx
  subw %di, %cx
  xorb %al, %al
  rep stosb
  movw $0x80, %si
  movw $veko_command_tail, %di
  movw $128, %cx
  rep movsb
  movw %es, %ax
  movw %ax, %ds
  movw %ax, %ss
  movl $veko_stack_top, %esp
  movzwl %dx, %edx
  pushl %edx
  movw %cs, %dx
  pushl %edx
  calll veko_dos_start
1:
  movw $veko_out_of_memory_text, %dx
  movb $0x09, %ah
  int $0x21
  movw $0x4C01, %ax
  int $0x21
4:
  .ascii "VEKO needs an 80386 or later.\r\n$"
  .code16gcc
  .popsection
)");

unsigned char veko_command_tail[129];

namespace veko::dos {
namespace {

// The command line as main() takes it: an empty program name, then the
// words of the command tail, which blanks and tabs separate; a tail of 127
// characters holds no more than 64 of them.
constexpr int kMostArguments = 64;
char g_program_name[] = "";
char* g_arguments[kMostArguments + 2];

// Splits the command tail into g_arguments, ending each word with a zero
// byte in place of the blank, tab or CR after it. Returns their count.
int split_command_tail(char**& arguments) {
  const std::size_t length =
      std::min<std::size_t>(veko_command_tail[0], sizeof veko_command_tail - 2);
  auto* const text = reinterpret_cast<char*>(veko_command_tail);
  text[length + 1] = '\0';
  int count = 0;
  g_arguments[count++] = g_program_name;
  bool in_word = false;
  for (std::size_t i = 1; i <= length; ++i) {
    const char c = text[i];
    if (c == '\r' || c == ' ' || c == '\t') {
      text[i] = '\0';
      in_word = false;
      if (c == '\r') break;
      continue;
    }
    if (!in_word) {
      if (count == kMostArguments + 1) break;
      g_arguments[count++] = text + i;
      in_word = true;
    }
  }
  g_arguments[count] = nullptr;
  arguments = g_arguments;
  return count;
}

}  // namespace

void exit_program(int status) {
  run_exit_handlers();
  restore_interrupt_vectors();
  terminate(status);
}

}  // namespace veko::dos

extern "C" void veko_dos_start(std::uint32_t program_segment,
                               std::uint32_t memory_end) {
  using namespace veko::dos;
  const auto data = static_cast<std::uint16_t>(program_segment + 0x1000);
  set_segments(static_cast<std::uint16_t>(program_segment), data);
  const std::uint32_t end = (memory_end - data) << 4;
  set_up_heaps(reinterpret_cast<char*>(std::uintptr_t{0x10000}),
               reinterpret_cast<char*>(std::uintptr_t{end}));
  for (StaticConstructor* c = veko_init_array_start; c != veko_init_array_end;
       ++c)
    (*c)();
  char** arguments;
  const int count = split_command_tail(arguments);
  exit_program(main(count, arguments));
}
