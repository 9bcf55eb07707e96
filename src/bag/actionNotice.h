// What an action on a bag meets, told as values: the action tells them in
// the order met, and its caller words them for its user (bagAction.h).
#ifndef LEXTUMBLER_ACTION_NOTICE_H
#define LEXTUMBLER_ACTION_NOTICE_H

#include <string>
#include <vector>

#include "bagLock.h"
#include "commitRecord.h"
#include "fileOutcome.h"
#include "inputCopy.h"

// What became of a draw's words.
struct drawDelivery {
  // False when the words were not sent anywhere (the new bag could not be
  // written), or were taken back (the bag could not be replaced).
  bool outputTried = false;
  fileOutcome output;             // of the output file, or of standard output
  bool toStandardOutput = false;  // output names a descriptor, not a file
  std::string savedAs;            // the name the output file was made under
  // The bag's size as the draw left it: with the drawn words back where the
  // output failed, without them otherwise.
  int bagSizeAfter = 0;
};

// An input that an add left out for a reason of the add's own, not a failed
// open or read of the input.
struct leftOutInput {
  std::string fileName;
  inputRefusal why = inputRefusal::none;
  // copyFailed: the folder the copy was tried in, and the system's reason
  // (an errno value) that the step failed.
  std::string copyFolder;
  int error = 0;
};

// One thing an action met, for the user who asked for it.
struct actionNotice {
  enum class kind {
    // The bag file could not be read (outcome); a missing one only at
    // start-up (load). Also an action that only reads, whose lock could not
    // be had.
    bagNotRead,
    // A file's words could not be added (outcome).
    fileNotAdded,
    // A file to be added was left out (leftOut): it was the bag file itself,
    // held a NUL byte, or could not be copied whole. Only an action that
    // leaves the words in the file tells this (addWordsOfInputs).
    inputLeftOut,
    // The drawn words went to their output, or could not (draw); told once
    // for every commit, before its write-back's notices.
    drawDelivered,
    // The write-back failed in one or both of its phases (writeBack). When the
    // write phase's change is made (see fileOutcome::changeIsMade), the
    // action counts as done all the same. Also an action that would change
    // the bag, whose lock could not be had: both phases then carry why.
    writeBackFailed,
    // A commit that an interrupted run left could not be settled
    // (unsettled), so the action did not go on: the bag's state is not known
    // (see drawCommit.h). use: what the action was to do with the bag.
    commitUnsettled
  };
  kind what = kind::bagNotRead;
  fileOutcome outcome;
  leftOutInput leftOut;
  drawDelivery delivery;
  writeBackOutcome writeBack;
  unsettledCommit unsettled;
  bagUse use = bagUse::reading;

  static actionNotice ofBagNotRead(const fileOutcome& outcome) {
    return with(kind::bagNotRead, &actionNotice::outcome, outcome);
  }
  static actionNotice ofFileNotAdded(const fileOutcome& outcome) {
    return with(kind::fileNotAdded, &actionNotice::outcome, outcome);
  }
  static actionNotice ofInputLeftOut(const leftOutInput& input) {
    return with(kind::inputLeftOut, &actionNotice::leftOut, input);
  }
  static actionNotice ofDrawDelivered(const drawDelivery& delivery) {
    return with(kind::drawDelivered, &actionNotice::delivery, delivery);
  }
  static actionNotice ofWriteBackFailed(const writeBackOutcome& outcome) {
    return with(kind::writeBackFailed, &actionNotice::writeBack, outcome);
  }
  static actionNotice ofCommitUnsettled(const unsettledCommit& unsettled, bagUse use) {
    actionNotice notice = with(kind::commitUnsettled, &actionNotice::unsettled, unsettled);
    notice.use = use;
    return notice;
  }

 private:
  // A notice of that kind, with what it tells in field.
  template <typename part>
  static actionNotice with(kind what, part actionNotice::*field, const part& value) {
    actionNotice notice;
    notice.what = what;
    notice.*field = value;
    return notice;
  }
};

// What an action met, in the order met. The caller owns it, words what it
// holds after each step of the action and empties it: what it holds is
// then still there when a step ends early (memory that ran out).
using actionNotices = std::vector<actionNotice>;

#endif
