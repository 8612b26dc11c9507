// The signals that end a run.
#ifndef VEKO_APP_SIGNALS_H_
#define VEKO_APP_SIGNALS_H_

namespace veko {

// From now on every signal that would end the process and can be caught
// (an interrupt, hang-up, quit or termination, a user, timer or limit
// signal, a real-time signal or a crash; on Windows: Ctrl-C, Ctrl-Break or
// closing the console) removes the temporary file of a write-back in
// progress and restores the cursor before the process ends as the signal
// would have ended it; one that was ignored when the program started stays
// ignored. A closed standard output or an exceeded file size limit make
// the failing write report an error instead of ending the process.
void handle_ending_signals();

}  // namespace veko

#endif  // VEKO_APP_SIGNALS_H_
