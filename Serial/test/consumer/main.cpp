#include <RovikDrive/Ports.h>
#include <RovikDrive/RCMotion.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer PORT\n");
    return 2;
  }
  // Another program on the line would take the robot's replies; the
  // simulator on its far end is no such program.
  const std::vector<RovikSerialWrapper::PortHolder> holders =
      RovikSerialWrapper::PortHolders(argv[1]);
  if (!holders.empty()) {
    std::fprintf(stderr, "%s is open in %s\n", argv[1], holders.front().program.c_str());
    return 1;
  }
  RovikSerialWrapper::RCMotion robot;
  if (!robot.RCMInit(argv[1])) {
    const std::string hint =
        RovikSerialWrapper::OpenFailureHint(argv[1], robot.OpenFailureReason());
    std::fprintf(stderr, "%s\n", hint.c_str());
    return 1;
  }
  robot.WheelInit();
  robot.WheelSetVelocity(1000);
  robot.WheelUpdate();
  std::int32_t right = 0;
  std::int32_t left = 0;
  robot.EncoderPosition(right, left);
  robot.WheelKillPower();
  std::printf("encoders %d %d\n", right, left);
  return 0;
}
