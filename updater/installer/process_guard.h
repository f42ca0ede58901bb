#pragma once

// The installer runs as root in a process its caller set up: pkexec passes on the caller's resource
// limits, its terminal and session, signals it ignores or blocks and its interval timers. Nothing
// of that may end a body half-way or have root's memory written anywhere.
namespace installer {

// Makes the process the installer's own; called first in main. Afterwards the process
// - leads a session of its own without a controlling terminal, so no key pressed on the caller's
//   terminal and no hang-up of it reaches it. A process that leads its process group cannot start
//   a session: it then forks, and the parent waits for the child, which goes on, and ends with the
//   child's exit code (128 plus the signal's number when a signal ended it), never returning here;
// - ignores the signals of a terminal (SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP), of
//   limits (SIGXFSZ, SIGXCPU) and of a closed channel (SIGPIPE); SIGCHLD is at its default, no
//   signal is blocked and no interval timer runs;
// - has its own resource limits: file size, processor time, data and address space unlimited,
//   1024 open files, a stack of 8 MiB, and no core file. Where the system does not let root raise a
//   hard limit, the limit goes up to the hard one.
// Throws platform::Exception when a step fails.
void takeOverProcessState();

} // namespace installer
