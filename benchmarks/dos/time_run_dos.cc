// TIMERUN.COM, which scripts/benchmark-dos runs under DOSBox: runs one
// program with its standard output in a file and tells how long the run
// took in the emulated machine's time.
//
//   TIMERUN OUTPUT PROGRAM
//
// creates OUTPUT (a file, or a device such as NUL), starts PROGRAM with an
// empty command tail and its standard output there, and writes to its own
// standard output the time from just before the start to just after the
// end, in periods of the timer's 1,193,182 Hz clock, then a blank, the
// program's exit status and CR LF. A failure is a line that starts with
// "failed" instead.
//
// The time is the BIOS's count of timer ticks (each 65,536 periods) and
// the count of the timer's channel 0 within the tick, which is set to
// count down once a tick (mode 2) instead of twice (mode 3, as the BIOS
// leaves it), and back as it was at the end. DOSBox works the count out
// from the instructions run, so a reading is exact to one period.
//
// It is all start-up code: the program has no data segment of its own.

asm(R"(
  .pushsection .text.start, "ax"
  .code16
  .globl _start
_start:
  cld
  movw $stack_top, %sp
  # Only this program's memory is kept, so that DOS has the rest for the
  # program it starts.
  movw $stack_top + 15, %bx
  shrw $4, %bx
  movb $0x4A, %ah
  int $0x21
  jc failed
  movw $0x81, %si
  call word
  jc failed
  movw %dx, output
  call word
  jc failed
  movw %dx, program
  movw %cs, params + 4
  movw %cs, params + 8
  movw %cs, params + 12

  # Standard output goes to OUTPUT while the program runs.
  movb $0x3C, %ah
  xorw %cx, %cx
  movw output, %dx
  int $0x21
  jc failed
  movw %ax, %di
  movb $0x45, %ah
  movw $1, %bx
  int $0x21
  jc failed
  movw %ax, saved_output
  movb $0x46, %ah
  movw %di, %bx
  movw $1, %cx
  int $0x21
  jc failed
  movb $0x3E, %ah
  movw %di, %bx
  int $0x21

  # Channel 0 counts down once a tick, from 65,536.
  movb $0x34, %al
  outb %al, $0x43
  xorb %al, %al
  outb %al, $0x40
  outb %al, $0x40

  movw %sp, saved_sp
  movw %ss, saved_ss
  call now
  movl %eax, started
  movw $0x4B00, %ax
  movw program, %dx
  movw $params, %bx
  int $0x21
  # Old versions of DOS keep no register but CS and IP.
  cli
  movw %cs:saved_ss, %ss
  movw %cs:saved_sp, %sp
  sti
  pushw %cs
  popw %ds
  pushw %cs
  popw %es
  jc failed
  call now
  subl started, %eax
  movl %eax, started

  movb $0x36, %al
  outb %al, $0x43
  xorb %al, %al
  outb %al, $0x40
  outb %al, $0x40

  movb $0x4D, %ah
  int $0x21
  movb %al, status
  movb $0x46, %ah
  movw saved_output, %bx
  movw $1, %cx
  int $0x21
  movb $0x3E, %ah
  movw saved_output, %bx
  int $0x21

  # The line: the periods, a blank, the status, CR LF, its digits put
  # from its end backwards.
  movw $line_end, %di
  std
  movw $0x0A0D, %ax
  stosw
  incw %di
  movzbl status, %eax
  call digits
  movb $' ', %al
  stosb
  movl started, %eax
  call digits
  cld
  incw %di
  movw %di, %dx
  movw $line_end + 2, %cx
  subw %di, %cx
  movb $0x40, %ah
  movw $1, %bx
  int $0x21
  movw $0x4C00, %ax
  int $0x21

failed:
  pushw %cs
  popw %ds
  # Standard output is this program's own again.
  movw saved_output, %bx
  testw %bx, %bx
  jz 1f
  movb $0x46, %ah
  movw $1, %cx
  int $0x21
1:
  movb $0x40, %ah
  movw $1, %bx
  movw $failed_line_end - failed_line, %cx
  movw $failed_line, %dx
  int $0x21
  movw $0x4C01, %ax
  int $0x21

# Finds the next word of the command tail from SI on: DX at its start,
# ended with a zero byte in place of the blank, tab or CR after it, and SI
# past it (at the zero byte where the tail ends). Carry set where no word
# is left.
word:
1:
  lodsb
  cmpb $' ', %al
  je 1b
  cmpb $'\t', %al
  je 1b
  decw %si
  movw %si, %dx
  cmpb $'\r', %al
  je 4f
  testb %al, %al
  je 4f
2:
  lodsb
  cmpb $' ', %al
  je 3f
  cmpb $'\t', %al
  je 3f
  cmpb $'\r', %al
  jne 2b
  movb $0, -1(%si)
  decw %si
  clc
  ret
3:
  movb $0, -1(%si)
  clc
  ret
4:
  stc
  ret

# The time in EAX: the tick count's lower 16 bits, then the periods of
# the tick gone by, read again should a tick end meanwhile.
now:
  pushw %es
  movw $0x40, %ax
  movw %ax, %es
1:
  movw %es:0x6C, %bx
  xorb %al, %al
  outb %al, $0x43
  inb $0x40, %al
  movb %al, %cl
  inb $0x40, %al
  movb %al, %ch
  cmpw %es:0x6C, %bx
  jne 1b
  negw %cx
  movw %bx, %ax
  shll $16, %eax
  movw %cx, %ax
  popw %es
  ret

# Puts the decimal digits of EAX before DI, backwards.
digits:
  movl $10, %ecx
1:
  xorl %edx, %edx
  divl %ecx
  pushl %eax
  movb %dl, %al
  addb $'0', %al
  stosb
  popl %eax
  testl %eax, %eax
  jnz 1b
  ret

failed_line:
  .ascii "failed\r\n"
failed_line_end:
tail:
  .byte 0, 0x0D
  .p2align 1
params:
  .word 0, tail, 0, 0x5C, 0, 0x6C, 0
output:
  .word 0
program:
  .word 0
saved_output:
  .word 0
saved_sp:
  .word 0
saved_ss:
  .word 0
  .p2align 2
started:
  .long 0
status:
  .byte 0
line:
  .skip 16
line_end:
  .skip 2
  .skip 512
stack_top:
  .code16gcc
  .popsection
)");
