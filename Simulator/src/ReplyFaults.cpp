#include "ReplyFaults.h"

namespace RcmSim {
namespace {

// The garbage put before a reply: odd, so no run shorter than 256 bytes sums to 0.
constexpr std::uint8_t kGarbageByte = 0xA5;

}  // namespace

std::optional<std::vector<std::uint8_t>> ReplyFaults::Apply(std::vector<std::uint8_t> reply,
                                                            std::vector<std::string>* trace) {
  if (silent) {
    if (trace != nullptr) trace->push_back("fault reply withheld, the line is silent");
    return std::nullopt;
  }
  if (dropsLeft > 0) {
    --dropsLeft;
    if (trace != nullptr) trace->push_back("fault reply dropped");
    return std::nullopt;
  }
  // Only replies that go out count towards the share.
  if (TakeCorruptTurn() || corrupt) {
    ++reply[1];
    if (trace != nullptr) trace->push_back("fault check byte one off");
  }
  if (duplicatesLeft > 0) {
    --duplicatesLeft;
    reply.insert(reply.end(), reply.begin(), reply.end());
    if (trace != nullptr) trace->push_back("fault reply sent twice");
  }
  if (garblesLeft > 0) {
    --garblesLeft;
    reply.insert(reply.begin(), garbageBytes, kGarbageByte);
    if (trace != nullptr) {
      trace->push_back("fault " + std::to_string(garbageBytes) +
                       (garbageBytes == 1 ? " byte" : " bytes") + " of garbage before the reply");
    }
  }
  return reply;
}

bool ReplyFaults::TakeCorruptTurn() {
  if (corruptShare <= 0.0) return false;
  corruptCredit += corruptShare;
  // The tolerance keeps shares such as 1/3 from slipping a reply to rounding.
  if (corruptCredit < 1.0 - 1e-9) return false;
  corruptCredit -= 1.0;
  return true;
}

}  // namespace RcmSim
