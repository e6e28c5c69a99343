#include "CallRecord.h"

#include <deque>
#include <string>

#include "Link.h"

namespace RovikSerialWrapper {

namespace {

struct ThreadCalls {
  const RCMotion* object = nullptr;
  unsigned depth = 0;
  CallOutcome outcome;
  CallOutcome last;
};

thread_local ThreadCalls calls;

struct PendingLine {
  Link* link = nullptr;
  LineKind kind = LineKind::Notice;
  std::string text;
};

// Entries are reused, never freed, so that a trace allocates only while the
// queue grows; a deque keeps an entry in place while a sink queues more.
struct ThreadLines {
  std::deque<PendingLine> queue;
  unsigned long used = 0;
  unsigned depth = 0;
};

thread_local ThreadLines lines;

}  // namespace

DeferredLines::DeferredLines() {
  outermost = lines.depth == 0;
  begin = lines.used;
  ++lines.depth;
}

DeferredLines::~DeferredLines() {
  --lines.depth;
  if (!outermost) return;
  // A sink that calls another object queues and delivers that call's lines
  // past ours, and leaves `used` where it found it; the call that printed
  // stays the thread's last.
  const CallOutcome last = calls.last;
  for (unsigned long i = begin; i < lines.used; ++i) {
    PendingLine& line = lines.queue[i];
    line.link->Deliver(line.kind, line.text.c_str());
  }
  lines.used = begin;
  calls.last = last;
}

bool DeferLine(Link& link, LineKind kind, const char* text) {
  if (lines.depth == 0) return false;
  if (lines.used == lines.queue.size()) lines.queue.emplace_back();
  PendingLine& line = lines.queue[lines.used++];
  line.link = &link;
  line.kind = kind;
  line.text.assign(text);
  return true;
}

PublicCall::PublicCall(const RCMotion* object, bool publishOutcome) : publish(publishOutcome) {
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
  if (publish) calls.last = calls.outcome;
  calls.object = outer.object;
  calls.depth = outer.depth;
  calls.outcome = outer.outcome;
}

CallOutcome* CurrentCallOutcome() { return calls.depth > 0 ? &calls.outcome : nullptr; }

// Mid-call, this gives the counts so far.
CallOutcome LastCallOnThisThread() { return calls.depth > 0 ? calls.outcome : calls.last; }

}  // namespace RovikSerialWrapper
