// Reads the sensor board once through the installed ProxSense library.
#include <ProxSense/SensorBoard.h>

#include <array>
#include <cstdio>

int main() {
  ProxSense::SensorBoard board;
  std::array<std::uint8_t, 3> readings{};
  if (board.Open() != ProxSense::BoardStatus::Ok ||
      board.Read(readings, 5000) != ProxSense::BoardStatus::Ok) {
    std::fprintf(stderr, "no reading from the sensor board\n");
    return 1;
  }
  std::printf("readings %u %u %u\n", readings[0], readings[1], readings[2]);
  return 0;
}
