// Where another process stands, as /proc/PID/syscall shows it: a test waits
// until a program is inside a chosen system call (blocked on the bag's lock,
// or held at a call's entry by strace), and only then changes the files, so
// that what happens first is known rather than hoped for.
#ifndef LEXTUMBLER_TEST_SYSTEM_CALLS_H
#define LEXTUMBLER_TEST_SYSTEM_CALLS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

// The arguments of the call, in order, as the kernel shows them.
using systemCallArguments = std::vector<unsigned long long>;

// Waits until process is inside the system call number (SYS_flock, say),
// with arguments that matches accepts (any, when none is given). False when
// the process has ended, or patience ran out, first.
bool waitUntilInSystemCall(pid_t process, long number,
                           const std::function<bool(const systemCallArguments&)>& matches = nullptr,
                           std::chrono::steady_clock::duration patience = std::chrono::seconds(60));

#endif
