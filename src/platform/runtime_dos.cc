// What a freestanding build lacks and the compiled code calls, but for the
// C string functions (c_functions_dos.cc): the heaps behind operator new
// and malloc (memory_dos.h), the registration of exit handlers, and the hooks
// the standard library calls where it would throw. Running out of memory in
// operator new or in a string ends the run at once with the out-of-memory
// lines; the temporary file of a write-back is removed and the tagline file
// left as it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>

#include "platform/memory_dos.h"
#include "platform/process_dos.h"

namespace veko::dos {
namespace {

// The program registers two; room below 64 KiB is short.
constexpr int kMostExitHandlers = 8;

struct ExitHandler {
  void (*function)(void*);
  void* argument;
};
ExitHandler g_exit_handlers[kMostExitHandlers];
int g_exit_handler_count = 0;

}  // namespace

void run_exit_handlers() {
  while (g_exit_handler_count > 0) {
    const ExitHandler handler = g_exit_handlers[--g_exit_handler_count];
    handler.function(handler.argument);
  }
}

}  // namespace veko::dos

extern "C" {

void* malloc(std::size_t size) { return veko::dos::text_heap().allocate(size); }
void free(void* bytes) { veko::dos::text_heap().release(bytes); }

void abort() { veko::dos::abandon_run(); }

// The names below are the C++ ABI's.
// There is one module, so the handle that tells modules apart is unused.
void* __dso_handle = nullptr;  // NOLINT(bugprone-reserved-identifier)

// NOLINTNEXTLINE(bugprone-reserved-identifier)
int __cxa_atexit(void (*function)(void*), void* argument, void*) {
  using namespace veko::dos;
  if (g_exit_handler_count == kMostExitHandlers) return -1;
  g_exit_handlers[g_exit_handler_count++] = {function, argument};
  return 0;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
void __cxa_pure_virtual() { veko::dos::abandon_run(); }

}  // extern "C"

void* operator new(std::size_t size) {
  void* const bytes = veko::dos::object_heap().allocate(size);
  if (bytes == nullptr) veko::dos::end_out_of_memory();
  return bytes;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* bytes) noexcept {
  veko::dos::object_heap().release(bytes);
}
void operator delete[](void* bytes) noexcept {
  veko::dos::object_heap().release(bytes);
}
void operator delete(void* bytes, std::size_t) noexcept {
  veko::dos::object_heap().release(bytes);
}
void operator delete[](void* bytes, std::size_t) noexcept {
  veko::dos::object_heap().release(bytes);
}

// Where the standard library would throw. Growing a string or a vector
// past what memory holds is running out of memory; the rest cannot happen
// in a run and end it as a fault would.
namespace std {
void __throw_bad_alloc() { veko::dos::end_out_of_memory(); }
void __throw_bad_array_new_length() { veko::dos::end_out_of_memory(); }
void __throw_length_error(const char*) { veko::dos::end_out_of_memory(); }
void __throw_logic_error(const char*) { veko::dos::abandon_run(); }
void __throw_out_of_range(const char*) { veko::dos::abandon_run(); }
void __throw_out_of_range_fmt(const char*, ...) { veko::dos::abandon_run(); }
void __throw_invalid_argument(const char*) { veko::dos::abandon_run(); }
void __throw_bad_function_call() { veko::dos::abandon_run(); }
}  // namespace std
