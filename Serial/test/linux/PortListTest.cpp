// The port listing over a tty class tree laid out as the kernel's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport/TemporaryDirectory.h"
#include "linux/TtyClass.h"

namespace {

namespace fs = std::filesystem;
using RovikSerialWrapper::ListSerialPortsIn;
using RovikSerialWrapper::SerialPortInfo;

// Fixture that builds a small sysfs-like tree under a temporary root, so the result depends on
// what a test puts there and not on the machine's own ports. The helpers use the throwing
// filesystem calls, so a link made twice ends the test instead of leaving a half-built tree.
class PortListTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root / "class/tty"); }

  // Creates missing parent directories, then writes the value with a trailing newline, which the
  // lister has to strip: the expected listing shows ids and names without one. The stream is a
  // temporary, so the file is closed before the next statement.
  void WriteAttribute(const fs::path& file, const std::string& value) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << value << "\n";
  }

  // A class entry linked to its device directory, as sysfs links them;
  // `device`, when given, is where the entry's device link points.
  fs::path AddTty(const std::string& name, const std::string& ttyDirectory,
                  const std::string& device) {
    const fs::path directory = root / "devices" / ttyDirectory;
    fs::create_directories(directory);
    // The link is relative to class/tty: ttyS0 points to ../../devices/pnp0/ttyS0/tty/ttyS0.
    fs::create_directory_symlink(fs::relative(directory, root / "class/tty"),
                                 root / "class/tty" / name);
    if (!device.empty()) {
      fs::create_directories(root / "devices" / device);
      // For the ports below this link comes out as ../.., from <device>/tty/<name> up to <device>.
      fs::create_directory_symlink(fs::relative(root / "devices" / device, directory),
                                   directory / "device");
    }
    // The real directory, not the class link, so a caller can add attributes such as type to it.
    return directory;
  }

  void AddUsbDevice(const std::string& path, const std::string& vendor, const std::string& product,
                    const std::string& productName) {
    WriteAttribute(root / "devices" / path / "idVendor", vendor);
    WriteAttribute(root / "devices" / path / "idProduct", product);
    // Without a product name the file is absent, not empty.
    if (!productName.empty()) WriteAttribute(root / "devices" / path / "product", productName);
  }

  void AddDriver(const std::string& device, const std::string& driver) {
    fs::create_directories(root / "bus/drivers" / driver);
    // Needs the device directory to exist already, so call it after AddTty. The link's last
    // component is the driver name the listing shows.
    fs::create_directory_symlink(root / "bus/drivers" / driver,
                                 root / "devices" / device / "driver");
  }

  TestSupport::TemporaryDirectory temporary{"rovikdrive-sysfs"};
  // Refers into `temporary`, so it must stay declared after it.
  const fs::path& root = temporary.Path();
};

TEST_F(PortListTest, ListsHardwarePortsWithTheirUsbIdentityAndDriver) {
  const std::string usb = "pci0000:00/0000:00:14.0/usb1";
  // A USB serial converter: the tty's device is the port under the interface,
  // with the driver's latency timer beside it.
  AddUsbDevice(usb + "/1-2", "0403", "6001", "FT232R USB UART");
  // The USB ids sit two levels above this device (ttyUSB0, 1-2:1.0, then 1-2), but one level above
  // the modem-class device below, so the search upwards cannot assume a fixed depth.
  AddTty("ttyUSB0", usb + "/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0", usb + "/1-2/1-2:1.0/ttyUSB0");
  AddDriver(usb + "/1-2/1-2:1.0/ttyUSB0", "ftdi_sio");
  WriteAttribute(root / "devices" / usb / "1-2/1-2:1.0/ttyUSB0/latency_timer", "16");
  // A modem-class adapter: the tty's device is the interface itself; no product string.
  AddUsbDevice(usb + "/1-3", "2341", "0043", "");
  AddTty("ttyACM0", usb + "/1-3/1-3:1.0/tty/ttyACM0", usb + "/1-3/1-3:1.0");
  AddDriver(usb + "/1-3/1-3:1.0", "cdc_acm");
  // Built-in UARTs, and ports reserved without one (type 0).
  for (const char* name : {"ttyS0", "ttyS2", "ttyS10"}) {
    const fs::path tty =
        AddTty(name, std::string("pnp0/") + name + "/tty/" + name, std::string("pnp0/") + name);
    WriteAttribute(tty / "type", "4");
  }
  WriteAttribute(AddTty("ttyS1", "platform/serial8250/tty/ttyS1", "platform/serial8250") / "type",
                 "0");
  // Virtual consoles and the like have no device.
  AddTty("tty1", "virtual/tty/tty1", "");
  AddTty("console", "virtual/tty/console", "");

  const std::vector<SerialPortInfo> ports = ListSerialPortsIn((root / "class/tty").string());
  std::string listing;
  for (const SerialPortInfo& port : ports) {
    listing += port.devicePath + " [" + port.usbId + "] [" + port.product + "] [" + port.driver +
               "] " + std::to_string(port.latencyTimerMs) + "\n";
  }
  // Numbers in names sort by value: ttyS2 comes before ttyS10, which plain string order would
  // reverse. The reserved ttyS1 and the consoles are left out, and -1 stands for a port without a
  // latency timer.
  EXPECT_EQ(listing,
            "/dev/ttyACM0 [2341:0043] [] [cdc_acm] -1\n"
            "/dev/ttyS0 [] [] [] -1\n"
            "/dev/ttyS2 [] [] [] -1\n"
            "/dev/ttyS10 [] [] [] -1\n"
            "/dev/ttyUSB0 [0403:6001] [FT232R USB UART] [ftdi_sio] 16\n");
}

TEST_F(PortListTest, MarksThePortsThisUserCannotOpen) {
  if (geteuid() == 0) GTEST_SKIP() << "root may open any device";
  for (const char* name : {"ttyS0", "ttyUSB0"}) {
    const fs::path tty =
        AddTty(name, std::string("pnp0/") + name + "/tty/" + name, std::string("pnp0/") + name);
    WriteAttribute(tty / "type", "4");
  }
  const fs::path devices = root / "dev";
  WriteAttribute(devices / "ttyS0", "");
  WriteAttribute(devices / "ttyUSB0", "");
  // Takes the owner's access away too, since the test's user owns the file. Plain files are enough
  // to stand for devices here.
  fs::permissions(devices / "ttyUSB0", fs::perms::none);

  // The second argument is a prefix put before the port's name, hence the trailing slash.
  const std::vector<SerialPortInfo> ports =
      ListSerialPortsIn((root / "class/tty").string(), devices.string() + "/");
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].devicePath, (devices / "ttyS0").string());
  EXPECT_EQ(ports[0].refusal, "");
  EXPECT_EQ(ports[1].refusal, "Permission denied");
}

// A missing class directory gives an empty list, not an exception.
TEST_F(PortListTest, MissingClassDirectoryListsNothing) {
  EXPECT_TRUE(ListSerialPortsIn((root / "no-such-class").string()).empty());
}

}  // namespace
