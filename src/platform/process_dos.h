// How a DOS program starts, is interrupted and ends.
#ifndef VEKO_PLATFORM_PROCESS_DOS_H_
#define VEKO_PLATFORM_PROCESS_DOS_H_

namespace veko::dos {

// Ends the run, as abandon_run() does, if Ctrl-C or Ctrl-Break was pressed
// since the program started or a Ctrl-C waits among the keys typed and not
// yet read, which it then takes. The file system calls it before each
// step of reading and writing, up to the moment the new tagline file is
// put in place; after that the run finishes, as nothing is left to stop.
void end_run_if_interrupted();

// Ends the run at once with status 1: removes the temporary file of a
// write-back in progress, sets the normal cursor and gives back the
// interrupt vectors the program took.
[[noreturn]] void abandon_run();

// Ends the run as abandon_run() does, after writing the out-of-memory
// lines to standard output.
[[noreturn]] void end_out_of_memory();

// Runs the handlers registered for the end of the program, last first.
void run_exit_handlers();

// Gives back the interrupt vectors the program took, if it took any.
void restore_interrupt_vectors();

// Runs the handlers registered for the end of the program, gives back the
// interrupt vectors and ends with `status`.
[[noreturn]] void exit_program(int status);

}  // namespace veko::dos

#endif  // VEKO_PLATFORM_PROCESS_DOS_H_
