/*
 * Reads calibration text into placed sensors with their tables, and turns raw readings into metres
 * with them. The parser takes the lines one by one into a scratch entry per sensor, and pairs
 * placements with tables once the text has ended, so the two may come in either order. RangeOf
 * makes no checks of its own: it relies on the parser's rules that a table has at least two
 * points, strictly rising readings and a range with MIN below MAX.
 */
#include "IrCalibration.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Rovikd {

namespace {

constexpr std::size_t kMaxFileSize = 65536;  // bytes; a calibration is a few lines
constexpr double kMaxReading = 255.0;

std::string LineError(std::size_t line, const std::string& why) {
  return "line " + std::to_string(line) + ": " + why;
}

// The whole word must be used up, so "0.5m" fails. errno catches overflow such as 1e999, and
// isfinite refuses "inf" and "nan", which strtod accepts.
bool ParseDouble(const std::string& text, double& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

std::vector<double> Numbers(const std::vector<std::string>& words, std::size_t from,
                            std::size_t line) {
  std::vector<double> numbers;
  for (std::size_t i = from; i < words.size(); ++i) {
    double value = 0;
    if (!ParseDouble(words[i], value)) {
      throw CalibrationError(LineError(line, "'" + words[i] + "' is not a number"));
    }
    numbers.push_back(value);
  }
  return numbers;
}

// Compares the whole word, so "01" and "-1" are refused as well. The three words accepted match
// kIrSensorCount, which keeps the result a valid index into the parser's array.
std::size_t SensorIndex(const std::string& word, std::size_t line) {
  if (word != "0" && word != "1" && word != "2") {
    throw CalibrationError(LineError(line, "the sensor number is 0, 1 or 2, not '" + word + "'"));
  }
  return static_cast<std::size_t>(word[0] - '0');
}

}  // namespace

IrCalibration ParseIrCalibration(std::string_view text) {
  // What has been read of one sensor so far. Lines count from 1, so a tableLine of 0 means that no
  // table has come yet; the line numbers also serve the error messages.
  struct Seen {
    std::optional<IrSensor> sensor;
    std::size_t sensorLine = 0;
    std::vector<std::pair<double, double>> table;
    std::size_t tableLine = 0;
  };
  std::array<Seen, kIrSensorCount> seen;
  std::istringstream lines{std::string(text)};
  std::string raw;
  for (std::size_t number = 1; std::getline(lines, raw); ++number) {
    // Without a '#', find gives npos and substr takes the whole line.
    const std::string content = raw.substr(0, raw.find('#'));
    std::istringstream wordStream(content);
    std::vector<std::string> words;
    // Splitting at white space also drops the '\r' of a file with Windows line ends.
    for (std::string word; wordStream >> word;) words.push_back(word);
    if (words.empty()) continue;
    if (words[0] != "sensor" && words[0] != "table") {
      throw CalibrationError(
          LineError(number, "'" + words[0] + "' is neither 'sensor' nor 'table'"));
    }
    if (words.size() < 2) {
      throw CalibrationError(LineError(number, words[0] + " needs a sensor number"));
    }
    Seen& entry = seen[SensorIndex(words[1], number)];
    const std::vector<double> values = Numbers(words, 2, number);
    if (words[0] == "sensor") {
      if (entry.sensor) {
        throw CalibrationError(LineError(number, "sensor " + words[1] +
                                                     " is placed already, on line " +
                                                     std::to_string(entry.sensorLine)));
      }
      if (values.size() != 6) {
        throw CalibrationError(
            LineError(number, "sensor N wants six numbers: X Y YAW FOV MIN MAX"));
      }
      IrSensor sensor;
      sensor.x = values[0];
      sensor.y = values[1];
      sensor.yaw = values[2];
      sensor.fieldOfView = values[3];
      sensor.minRange = values[4];
      sensor.maxRange = values[5];
      // MIN may be 0, but MIN equal to MAX is refused. RangeOf hands both to std::clamp, which
      // requires that the lower bound is not above the upper.
      if (!(sensor.fieldOfView > 0) || !(sensor.minRange >= 0) ||
          !(sensor.maxRange > sensor.minRange)) {
        throw CalibrationError(
            LineError(number, "the field of view must be above 0 and 0 <= MIN < MAX (metres)"));
      }
      entry.sensor = sensor;
      entry.sensorLine = number;
    } else {
      if (entry.tableLine != 0) {
        throw CalibrationError(LineError(
            number,
            "table " + words[1] + " is given already, on line " + std::to_string(entry.tableLine)));
      }
      // Four numbers are two points, the least that a line can be drawn between; an odd count
      // leaves a reading without its distance.
      if (values.size() < 4 || values.size() % 2 != 0) {
        throw CalibrationError(
            LineError(number, "table N wants pairs READING METRES, at least two of them"));
      }
      for (std::size_t i = 0; i < values.size(); i += 2) {
        const double reading = values[i];
        // An equal reading is refused too: two points at the same reading would make RangeOf
        // divide by zero.
        if (reading < 0 || reading > kMaxReading ||
            (!entry.table.empty() && reading <= entry.table.back().first)) {
          throw CalibrationError(LineError(number, "the readings must rise, from 0 to 255"));
        }
        if (values[i + 1] < 0) {
          throw CalibrationError(LineError(number, "a distance cannot be below 0 metres"));
        }
        entry.table.emplace_back(reading, values[i + 1]);
      }
      entry.tableLine = number;
    }
  }
  IrCalibration calibration;
  // A sensor with neither line is left empty in the result, so an empty text gives a calibration
  // without sensors and no error.
  for (std::size_t i = 0; i < kIrSensorCount; ++i) {
    Seen& entry = seen[i];
    if (entry.sensor && entry.tableLine == 0) {
      throw CalibrationError(
          LineError(entry.sensorLine, "sensor " + std::to_string(i) + " has no table line"));
    }
    if (!entry.sensor && entry.tableLine != 0) {
      throw CalibrationError(
          LineError(entry.tableLine, "table " + std::to_string(i) + " has no sensor line"));
    }
    if (entry.sensor) {
      entry.sensor->table = std::move(entry.table);
      calibration.sensors[i] = std::move(entry.sensor);
    }
  }
  return calibration;
}

IrCalibration ReadIrCalibration(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw CalibrationError(path + ": cannot be read; check the path and its permissions");
  }
  // One byte more than the limit tells a file of exactly 65536 bytes, which passes, from a longer
  // one, without reading the rest of it.
  std::string text(kMaxFileSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFileSize) {
    throw CalibrationError(path + ": longer than 64 KiB, which no calibration is");
  }
  try {
    return ParseIrCalibration(text);
  } catch (const CalibrationError& error) {
    // Puts the path before the parser's message, which knows just the line.
    throw CalibrationError(path + ": " + error.what());
  }
}

// The table must not be empty. Readings at or below the first point get its distance and those at
// or above the last get the last one's; nothing is extrapolated.
double RangeOf(const IrSensor& sensor, std::uint8_t reading) {
  const auto& table = sensor.table;
  const double r = reading;
  double metres = table.front().second;
  if (r >= table.back().first) {
    metres = table.back().second;
  } else if (r > table.front().first) {
    // The first point above r. The two tests before leave r strictly between the table's ends, so
    // this is neither begin() nor end(), and the point before it exists. With points (50, 0.30)
    // and (100, 0.10), a reading of 75 gives a fraction of 0.5 and 0.20 metres.
    const auto upper = std::upper_bound(
        table.begin(), table.end(), r,
        [](double value, const std::pair<double, double>& point) { return value < point.first; });
    const auto lower = upper - 1;
    const double fraction = (r - lower->first) / (upper->first - lower->first);
    metres = lower->second + fraction * (upper->second - lower->second);
  }
  // Needed even between points: the parser does not hold the table's distances to MIN..MAX.
  return std::clamp(metres, sensor.minRange, sensor.maxRange);
}

}  // namespace Rovikd
