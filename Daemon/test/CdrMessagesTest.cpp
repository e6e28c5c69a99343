#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "web/CdrMessages.h"

namespace Rovikd::Web {
namespace {

template <class T>
void Append(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A TwistStamped as a writer of `encapsulation` lays it out, its doubles
// aligned to `align` bytes from the end of the 4-byte header.
std::string Stamped(char encapsulation, std::size_t align, std::int32_t sec, std::uint32_t nanosec,
                    const std::string& frame, double v, double w) {
  std::string out{'\0', encapsulation, '\0', '\0'};
  Append(out, sec);
  Append(out, nanosec);
  Append(out, static_cast<std::uint32_t>(frame.size() + 1));
  out += frame;
  out.push_back('\0');
  while ((out.size() - 4) % align != 0) out.push_back('\0');
  for (double value : {v, 0.0, 0.0, 0.0, 0.0, w}) Append(out, value);
  return out;
}

TEST(CdrMessages, TwistStampedInEitherEncapsulation) {
  const auto stamp = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) +
                                                           std::chrono::microseconds(250));
  // "base" ends the frame 17 bytes in: plain CDR pads the doubles to 24, XCDR2 to 20.
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"plain CDR", Stamped('\x01', 8, 1700000000, 250000, "base", 0.2, -0.5)},
      {"XCDR2", Stamped('\x07', 4, 1700000000, 250000, "base", 0.2, -0.5)},
  };
  for (const auto& c : cases) {
    const std::optional<Twist> twist = CommandFromCdr("geometry_msgs/msg/TwistStamped", c.data);
    ASSERT_TRUE(twist) << c.name;
    EXPECT_EQ(twist->v, 0.2) << c.name;
    EXPECT_EQ(twist->w, -0.5) << c.name;
    EXPECT_EQ(twist->stamp, stamp) << c.name;
  }
  // A zero stamp means now: none for the server to check.
  const auto zero =
      CommandFromCdr("geometry_msgs/msg/TwistStamped", Stamped('\x01', 8, 0, 0, "", 0.1, 0.0));
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->stamp);
  // A plain Twist carries no stamp either.
  std::string plain("\x00\x01\x00\x00", 4);
  for (double value : {0.3, 0.0, 0.0, 0.0, 0.0, 0.0}) Append(plain, value);
  const auto twist = CommandFromCdr("geometry_msgs/msg/Twist", plain);
  ASSERT_TRUE(twist);
  EXPECT_EQ(twist->v, 0.3);
  EXPECT_FALSE(twist->stamp);
}

TEST(CdrMessages, TwistStampedNotWholeIsRefused) {
  const std::string whole = Stamped('\x01', 8, 1700000000, 0, "base", 0.2, 0.0);
  std::string longFrame = whole;
  const std::uint32_t past = 0xFFFFFFFFu;
  std::memcpy(&longFrame[12], &past, sizeof past);
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"the last double cut short", whole.substr(0, whole.size() - 1)},
      {"cut in the header", whole.substr(0, 10)},
      {"a frame longer than the message", longFrame},
      {"big-endian", std::string("\x00\x00", 2) + whole.substr(2)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(CommandFromCdr("geometry_msgs/msg/TwistStamped", c.data)) << c.name;
  }
}

}  // namespace
}  // namespace Rovikd::Web
