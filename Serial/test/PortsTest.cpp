// The pure parts of the port services: the order of the listing, the USB
// identity in a Windows hardware identity, the text of /proc, and the words
// of the hints, each with values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "PortAccess.h"
#include "PortList.h"
#include "RovikDrive/Ports.h"

namespace {

using namespace RovikSerialWrapper;

// Puts a sorted list on one line, separated by single spaces, so that one comparison checks the
// whole order and a failure prints it.
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

// Digit runs compare by value, so ttyS2 comes before ttyS10, which plain text order would reverse.
TEST(PortsTest, ListingOrders) {
  std::vector<std::string> ttys = {"ttyUSB0", "ttyS10", "ttyS2", "ttyACM0", "ttyS0", "ttyS1"};
  std::sort(ttys.begin(), ttys.end(), NaturalLess);
  EXPECT_EQ(Joined(ttys), "ttyACM0 ttyS0 ttyS1 ttyS2 ttyS10 ttyUSB0");
  // Leading zeros do not count: neither name is less than the other, so the two are equivalent to
  // std::sort.
  EXPECT_FALSE(NaturalLess("ttyS02", "ttyS2"));
  EXPECT_FALSE(NaturalLess("ttyS2", "ttyS02"));
  EXPECT_TRUE(NaturalLess("ttyS", "ttyS0"));
  // The value decides, not the text or the number of digits: 9 is less than 00010.
  EXPECT_TRUE(NaturalLess("ttyS9", "ttyS00010"));

  // COM names numbered from 1 come first, by number; CNCA0 and COM0 follow. The twenty nines
  // exceed 64 bits, so the order must hold without the number fitting an integer type.
  std::vector<std::string> comPorts = {"COM10", "CNCA0", "COM0", "COM2", "COM99999999999999999999",
                                       "COM1"};
  std::sort(comPorts.begin(), comPorts.end(), ComPortLess);
  EXPECT_EQ(Joined(comPorts), "COM1 COM2 COM10 COM99999999999999999999 CNCA0 COM0");
}

// The identity is the vendor and product numbers, four hex digits each, in lower case. The
// prefixes match in either case, and text after the digits is ignored. A missing part, too few
// digits or a non-hex digit gives an empty string rather than half an identity.
TEST(PortsTest, UsbIdentityFromTheHardwareId) {
  struct Case {
    const char* hardwareId;
    const char* identity;
  };
  const Case cases[] = {
      {"USB\\VID_0403&PID_6001&REV_0600", "0403:6001"},
      {"FTDIBUS\\COMPORT&VID_0403&PID_6015", "0403:6015"},
      {"USB\\Vid_10c4&Pid_EA60&Rev_0100", "10c4:ea60"},
      {"USB\\VID_2341&PID_0043&MI_00", "2341:0043"},
      {"ACPI\\PNP0501", ""},
      {"USB\\VID_04&PID_6001", ""},
      {"USB\\VID_0403", ""},
      {"USB\\VID_04G3&PID_6001", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UsbIdentity(c.hardwareId), c.identity) << c.hardwareId;
}

// Both functions return -1 for no number, since 0 is a valid terminal index. The index line may
// end without a newline, and a path counts only if it starts with /dev/pts/ and a number follows.
TEST(PortsTest, ProcText) {
  EXPECT_EQ(PtyIndexOf("pos:\t0\nflags:\t02\nmnt_id:\t29\nino:\t7\ntty-index:\t4\n"), 4);
  EXPECT_EQ(PtyIndexOf("tty-index:\t12"), 12);
  EXPECT_EQ(PtyIndexOf("pos:\t0\nflags:\t0100002\n"), -1);
  EXPECT_EQ(PtyIndexOf("tty-index:\tx\n"), -1);
  EXPECT_EQ(PtyIndexOf(""), -1);

  EXPECT_EQ(PseudoTerminalNumber("/dev/pts/7"), 7);
  EXPECT_EQ(PseudoTerminalNumber("/dev/pts/123"), 123);
  EXPECT_EQ(PseudoTerminalNumber("/dev/pts/ptmx"), -1);
  EXPECT_EQ(PseudoTerminalNumber("/dev/pts/"), -1);
  EXPECT_EQ(PseudoTerminalNumber("/dev/ttyUSB0"), -1);
  EXPECT_EQ(PseudoTerminalNumber("/tmp/dev/pts/7"), -1);
}

TEST(PortsTest, PermissionAdviceSaysWhatTheUserCanDo) {
  struct Case {
    const char* name;
    int error;
    unsigned mode;
    // Membership as the running session has it, which is fixed at login. The next field is
    // membership as the system lists it now; listed but not in the session means that a new login
    // is needed.
    bool sessionInGroup;
    bool listedInGroup;
    const char* text;
  };
  // The mode is weighed before membership: with 0640 the group may not write, so being in it does
  // not help and the advice names the owner instead. Only when the group may read and write do the
  // two membership flags choose the text.
  const Case cases[] = {
      {"outside the group", EACCES, 0660, false, false,
       "/dev/ttyUSB0: Permission denied: it belongs to group dialout; join it with 'sudo usermod "
       "-aG dialout ann', then log out and in again"},
      {"added since the login", EACCES, 0660, false, true,
       "/dev/ttyUSB0: Permission denied: you were added to its group dialout after this session "
       "began; log out and in again"},
      {"in the group, yet refused", EPERM, 0660, true, true,
       "/dev/ttyUSB0: Operation not permitted, although this session is in its group dialout: an "
       "access control list or a security module refuses it"},
      {"no group access", EACCES, 0600, false, false,
       "/dev/ttyUSB0: Permission denied: only its owner root may open it (mode 600); the system's "
       "device rules normally give serial ports a group, such as dialout, that may read and "
       "write them"},
      {"group may read only", EACCES, 0640, true, true,
       "/dev/ttyUSB0: Permission denied: only its owner root may open it (mode 640)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceAccess access;
    access.owner = "root";
    access.group = "dialout";
    access.mode = c.mode;
    access.sessionInGroup = c.sessionInGroup;
    access.listedInGroup = c.listedInGroup;
    const std::string text = PermissionAdvice("/dev/ttyUSB0", c.error, access, "ann");
    // A search backwards from position 0 can match only at the start, so this is a prefix test:
    // the advice may go on after the expected words.
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
  }
}

TEST(PortsTest, HoldersAreNamedWithTheirProcessNumbers) {
  EXPECT_EQ(NamedAll({}), "");
  EXPECT_EQ(NamedAll({{"sleep", 12}}), "sleep (PID 12)");
  EXPECT_EQ(NamedAll({{"sleep", 12}, {"minicom", 4194304}}),
            "sleep (PID 12), minicom (PID 4194304)");
  // The holder arrives already formatted, in the form NamedAll gives, and is placed in the
  // sentence unchanged.
  EXPECT_EQ(MarkedByNoOne("rcm-sim (PID 7)"),
            "is marked for exclusive use, yet the only other program with it open is the one on "
            "its far end, rcm-sim (PID 7): a client that was killed left the mark, and that "
            "program does not clear it; restart it");
}

}  // namespace
