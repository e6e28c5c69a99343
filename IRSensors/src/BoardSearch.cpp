/*
 * Looks for the sensor board by its vendor and product numbers among the first interface indices
 * of a freshly taken HID list. LocateBoard only identifies each device and returns a path, passing
 * over what it cannot learn. FindBoard opens candidates one at a time and hands the matching
 * device over together with its list. ReadSensors builds on FindBoard, takes one report and closes
 * everything on return.
 */
#include "ProxSense/BoardSearch.h"

#include <memory>
#include <string>
#include <utility>

namespace ProxSense {

BoardLocation LocateBoard(HidEnumerator& hid) {
  const std::unique_ptr<HidInterfaceList> interfaces = hid.ListPresentInterfaces();
  if (!interfaces) {
    return {BoardPresence::kNoDeviceList, {}};
  }
  for (unsigned index = 0; index < kMaxInterfaces; ++index) {
    std::string devicePath;
    HidAttributes attributes;
    // A path too long for the search's record is one the plug-in cannot open.
    if (interfaces->FindInterface(index, devicePath) != InterfaceLookup::kFound ||
        devicePath.size() > kMaxDevicePathLength ||
        !interfaces->IdentifyDevice(devicePath, attributes)) {
      continue;
    }
    if (attributes.vendorId == kBoardVendorId && attributes.productId == kBoardProductId) {
      return {BoardPresence::kFound, devicePath};
    }
  }
  return {BoardPresence::kAbsent, {}};
}

FoundBoard FindBoard(HidEnumerator& hid, bool forStream) {
  FoundBoard found;
  found.interfaces = hid.ListPresentInterfaces();
  if (!found.interfaces) {
    found.outcome = SearchOutcome::kNoDeviceList;
    return found;
  }
  for (unsigned index = 0; index < kMaxInterfaces; ++index) {
    std::string devicePath;
    const InterfaceLookup lookup = found.interfaces->FindInterface(index, devicePath);
    // A missing index does not end the walk, so a gap in the numbering cannot hide a later board.
    if (lookup == InterfaceLookup::kAbsent) {
      continue;
    }
    // Ends the search with the outcome still kBoardNotFound, even if the board has a later index;
    // LocateBoard goes on in this case.
    if (lookup == InterfaceLookup::kPathUnknown || devicePath.size() > kMaxDevicePathLength) {
      return found;
    }
    std::unique_ptr<HidDevice> device = forStream
                                            ? found.interfaces->OpenDeviceForStream(devicePath)
                                            : found.interfaces->OpenDevice(devicePath);
    // A device that cannot be opened is skipped, but one that opens and will not give its numbers
    // ends the search.
    if (!device) {
      continue;
    }
    HidAttributes attributes;
    if (!device->ReadAttributes(attributes)) {
      return found;
    }
    if (attributes.vendorId == kBoardVendorId && attributes.productId == kBoardProductId) {
      // Here kBoardRead means only that the board was found; no report has been read yet.
      found.outcome = SearchOutcome::kBoardRead;
      found.device = std::move(device);
      return found;
    }
  }
  return found;
}

SearchOutcome ReadSensors(double* values, HidEnumerator& hid, MessagePrinter& printer) {
  const FoundBoard found = FindBoard(hid, false);
  if (found.outcome == SearchOutcome::kNoDeviceList) {
    printer.Print(kNoDeviceListMessage);
    return SearchOutcome::kNoDeviceList;
  }
  if (!found.device) {
    return SearchOutcome::kBoardNotFound;
  }
  InputReport report{};
  if (!found.device->ReadInputReport(report)) {
    return SearchOutcome::kReportNotRead;
  }
  // report[0] is the report number, so the bytes 1, 10, 20, 30, 0 store 10.0, 20.0 and 30.0.
  values[0] = static_cast<double>(report[1]);
  values[1] = static_cast<double>(report[2]);
  values[2] = static_cast<double>(report[3]);
  return SearchOutcome::kBoardRead;
}

}  // namespace ProxSense
