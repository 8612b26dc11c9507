// Setting up the process for a run.
#ifndef VEKO_PLATFORM_PROCESS_H_
#define VEKO_PLATFORM_PROCESS_H_

namespace veko {

// Prepares the process for a run; called once, before the console and the
// file system are made. A standard descriptor that was closed when the
// program started is held open on the null device, so that no file the
// program opens takes its number, and writing to it fails as writing to
// the closed descriptor would. Every signal that would end the process
// and can be caught (an interrupt, hang-up, quit or termination, a user,
// timer or limit signal, a real-time signal or a crash; on Windows: Ctrl-C,
// Ctrl-Break or closing the console) removes the temporary file of a
// write-back in progress and restores the cursor before the process ends
// as the signal would have ended it, on Windows with status 1, the file
// being as it was; one that was ignored when the program started stays
// ignored. Once the new file is in place on Windows, Ctrl-C and
// Ctrl-Break are let be, so that the run finishes, and closing the console
// ends the process with status 2. On Unix the handlers are set only once
// there is a hidden cursor or a named temporary file to clean up after. A
// closed standard output or an exceeded file size limit make the failing
// write report an error instead of ending the process. Nothing here can
// fail in a way a run could do better about, so nothing is returned.
void set_up_process();

// The last step of the program, which ends with `status`. Where it is
// alone in a console that closes as it ends (on Windows, a program
// started from Explorer) and both standard input and standard output are
// that console, writes "Press any key to close this window." there and
// waits for a key, so that what was shown can be read; closing the
// console meanwhile ends the process with `status`. Elsewhere, and on
// other systems, does nothing.
void keep_lone_console_open(int status);

}  // namespace veko

#endif  // VEKO_PLATFORM_PROCESS_H_
