// A file system of its own, made in an image file and mounted through a loop
// device for as long as it lives; unmounted, its devices let go and the image
// removed at the end. It may be mounted again on another loop device, as a
// reboot or a removable disk brings it back: the same files under another
// device number.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "programRun.h"
#include "scratchFolder.h"

class mountedFileSystem {
 public:
  // makeFileSystem: the command that makes it, the image's path added at its
  // end (mkfs.ext4 -q -F, say).
  explicit mountedFileSystem(const std::vector<std::string>& makeFileSystem) {
    if (geteuid() != 0) {
      whyNot = "only root can mount a file system";
      return;
    }
    std::filesystem::create_directory(mountPoint());
    if (!ran({"truncate", "-s", "16M", image()})) return;
    std::vector<std::string> make = makeFileSystem;
    make.push_back(image());
    if (!ran(make) || !ran({"mount", "-o", "loop", image(), mountPoint().string()})) return;
    mounted = true;
  }
  ~mountedFileSystem() {
    if (mounted) ran({"umount", mountPoint().string()});
    if (!ownDevice.empty()) ran({"losetup", "-d", ownDevice});
  }
  mountedFileSystem(const mountedFileSystem&) = delete;
  mountedFileSystem& operator=(const mountedFileSystem&) = delete;

  std::filesystem::path mountPoint() const { return place / "mounted"; }
  // Why it could not be mounted (or mounted again); nothing when it is.
  std::optional<std::string> whyNotMounted() const {
    return mounted ? std::nullopt : std::optional<std::string>(whyNot);
  }

  // Unmounts it and mounts it again on a loop device other than the one it
  // was on: the new one is taken while the old one still holds the image.
  // False, with whyNotMounted, when any step fails.
  bool mountOnAnotherDevice() {
    runRequest attach;
    attach.command = {"losetup", "-f", "--show", image()};
    attach.workingFolder = place.path().string();
    attach.timeLimit = std::chrono::minutes(1);
    const runOutcome attached = runCommand(attach);
    if (attached.exitCode != 0) {
      whyNot = "losetup failed: " + attached.standardError;
      return false;
    }
    const std::string device =
        attached.standardOutput.substr(0, attached.standardOutput.find('\n'));
    mounted = false;
    const bool unmounted = ran({"umount", mountPoint().string()});
    if (!ownDevice.empty()) ran({"losetup", "-d", ownDevice});
    ownDevice = device;
    mounted = unmounted && ran({"mount", device, mountPoint().string()});
    return mounted;
  }

 private:
  std::string image() const { return (place / "image").string(); }

  bool ran(const std::vector<std::string>& command) {
    runRequest request;
    request.command = command;
    request.workingFolder = place.path().string();
    request.timeLimit = std::chrono::minutes(1);
    const runOutcome outcome = runCommand(request);
    if (outcome.exitCode != 0) whyNot = command[0] + " failed: " + outcome.standardError;
    return outcome.exitCode == 0;
  }

  scratchFolder place;
  bool mounted = false;
  std::string ownDevice;  // a loop device taken by losetup, not by mount's -o loop
  std::string whyNot;
};
