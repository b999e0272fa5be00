// The end of the run. Every way out of the program (the orderly exit, the
// serial and console failure reports, the run-time I/O report, the fatal
// error report, the emergency abort, the termination signals) ends in
// EndRun, so that each one runs the same cleanup in the same order: a fax
// being received kept as a partial fax, the send status file, the activity
// log written out and closed, the port's lock file removed, the terminal
// given back.
//
// The platform layer only knows the last two steps; the program's shell
// installs the whole ordered sequence as RunEndHook at start-up. Without
// it (a test of a lower layer) EndRun removes the lock, gives the terminal
// back and ends the process.
#pragma once

// The hook: the exit code. It logs "Shutdown" (with the statistics stored
// in host mode) once the partial fax is kept, as the orderly exit does: the
// lines that say why the run ends come before it.
using RunEndFunction = void (*)(int exitCode);
extern RunEndFunction RunEndHook;

[[noreturn]] void EndRun(int exitCode);

// The last step of every end: the process exit with its code. A harness that
// runs the program's steps in-process many times (a fuzzer) installs
// ProcessExitHook to get control back instead; the hook must not return.
using ProcessExitFunction = void (*)(int exitCode);
extern ProcessExitFunction ProcessExitHook;
[[noreturn]] void EndProcess(int exitCode);
