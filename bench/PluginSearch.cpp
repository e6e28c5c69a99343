// Time of one sensor board search and read (ProxSense's ReadSensors) among
// simulated HID devices, run in the simulated board's private mount namespace.
// The benchmark runs itself there with --inside, which times the searches and
// prints one line per search; the outer run gathers and tabulates them.
//
// What is timed: listing the HID interfaces, looking up each one's device
// node, opening it and reading its vendor and product numbers until the board
// is found, then reading its report descriptor and one report. The simulated
// board has its report ready, so the read never waits for one; the time spent
// inside ReadInputReport is measured on its own and taken out as well.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProxSense/BoardSearch.h"
#include "ProxSense/HidEnumerator.h"
#include "SensorBoardSim/HidSandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

// The sandbox logs every file access of a run, and its kernel queue holds
// 16384 events; a search among 20 devices makes about 200 of them.
constexpr int kSearchesPerRun = 40;
constexpr int kRuns = 10;
constexpr std::uint8_t kReadings[] = {10, 128, 255};

class SilentPrinter : public ProxSense::MessagePrinter {
 public:
  void Print(const char* message) override { printed = message; }
  std::string printed;
};

// Passes everything to the platform's own objects and adds up the time spent
// waiting in ReadInputReport.
class TimedDevice : public ProxSense::HidDevice {
 public:
  TimedDevice(std::unique_ptr<ProxSense::HidDevice> real, Clock::duration& spent)
      : device(std::move(real)), reading(spent) {}
  bool ReadAttributes(ProxSense::HidAttributes& attributes) override {
    return device->ReadAttributes(attributes);
  }
  bool ReadInputReport(ProxSense::InputReport& report) override {
    const auto begin = Clock::now();
    const bool read = device->ReadInputReport(report);
    reading += Clock::now() - begin;
    return read;
  }

 private:
  std::unique_ptr<ProxSense::HidDevice> device;
  Clock::duration& reading;
};

class TimedList : public ProxSense::HidInterfaceList {
 public:
  TimedList(std::unique_ptr<ProxSense::HidInterfaceList> real, Clock::duration& spent)
      : list(std::move(real)), reading(spent) {}
  ProxSense::InterfaceLookup FindInterface(unsigned index, std::string& devicePath) override {
    return list->FindInterface(index, devicePath);
  }
  std::unique_ptr<ProxSense::HidDevice> OpenDevice(const std::string& devicePath) override {
    auto device = list->OpenDevice(devicePath);
    if (!device) return nullptr;
    return std::make_unique<TimedDevice>(std::move(device), reading);
  }

 private:
  std::unique_ptr<ProxSense::HidInterfaceList> list;
  Clock::duration& reading;
};

class TimedEnumerator : public ProxSense::HidEnumerator {
 public:
  explicit TimedEnumerator(Clock::duration& spent)
      : platform(ProxSense::CreatePlatformHidEnumerator()), reading(spent) {}
  std::unique_ptr<ProxSense::HidInterfaceList> ListPresentInterfaces() override {
    auto list = platform->ListPresentInterfaces();
    if (!list) return nullptr;
    return std::make_unique<TimedList>(std::move(list), reading);
  }

 private:
  std::unique_ptr<ProxSense::HidEnumerator> platform;
  Clock::duration& reading;
};

double Microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// In the namespace: one line per search, "<whole search us> <report read us>".
int SearchInside() {
  for (int i = 0; i < kSearchesPerRun; ++i) {
    Clock::duration reading{};
    TimedEnumerator hid(reading);
    SilentPrinter printer;
    double values[3] = {0, 0, 0};
    const auto begin = Clock::now();
    const ProxSense::SearchOutcome outcome = ProxSense::ReadSensors(values, hid, printer);
    const auto took = Clock::now() - begin;
    if (outcome != ProxSense::SearchOutcome::kBoardRead || values[0] != kReadings[0] ||
        values[1] != kReadings[1] || values[2] != kReadings[2]) {
      std::fprintf(stderr, "search %d did not read the board\n", i);
      return 1;
    }
    std::printf("%.3f %.3f\n", Microseconds(took), Microseconds(reading));
  }
  return 0;
}

struct Samples {
  std::vector<double> whole;
  std::vector<double> report;
  std::vector<double> search;  // whole minus report
};

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[at];
}

