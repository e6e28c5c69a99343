// The wheel controller object: binding to a port and the raw axis operations.
#include "RovikDrive/RCMotion.h"

#include "ComPort.h"
#include "OdometryThread.h"
#include "Protocol.h"

namespace RovikSerialWrapper {

using namespace Protocol;

namespace {

std::uint32_t Negated(std::uint32_t value) { return 0u - value; }

std::int32_t ValueOf(const PWDReply_t& reply) {
  const std::uint32_t value = static_cast<std::uint32_t>(reply.bytes[2]) << 24 |
                              static_cast<std::uint32_t>(reply.bytes[3]) << 16 |
                              static_cast<std::uint32_t>(reply.bytes[4]) << 8 | reply.bytes[5];
  return static_cast<std::int32_t>(value);
}

}  // namespace

RCMotion::RCMotion() : port(std::make_unique<ComPort>()), debug(false) {}

RCMotion::~RCMotion() {
  // The odometer's thread queries through the port, so it ends before the port closes.
  if (odometer) {
    odometer->Stop();
    odometer.reset();
  }
  port->Close();
}

bool RCMotion::RCMInit(const char* name) { return port->Open(name); }

void RCMotion::debugging(bool on) { debug.store(on, std::memory_order_relaxed); }

void RCMotion::WheelInit() {
  for (const std::uint8_t axis : {kLeftAxis, kRightAxis}) {
    SendCmd(axis, kInitReset);
    SendCmd(axis, kInitWord75, 256);
    SendCmd(axis, kInitWord80, 0);
    SendCmd(axis, kSetPower, 0);
    SendCmd(axis, kInitWordA0, 1);
    SendCmd_L(axis, kInitValue90, 176);
    SendCmd_L(axis, kInitValue91, 176);
    SendCmd_L(axis, kInitValue13, 53021371);
  }
  WheelUpdate();
}

void RCMotion::WheelSetPower(std::uint16_t power) {
  SendCmd(kLeftAxis, kSetPower, power);
  SendCmd(kRightAxis, kSetPower, power);
}

void RCMotion::WheelUpdate() {
  SendCmd(kLeftAxis, kUpdate);
  SendCmd(kRightAxis, kUpdate);
}

// The left motor is mounted mirrored: forward is a negative velocity on axis 1.
void RCMotion::WheelSetVelocity(std::uint32_t velocity) {
  WheelSetPower(kDrivePower);
  SendCmd_L(kLeftAxis, kSetVelocity, Negated(velocity));
  SendCmd_L(kRightAxis, kSetVelocity, velocity);
}

void RCMotion::LWheelSetVelocity(std::uint32_t velocity) {
  WheelSetPower(kDrivePower);
  SendCmd_L(kLeftAxis, kSetVelocity, Negated(velocity));
}

void RCMotion::RWheelSetVelocity(std::uint32_t velocity) {
  WheelSetPower(kDrivePower);
  SendCmd_L(kRightAxis, kSetVelocity, velocity);
}

void RCMotion::WheelSetTurn(std::uint32_t velocity) {
  WheelSetPower(kDrivePower);
  SendCmd_L(kLeftAxis, kSetVelocity, velocity);
  SendCmd_L(kRightAxis, kSetVelocity, velocity);
}

void RCMotion::WheelKillPower() {
  WheelSetVelocity(0);
  WheelSetPower(0);
  WheelUpdate();
}

bool RCMotion::QueryPair(std::uint8_t opcode, std::int32_t& right, std::int32_t& left) {
  PWDReply_t rightReply;
  PWDReply_t leftReply;
  const bool rightOk = Query(kRightAxis, opcode, kQueryReplySize, rightReply);
  const bool leftOk = Query(kLeftAxis, opcode, kQueryReplySize, leftReply);
  right = ValueOf(rightReply);
  left = ValueOf(leftReply);
  return rightOk && leftOk;
}

void RCMotion::EncoderPosition(std::int32_t& right, std::int32_t& left) {
  QueryPair(kReadPosition, right, left);
}

void RCMotion::EncoderVelocity(std::int32_t& right, std::int32_t& left) {
  QueryPair(kReadVelocity, right, left);
}

}  // namespace RovikSerialWrapper
