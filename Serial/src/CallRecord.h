// The calling thread's record of the call it is making, which
// RCMotion::LastCall() reports once the call returns, and the lines the call
// printed, which reach their sinks only once it has left every driver lock.
#pragma once

#include "NonCopyable.h"
#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

class Link;

// Holds back the lines the calling thread prints until the outermost such
// scope ends; declared before any lock a scope takes, it ends after them all.
class DeferredLines : public NonCopyable {
 public:
  DeferredLines();
  ~DeferredLines();

 private:
  bool outermost = false;
  unsigned long begin = 0;
};

// Queues `line` for `link` while the calling thread is inside a DeferredLines;
// false when it is not, and the caller delivers the line at once.
bool DeferLine(Link& link, LineKind kind, const char* line);

// Held for the extent of a public call that talks to the RCM. A call made
// inside another on the same object (WheelKillPower's WheelSetVelocity) is part
// of it; one on another object (from a message sink) keeps a record of its own,
// and the outer call's record goes on when it returns. With `publish` false
// (the odometer's pass, the watchdog's stop) the record never becomes LastCall.
class PublicCall : public NonCopyable {
 public:
  explicit PublicCall(const RCMotion* object, bool publish = true);
  ~PublicCall();

 private:
  struct Record {
    const RCMotion* object = nullptr;
    unsigned depth = 0;
    CallOutcome outcome;
  };
  // First, so that it ends last: the lines go out once the record is done.
  DeferredLines lines;
  bool nested = false;
  bool publish = true;
  Record outer;
};

// The record of the call the calling thread is in; null outside any.
CallOutcome* CurrentCallOutcome();
// The record of the call in progress, or else of the last one that returned.
CallOutcome LastCallOnThisThread();

}  // namespace RovikSerialWrapper
