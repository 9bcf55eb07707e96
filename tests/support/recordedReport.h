// What an action reported, one line a report, for a test to compare.
#ifndef LEXTUMBLER_TEST_RECORDED_REPORT_H
#define LEXTUMBLER_TEST_RECORDED_REPORT_H

#include <cstring>
#include <string>
#include <vector>

#include "bagAction.h"

// What an action met, gathered in met, each as "<what>: <file>: <cause>"
// (reports()); a draw delivered without a failure is not recorded.
class recordedReport {
 public:
  // Notices stay in the order they were gathered, and reports() keeps that order.
  actionNotices met;

  // Lines are built afresh at each call, so it can be called repeatedly as met grows.
  std::vector<std::string> reports() const {
    std::vector<std::string> lines;
    for (const actionNotice& notice : met) record(notice, lines);
    return lines;
  }

 private:
  // Adds at most one line for a notice; which of the notice's members is read depends on its kind.
  static void record(const actionNotice& notice, std::vector<std::string>& lines) {
    using kind = actionNotice::kind;
    switch (notice.what) {
      case kind::bagNotRead:
        lines.push_back(line("not read", notice.outcome));
        break;
      case kind::fileNotAdded:
        lines.push_back(line("not added", notice.outcome));
        break;
      case kind::inputLeftOut: {
        const leftOutInput& input = notice.leftOut;
        // A reason other than the three tested here reads as "not copied".
        const char* const why = input.why == inputRefusal::isTheBag   ? "is the bag"
                                : input.why == inputRefusal::binary   ? "binary"
                                : input.why == inputRefusal::tooLarge ? "too large"
                                                                      : "not copied";
        lines.push_back(std::string("left out: ") + input.fileName + ": " + why);
        break;
      }
      case kind::drawDelivered:
        // A delivery that succeeded adds no line, so an empty result can still follow several
        // draws.
        if (!notice.delivery.output.succeeded()) {
          lines.push_back(line("not delivered", notice.delivery.output));
        }
        break;
      case kind::writeBackFailed: {
        const writeBackOutcome& outcome = notice.writeBack;
        // A failed write phase is the one reported; the read phase is named only when the write
        // phase succeeded.
        lines.push_back(line(
            "not synced", outcome.writePhase.succeeded() ? outcome.readPhase : outcome.writePhase));
        break;
      }
      case kind::commitUnsettled:
        // Gives the file alone, without a cause.
        lines.push_back("unsettled: " + notice.unsettled.file);
        break;
    }
  }
  // The error is taken as an errno value and worded by strerror.
  static std::string line(const std::string& what, const fileOutcome& outcome) {
    return what + ": " + outcome.fileName + ": " + std::strerror(outcome.error);
  }
};

#endif
