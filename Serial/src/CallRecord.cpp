/*
 * Each thread has one slot for its current call; guards save and restore it like a stack, so they
 * must end in reverse order on the thread that made them.
 */
#include "CallRecord.h"

namespace RovikSerialWrapper {

namespace {

struct ThreadCalls {
  const RCMotion* object = nullptr;
  unsigned depth = 0;
  CallOutcome outcome;
  CallOutcome last;
};

thread_local ThreadCalls calls;

}  // namespace

PublicCall::PublicCall(const RCMotion* object) {
  // Only the innermost object is compared, so A calling B calling A opens a third record.
  if (calls.depth > 0 && calls.object == object) {
    nested = true;
    ++calls.depth;
    return;
  }
  outer = {calls.object, calls.depth, calls.outcome};
  calls.object = object;
  calls.depth = 1;
  calls.outcome = CallOutcome{};
}

PublicCall::~PublicCall() {
  if (nested) {
    --calls.depth;
    return;
  }
  calls.last = calls.outcome;
  calls.object = outer.object;
  calls.depth = outer.depth;
  calls.outcome = outer.outcome;
}

CallOutcome* CurrentCallOutcome() { return calls.depth > 0 ? &calls.outcome : nullptr; }

// Mid-call, this gives the counts so far.
CallOutcome LastCallOnThisThread() { return calls.depth > 0 ? calls.outcome : calls.last; }

}  // namespace RovikSerialWrapper
