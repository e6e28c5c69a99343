#include "ProxSense/BoardSearch.h"

#include <memory>
#include <string>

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

SearchOutcome ReadSensors(double* values, HidEnumerator& hid, MessagePrinter& printer) {
  const std::unique_ptr<HidInterfaceList> interfaces = hid.ListPresentInterfaces();
  if (!interfaces) {
    printer.Print(kNoDeviceListMessage);
    return SearchOutcome::kNoDeviceList;
  }
  for (unsigned index = 0; index < kMaxInterfaces; ++index) {
    std::string devicePath;
    const InterfaceLookup lookup = interfaces->FindInterface(index, devicePath);
    if (lookup == InterfaceLookup::kAbsent) {
      continue;
    }
    if (lookup == InterfaceLookup::kPathUnknown || devicePath.size() > kMaxDevicePathLength) {
      return SearchOutcome::kBoardNotFound;
    }
    // Declared after the list, so the device is closed before the list is released.
    const std::unique_ptr<HidDevice> device = interfaces->OpenDevice(devicePath);
    if (!device) {
      continue;
    }
    HidAttributes attributes;
    if (!device->ReadAttributes(attributes)) {
      return SearchOutcome::kBoardNotFound;
    }
    if (attributes.vendorId == kBoardVendorId && attributes.productId == kBoardProductId) {
      InputReport report{};
      if (!device->ReadInputReport(report)) {
        return SearchOutcome::kReportNotRead;
      }
      values[0] = static_cast<double>(report[1]);
      values[1] = static_cast<double>(report[2]);
      values[2] = static_cast<double>(report[3]);
      return SearchOutcome::kBoardRead;
    }
  }
  return SearchOutcome::kBoardNotFound;
}

}  // namespace ProxSense
