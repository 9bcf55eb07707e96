// The parts of a path: the folder a file is in, and its own name.
#ifndef LEXTUMBLER_PATH_NAMES_H
#define LEXTUMBLER_PATH_NAMES_H

#include <string>

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string& path);
// The last part of a path: all of it for a bare name.
std::string baseNameOf(const std::string& path);

// A file as a person named it, and the path of the file it stands for once
// its links are followed: messages give the one, changes reach the other.
struct namedFile {
  std::string name;
  std::string target;
};

// The path of name in folder: name alone for the working folder (".").
std::string pathInFolder(const std::string& folder, const std::string& name);

#endif
