// When a file's status may be trusted to tell that it has not changed.
//
// A file that keeps its identity, size and times is taken to be unchanged.
// But a file system keeps times only to its granularity: a whole second on
// ext4 with 128-byte inodes, ext3 and many NFS servers, two seconds on FAT.
// An edit in place that keeps the size, made within the same granule as the
// change seen last, leaves every one of them as it was. So, as git does with
// its "racily clean" files, a status is trusted only where the file's
// modification time was older than the moment the status was taken, by more
// than the granularity: any later edit then shows as a newer time.
#ifndef LEXTUMBLER_MODIFICATION_TIMES_H
#define LEXTUMBLER_MODIFICATION_TIMES_H

#include <time.h>

// The current time by the clock that stamps files: the kernel's real-time
// clock, asked directly, so that a clock changed for the process alone
// (faketime, say) does not move it. Taken just after a file's status, it is
// the moment that status was seen.
timespec momentOfLooking();

// Whether a status that showed the modification time modified, taken at the
// moment seenAt, can tell every later change by a newer time.
//
// The granularity is read off the time itself: one with a whole number of
// seconds counts as two seconds coarse (FAT's, the coarsest in use; the
// one-second kinds fit within it); one with a whole number of 10^k
// nanoseconds as that coarse (exFAT's 10 ms). Where it is at least the
// kernel's clock tick, a tick more is allowed, since files are stamped by a
// clock that lags the one read here by up to a tick. A status is trusted
// when modified plus that much is not later than seenAt. It is not an error
// if seenAt is before modified (a clock set back, a file from the future):
// such a status is not trusted.
bool statusShowsEveryLaterChange(const timespec& modified, const timespec& seenAt);

#endif
