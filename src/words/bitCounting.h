// Counting the set bits of a word fast where the processor can.
#ifndef LEXTUMBLER_BIT_COUNTING_H
#define LEXTUMBLER_BIT_COUNTING_H

// Counting bits is one instruction on every x86-64 processor made since
// 2008, but not in the instruction set that programs are built for by
// default; the hot paths are built twice and the loader picks the one that
// the processor can run.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define WITH_BIT_COUNTING_INSTRUCTION __attribute__((target_clones("popcnt", "default")))
#else
#define WITH_BIT_COUNTING_INSTRUCTION
#endif

#endif
