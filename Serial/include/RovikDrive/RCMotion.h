// RovikDrive: drives a two-wheeled differential-drive robot through its robot
// control module (RCM) over a serial line.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#if defined(ROVIKDRIVE_STATIC)
#define ROVIKDRIVE_API
#elif defined(_WIN32)
#if defined(ROVIKDRIVE_BUILDING)
#define ROVIKDRIVE_API __declspec(dllexport)
#else
#define ROVIKDRIVE_API __declspec(dllimport)
#endif
#else
#define ROVIKDRIVE_API __attribute__((visibility("default")))
#endif

namespace RovikSerialWrapper {

// One command packet as it goes on the wire; only the first `size` bytes count.
struct PWDCmd_t {
  std::uint8_t bytes[10];
  std::uint8_t size;  // 4, 6 or 8
};

// One reply as read from the wire: status, checksum, then data.
struct PWDReply_t {
  std::uint8_t bytes[8];
  std::uint32_t size;  // bytes to read: 2 for a command, 6 for a query
};

class SerialPort;
class OdometryThread;

// The robot base. Axis 0 is the right wheel, axis 1 the left wheel.
// Velocities travel as 32-bit two's complement patterns, encoder values are
// signed 32-bit counts.
class ROVIKDRIVE_API RCMotion {
 public:
  RCMotion();
  ~RCMotion();

  // The object owns its port and its odometer; a copy would release them twice.
  RCMotion(const RCMotion&) = delete;
  RCMotion& operator=(const RCMotion&) = delete;

  // Opens and configures the serial device; false after printing why.
  bool RCMInit(const char* name);
  // Turns the packet trace on standard output on or off.
  void debugging(bool on);

  void WheelInit();
  void WheelSetPower(std::uint16_t power);
  void WheelUpdate();
  void WheelSetVelocity(std::uint32_t velocity);
  void LWheelSetVelocity(std::uint32_t velocity);
  void RWheelSetVelocity(std::uint32_t velocity);
  void WheelSetTurn(std::uint32_t velocity);
  void WheelKillPower();
  void EncoderPosition(std::int32_t& right, std::int32_t& left);
  void EncoderVelocity(std::int32_t& right, std::int32_t& left);

  // Metres, seconds, radians; counter-clockwise positive.
  void Move(double v, double w);
  void LeftWheel(double speed);
  void RightWheel(double speed);
  void Velocity(double& v, double& w);

  // Starts (or restarts) the odometer with `rate` updates per second.
  void OdometryInit(double rate);
  void SetOdometry(double x, double y, double theta);
  void Position(double& x, double& y, double& theta);

 private:
  static void SetCmd(PWDCmd_t& cmd, std::uint8_t axis, std::uint8_t opcode);
  static void SetCmd(PWDCmd_t& cmd, std::uint8_t axis, std::uint8_t opcode, std::uint16_t word);
  static void SetCmd(PWDCmd_t& cmd, std::uint8_t axis, std::uint8_t opcode, std::uint16_t word1,
                     std::uint16_t word2);
  PWDReply_t SendCmd(std::uint8_t axis, std::uint8_t opcode);
  PWDReply_t SendCmd(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word);
  PWDReply_t SendCmd(std::uint8_t axis, std::uint8_t opcode, std::uint16_t word1,
                     std::uint16_t word2);
  PWDReply_t SendCmd_L(std::uint8_t axis, std::uint8_t opcode, std::uint32_t value);
  PWDReply_t SendQuery(std::uint8_t axis, std::uint8_t opcode, unsigned count);
  void SendCmd(PWDCmd_t& cmd, PWDReply_t& reply, unsigned count);

  // Writes the packet and reads its reply under the process-wide command lock;
  // false when the reply could not be read.
  bool Exchange(const PWDCmd_t& cmd, PWDReply_t& reply);
  // Exchange with the trace lines around it, into a zeroed reply of `count` bytes.
  bool Send(const PWDCmd_t& cmd, PWDReply_t& reply, unsigned count);
  bool Query(std::uint8_t axis, std::uint8_t opcode, unsigned count, PWDReply_t& reply);
  // Both encoders' values for a query opcode, right wheel first; false when a
  // reply could not be read.
  bool QueryPair(std::uint8_t opcode, std::int32_t& right, std::int32_t& left);
  void SetWheelVelocity(std::uint8_t axis, double speed, const char* caller);

  friend class OdometryThread;

  std::unique_ptr<SerialPort> port;
  // Read by the odometer's thread for its own queries as well.
  std::atomic<bool> debug;
  std::unique_ptr<OdometryThread> odometer;
};

}  // namespace RovikSerialWrapper
