// Room for a list of millions of words, reserved once and in large pages.
#ifndef LEXTUMBLER_LARGE_PAGE_ROOM_H
#define LEXTUMBLER_LARGE_PAGE_ROOM_H

#include <cstddef>
#include <string>
#include <vector>

enum class roomToGrow { none, some };

// Gives words room for at least needed words, in one new allocation that
// asks for large pages before the words move into it: a list left to grow
// by itself takes small pages, each of which the kernel must clear on its
// first use. With some room to grow, a quarter more is reserved: it is only
// address space until used, and it lets the next appends add their words
// without moving the bag. Throws std::bad_alloc, with words unchanged, when
// not even needed words fit.
void makeRoomFor(std::vector<std::string>& words, std::size_t needed, roomToGrow room);

#endif
