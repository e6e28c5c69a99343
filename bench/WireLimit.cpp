// The odometer at period 0 against a simulated controller that paces its bytes
// as a 250000 baud 8N1 line does, beside the limit such a line sets and beside
// plain system calls making the same two queries over the same paced line.
#include <RovikDrive/RCMotion.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PlainLine.h"
#include "RcmSim/SimulatedRcm.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kByteSeconds = 40e-6;  // one 8N1 byte at 250000 baud: 10 bits
constexpr int kPacketBytes = 4;         // an encoder query
constexpr int kReplyBytes = 6;          // its reply: status, checksum, 32-bit value
constexpr auto kWarmUp = std::chrono::milliseconds(300);
constexpr auto kMeasured = std::chrono::seconds(3);

// Two queries per pass, each a packet out and a reply back, one after the other.
constexpr double kWireLimit = 1.0 / (2 * (kPacketBytes + kReplyBytes) * kByteSeconds);

RcmSim::Options Paced() {
  RcmSim::Options options;
  options.paceAsWire = true;
  return options;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Passes per second, and where an exchange's time goes by the simulator's clock:
// from the packet's first byte to the start of the reply (on the wire 4 bytes,
// 160 us), the reply going out (6 bytes, 240 us), and from the reply's end to the
// next packet's first byte (the host's turnaround: nothing on the wire).
struct Measurement {
  double passes = 0;
  double packetIn = 0;
  double replyOut = 0;
  double turnaround = 0;
};

Measurement Breakdown(const RcmSim::SimulatedRcm& sim, double passes) {
  const auto timings = sim.Timings();
  std::vector<double> in;
  std::vector<double> out;
  std::vector<double> turn;
  for (std::size_t i = 0; i + 1 < timings.size(); ++i) {
    const auto& t = timings[i];
    in.push_back(Microseconds(t.replyStarted - t.firstByte));
    out.push_back(Microseconds(t.replied - t.replyStarted));
    turn.push_back(Microseconds(timings[i + 1].firstByte - t.replied));
  }
  return {passes, Median(in), Median(out), Median(turn)};
}

// Passes per second of the odometer, counted by the simulator: two packets a pass.
Measurement OdometerPasses() {
  RcmSim::SimulatedRcm sim(Paced());
  RovikSerialWrapper::RCMotion motion;
  if (!motion.RCMInit(sim.PortPath().c_str())) throw std::runtime_error("RCMInit failed");
  motion.OdometryInit(2000);  // a period of 0
  std::this_thread::sleep_for(kWarmUp);
  sim.ClearPackets();
  const std::size_t before = sim.PacketCount();
  const auto begin = Clock::now();
  std::this_thread::sleep_for(kMeasured);
  const std::size_t after = sim.PacketCount();
  const auto took = Clock::now() - begin;
  if (!sim.Faults().empty()) throw std::runtime_error("fault: " + sim.Faults().front());
  return Breakdown(sim, static_cast<double>(after - before) / 2 / Seconds(took));
}

Measurement PlainPasses() {
  RcmSim::SimulatedRcm sim(Paced());
  Bench::PlainLine line(sim.PortPath());
  const std::uint8_t right[] = {0x00, 0xE3, 0x00, 0x1D};
  const std::uint8_t left[] = {0x01, 0xE2, 0x00, 0x1D};
  std::uint8_t reply[kReplyBytes];
  const auto pass = [&] {
    if (!line.Exchange(right, sizeof right, reply, sizeof reply) ||
        !line.Exchange(left, sizeof left, reply, sizeof reply)) {
      throw std::runtime_error("the baseline's line failed");
    }
  };
  for (const auto until = Clock::now() + kWarmUp; Clock::now() < until;) pass();
  sim.ClearPackets();
  long passes = 0;
  const auto begin = Clock::now();
  const auto until = begin + kMeasured;
  for (; Clock::now() < until; ++passes) pass();
  const auto took = Clock::now() - begin;
  return Breakdown(sim, static_cast<double>(passes) / Seconds(took));
}

void PrintRow(const char* what, const Measurement& m) {
  std::printf("| %-40s | %12.1f | %11.1f | %12.3f | %9.1f | %9.1f | %10.1f |\n", what, m.passes,
              1e6 / m.passes, m.passes / kWireLimit, m.packetIn, m.replyOut, m.turnaround);
}

}  // namespace

int main() {
  std::printf(
      "Against the wire limit: the simulated RCM paces every byte both ways as a 250000 baud\n"
      "8N1 line (40 us a byte); one pass is two queries of %d bytes out and %d back; %.0f s "
      "each\n\n",
      kPacketBytes, kReplyBytes, Seconds(kMeasured));
  std::printf("| %-40s | passes (1/s) | us per pass | of the limit | %9s | %9s | %10s |\n",
              "client", "in (us)", "out (us)", "turn (us)");
  std::printf(
      "|------------------------------------------|-------------:|------------:|"
      "-------------:|----------:|----------:|-----------:|\n");
  PrintRow("wire limit",
           {kWireLimit, kPacketBytes * kByteSeconds * 1e6, kReplyBytes * kByteSeconds * 1e6, 0.0});
  PrintRow("plain write/read system calls", PlainPasses());
  PrintRow("RCMotion odometer, rate 2000 (period 0)", OdometerPasses());
  std::printf(
      "\nPer exchange, medians by the simulator's clock: in = packet's first byte to reply start,\n"
      "out = the reply on the wire, turn = reply's last byte to the next packet's first byte.\n"
      "Goal: the odometer at >= 0.95 of the limit\n");
  return 0;
}
