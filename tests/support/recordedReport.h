// What an action reported, one line a report, for a test to compare.
#ifndef LEXTUMBLER_TEST_RECORDED_REPORT_H
#define LEXTUMBLER_TEST_RECORDED_REPORT_H

#include <cstring>
#include <string>
#include <vector>

#include "bagAction.h"

// Each report as "<what>: <file>: <cause>"; a draw delivered without a
// failure is not recorded.
class recordedReport : public actionReport {
 public:
  void bagNotRead(const fileOutcome& outcome) override { record("not read", outcome); }
  void fileNotAdded(const fileOutcome& outcome) override { record("not added", outcome); }
  void inputLeftOut(const leftOutInput& input) override {
    const char* const why = input.why == inputRefusal::isTheBag   ? "is the bag"
                            : input.why == inputRefusal::binary   ? "binary"
                            : input.why == inputRefusal::tooLarge ? "too large"
                                                                  : "not copied";
    reports.push_back(std::string("left out: ") + input.fileName + ": " + why);
  }
  void drawDelivered(const drawCommit& commit) override {
    if (!commit.output.succeeded()) record("not delivered", commit.output);
  }
  void bagNotSynced(const bagSyncOutcome& outcome) override {
    record("not synced", outcome.writePhase.succeeded() ? outcome.readPhase : outcome.writePhase);
  }
  // A wait is no outcome of the action's.
  void lockWaitedFor(const std::string&, const lockHolder&) override {}
  void commitUnsettled(const unsettledCommit& unsettled, bagUse) override {
    reports.push_back("unsettled: " + unsettled.file);
  }

  std::vector<std::string> reports;

 private:
  void record(const std::string& what, const fileOutcome& outcome) {
    reports.push_back(what + ": " + outcome.fileName + ": " + std::strerror(outcome.error));
  }
};

#endif
