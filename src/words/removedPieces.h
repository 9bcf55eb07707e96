// What a draw took out of the bag file, as undo needs it to put the bytes
// back: each piece is a run of bytes that left the file (drawn words, each
// with the white space right after it), and where it stood in the file the
// draw left, in bytes from its start.
#ifndef LEXTUMBLER_REMOVED_PIECES_H
#define LEXTUMBLER_REMOVED_PIECES_H

#include <cstdint>
#include <string>
#include <vector>

struct removedPiece {
  std::uint64_t at = 0;  // in the file the draw left; pieces stand in file order
  std::string bytes;
};

using removedPieces = std::vector<removedPiece>;

#endif