// The other devices come first, so the search examines every interface before the board.
std::vector<SensorBoardSim::SimulatedBoard> Devices(unsigned count) {
  std::vector<SensorBoardSim::SimulatedBoard> devices;
  for (unsigned index = 0; index < count; ++index) {
    SensorBoardSim::SimulatedBoard device;
    device.index = index;
    const bool isBoard = index + 1 == count;
    device.vendorId =
        isBoard ? ProxSense::kBoardVendorId : static_cast<std::uint16_t>(0x1000 + index);
    device.productId = isBoard ? ProxSense::kBoardProductId : 0x0001;
    device.report = {0x01, kReadings[0], kReadings[1], kReadings[2], 0x00};
    devices.push_back(device);
  }
  return devices;
}

Samples Measure(const std::string& self, unsigned devices) {
  Samples samples;
  for (int run = 0; run < kRuns; ++run) {
    const SensorBoardSim::SandboxRun result =
        SensorBoardSim::RunAmongBoards(Devices(devices), {self, "--inside"});
    if (result.exitStatus != 0) {
      throw std::runtime_error("the search inside the namespace failed: " + result.errors);
    }
    std::istringstream lines(result.output);
    double whole = 0;
    double report = 0;
    while (lines >> whole >> report) {
      samples.whole.push_back(whole);
      samples.report.push_back(report);
      samples.search.push_back(whole - report);
    }
  }
  if (samples.whole.size() != static_cast<std::size_t>(kRuns * kSearchesPerRun)) {
    throw std::runtime_error("searches went missing");
  }
  return samples;
}

#if defined(OCTAVE_CLI) && defined(PROXSENSE_MEX_DIRECTORY)
constexpr int kOctaveRuns = 3;  // Octave takes about a second to start

// The plug-in as Octave calls it: tic/toc around ProxSense(), the MEX call and
// its result array included, after one call that loads the plug-in.
std::vector<double> MeasureInOctave(unsigned devices) {
  const std::string script = "addpath('" PROXSENSE_MEX_DIRECTORY "'); v = ProxSense(); for k = 1:" +
                             std::to_string(kSearchesPerRun) +
                             ", t = tic; v = ProxSense(); printf('%.3f\\n', 1e6 * toc(t)); end";
  std::vector<double> samples;
  for (int run = 0; run < kOctaveRuns; ++run) {
    const SensorBoardSim::SandboxRun result = SensorBoardSim::RunAmongBoards(
        Devices(devices),
        {OCTAVE_CLI, "--no-window-system", "--norc", "--quiet", "--no-history", "--eval", script});
    if (result.exitStatus != 0) throw std::runtime_error("Octave failed: " + result.errors);
    std::istringstream lines(result.output);
    for (double us = 0; lines >> us;) samples.push_back(us);
  }
  return samples;
}
#endif

std::string Executable() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw std::runtime_error("cannot find this program's own path");
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 1 && std::strcmp(argv[1], "--inside") == 0) return SearchInside();

  const std::string self = Executable();
  std::printf(
      "Plug-in search: ProxSense's ReadSensors among simulated HID devices (hidraw in a private\n"
      "mount namespace), the board last; %d searches, each listing the interfaces anew; medians\n"
      "and 90th percentiles. The report read (descriptor and one report, never waiting) is\n"
      "timed on its own and taken out of the search.\n\n",
      kRuns * kSearchesPerRun);
  std::printf(
      "| devices | search + read (us) | report read (us) | search alone (us) | "
      "search alone, p90 (us) |\n");
  std::printf(
      "|--------:|-------------------:|-----------------:|------------------:|"
      "-----------------------:|\n");
  for (const unsigned devices : {1u, 20u}) {
    const Samples s = Measure(self, devices);
    std::printf("| %7u | %18.1f | %16.1f | %17.1f | %22.1f |\n", devices, Percentile(s.whole, 0.5),
                Percentile(s.report, 0.5), Percentile(s.search, 0.5), Percentile(s.search, 0.9));
  }
#if defined(OCTAVE_CLI) && defined(PROXSENSE_MEX_DIRECTORY)
  std::printf(
      "\nThe plug-in in Octave: ProxSense() timed with tic/toc, %d calls, report read included\n\n",
      kOctaveRuns * kSearchesPerRun);
  std::printf("| devices | ProxSense() median (us) | p90 (us) |\n");
  std::printf("|--------:|------------------------:|---------:|\n");
  for (const unsigned devices : {1u, 20u}) {
    const std::vector<double> s = MeasureInOctave(devices);
    std::printf("| %7u | %23.1f | %8.1f |\n", devices, Percentile(s, 0.5), Percentile(s, 0.9));
  }
#endif
  return 0;
}
