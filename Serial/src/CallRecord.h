// The calling thread's record of the public call it is making, which
// RCMotion::LastCall() reports once the call returns.
#pragma once

#include "NonCopyable.h"
#include "RovikDrive/RCMotion.h"

namespace RovikSerialWrapper {

// Held for the extent of a public call that talks to the RCM. A call made
// inside another on the same object (WheelKillPower's WheelSetVelocity) is part
// of it; one on another object (from a message sink) keeps a record of its own,
// and the outer call's record goes on when it returns.
class PublicCall : public NonCopyable {
 public:
  explicit PublicCall(const RCMotion* object);
  ~PublicCall();

 private:
  struct Record {
    const RCMotion* object = nullptr;
    unsigned depth = 0;
    CallOutcome outcome;
  };
  bool nested = false;
  Record outer;
};

// The record of the call the calling thread is in; null outside any.
CallOutcome* CurrentCallOutcome();
// The record of the call in progress, or else of the last one that returned.
CallOutcome LastCallOnThisThread();

}  // namespace RovikSerialWrapper
