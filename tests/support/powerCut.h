// What a power cut may leave of a folder, worked out from what a run did to
// it. A kill keeps every byte the process wrote, since the page cache
// outlives the process; a power cut keeps only what a sync made durable and,
// of the rest:
//   - the folder keeps any subset of its entry changes since its last sync,
//     each rename whole or not at all;
//   - a file keeps the bytes it had at its last sync, all that was written
//     since, or, where the new bytes only extend it, a part of them;
//   - a sync of a file makes its bytes durable, not its name; a sync of the
//     folder makes its entries durable.
// A write to a descriptor opened with O_APPEND goes to the file's end.
// The run's file operations come from strace's log (`-y -xx`, strings long
// enough for every write); the model follows the one folder the run works
// in. Files are known by the inode numbers the kernel gave them (a file
// made without a name shows as "#INODE" in strace's log), so that a test
// can tell which rebuilt file stands for which.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace powerCut {

// A folder as the disk may hold it after a power cut: each name, the file it
// names (names that share a file are hard links), and each file's bytes.
struct folderState {
  std::string moment;                          // after which operation of the run
  std::map<std::string, std::string> fileOf;   // name -> file
  std::map<std::string, std::string> bytesOf;  // file -> bytes
};

// The files the log's strace lines speak of in folder, and every state a
// power cut could leave at each moment of the run: after each operation
// that changes the folder or a file in it. A moment whose choices number
// more than exhaustiveUpTo is sampled (with a fixed seed) instead: samples
// states, the one that keeps nothing pending and the one that keeps all of
// it among them. Equal states are given once.
std::vector<folderState> statesOfRun(const std::filesystem::path& folder,
                                     const std::map<std::string, std::string>& filesBefore,
                                     const std::map<std::string, std::string>& bytesBefore,
                                     const std::string& straceLog, std::size_t exhaustiveUpTo = 256,
                                     std::size_t samples = 48);

// The names of folder, each with its file (its inode number), and the
// files' bytes: the start of a run that statesOfRun follows.
void lookAt(const std::filesystem::path& folder, std::map<std::string, std::string>& fileOf,
            std::map<std::string, std::string>& bytesOf);

// Writes state into the empty folder into: each file once, under its first
// name, and hard links for the others. Returns, for each file of the state,
// the inode number it has now.
std::map<std::string, unsigned long long> rebuild(const folderState& state,
                                                  const std::filesystem::path& into);

}  // namespace powerCut
