// `rovikctl check`: one line per finding about the port, the line, the
// controller and the sensor board, each ok, warn or fail with the fix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Rovikctl {

enum class Level { kOk, kWarn, kFail };

struct Finding {
  Level level = Level::kOk;
  std::string subject;  // "port", "line", "adapter", "controller", "sensors"
  std::string text;     // what was found, and for warn and fail what to do
};

// "fail  port        TEXT", the level and subject in columns.
std::string FormatFinding(const Finding& finding);

constexpr unsigned kRequiredBaudRate = 250000;  // bits per second of the controller's line
// A query is a 4-byte packet and a 6-byte reply, 10 bits a byte on the wire.
constexpr double kQueryWireMicros = (4 + 6) * 10 * 1e6 / kRequiredBaudRate;
// Longer than any healthy round trip (the wire and a 16 ms USB latency timer),
// short enough that a silent controller does not keep the user waiting.
constexpr std::uint32_t kCheckReplyTimeoutMs = 500;
// A round trip beyond this is held back somewhere: 1 ms latency timers and
// USB frames stay well under it.
constexpr double kSlowRoundTripMicros = 5000;

// What the encoder query showed, as the driver counted it.
struct QueryOutcome {
  std::uint64_t exchanges = 0;
  std::uint64_t failures = 0;  // replies not usable: cut short, missing or refused
  std::uint64_t timeouts = 0;
  std::uint64_t maxRoundTripMicros = 0;
  std::uint64_t badReplies = 0;  // complete replies the reply check refused
  std::uint64_t outOfStep = 0;   // complete replies not taken: more bytes came with them
  // Bytes that came after the replies; empty where the platform cannot see them.
  std::optional<std::size_t> lateBytes;
  std::int64_t right = 0;  // encoder counts
  std::int64_t left = 0;
};

Finding JudgeController(const QueryOutcome& outcome);

// What the check asks of the platform about a serial port, beside the driver.
// Made before the driver opens the port; it may hold the device open itself
// so that it can read the line settings and see bytes the driver leaves.
class PortProbe {
 public:
  virtual ~PortProbe() = default;
  // The port before the driver opens it: exists, can be opened by this user,
  // no other program holds it. A kFail among them means the driver is not tried.
  virtual std::vector<Finding> Examine() = 0;
  // Bytes that arrive within `waitMs` after the driver's exchanges; empty where
  // the platform cannot look without the driver's handle.
  virtual std::optional<std::size_t> LateBytes(unsigned waitMs) = 0;
  // The line and the adapter behind it, once the driver has set the line up
  // and closed it again: the rate read back, the USB identity and driver, the latency timer.
  virtual std::vector<Finding> Line() = 0;
};

std::unique_ptr<PortProbe> ProbePort(const std::string& port);

// The sensor board among the HID devices: found, and on Linux whether this user may read it.
Finding CheckSensorBoard();

}  // namespace Rovikctl
