// The entry point of the static agent (linked with -Wl,--entry=thrum_entry,
// cmake/static.cmake): it blocks SIGHUP, SIGINT and SIGTERM with one system call
// as the program's first instructions, then jumps to the C library's _start
// with the registers and stack the kernel set up, untouched.
//
// main.cc blocks the same signals from the pre-initialisation functions, but a
// static-pie binary first relocates itself and sets up the C library, which
// takes milliseconds of a busy machine's time: a SIGHUP sent right after a start
// (a reload right after a start) would find its default action, which ends the
// process. Once blocked here, such a signal waits, pending, for the signal
// thread. What no program can close is the end of the kernel's own exec, before
// the first instruction runs.
//
// Hand-written: no library or linker option runs code before _start. Plain
// position-independent assembly, with the set in the red zone below the stack
// pointer (no signal handler is installed yet, so nothing else writes there).

// The set: SIGHUP (1), SIGINT (2) and SIGTERM (15), bits 0, 1 and 14.
#if defined(__x86_64__)
// rdx holds the function _start registers with atexit; rsp points at argc.
asm(R"(
  .text
  .globl thrum_entry
  .type thrum_entry, @function
thrum_entry:
  movq $0x4003, -8(%rsp)
  movq %rdx, %r12
  movl $14, %eax
  xorl %edi, %edi
  leaq -8(%rsp), %rsi
  xorl %edx, %edx
  movl $8, %r10d
  syscall
  movq %r12, %rdx
  jmp _start
  .size thrum_entry, .-thrum_entry
)");
#elif defined(__aarch64__)
// x0 holds the function _start registers with atexit; sp points at argc.
asm(R"(
  .text
  .globl thrum_entry
  .type thrum_entry, %function
thrum_entry:
  mov x9, #0x4003
  str x9, [sp, #-16]
  mov x19, x0
  mov x0, #0
  sub x1, sp, #16
  mov x2, #0
  mov x3, #8
  mov x8, #135
  svc #0
  mov x0, x19
  b _start
  .size thrum_entry, .-thrum_entry
)");
#else
#error "the static agent's entry point is written for x86-64 and aarch64 only"
#endif
