/*
 * Takes the wheels through initialisation, a velocity, an update, an encoder reading and a stop,
 * exiting with 2 on bad usage and 1 if binding fails.
 */
#include <RovikDrive/RCMotion.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer PORT\n");
    return 2;
  }
  RovikSerialWrapper::RCMotion robot;
  if (!robot.RCMInit(argv[1])) return 1;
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
