// The gateway of the RovikDrive class: RovikDriveMex(operation, id, arguments...),
// and built again under a hot method's name into the class folder, where it
// is called as that method: Method(object, arguments...). It owns the driver
// objects and hands the interpreter numeric ids for them, never pointers, so a
// stale or made-up id is refused instead of followed. Only the C MEX API that
// MATLAB and Octave share is used.
#include <RovikDrive/Ports.h>
#include <RovikDrive/RCMotion.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Conversions.h"
#include "Gateway.h"
#include "LineQueue.h"
#include "mex.h"

namespace RovikDriveMex {
namespace {

using RovikSerialWrapper::CallOutcome;
using RovikSerialWrapper::EncoderCount;
using RovikSerialWrapper::RCMotion;

// An error for the interpreter, raised once the gateway's own objects are gone.
struct Failure {
  const char* identifier;
  std::string message;
  bool afterCall = false;  // raised once the driver had the call: its outcome counts
};

// Shows what the driver printed since the last call, on the interpreter's thread.
void ShowLines() {
  if (!State().lines.Pending()) return;
  LineQueue::Taken taken = State().lines.Take();
  if (taken.dropped > 0) {
    mexPrintf("RovikDrive: %llu earlier lines were dropped\n",
              static_cast<unsigned long long>(taken.dropped));
  }
  // A line that came more than twice in a row (a failing odometer says
  // "failure on read!" twenty times a second) is shown once, with its count.
  const auto& lines = taken.lines;
  for (std::size_t i = 0; i < lines.size();) {
    std::size_t same = 1;
    while (i + same < lines.size() && lines[i + same] == lines[i]) ++same;
    const std::size_t shown = same > 2 ? 1 : same;
    for (std::size_t k = 0; k < shown; ++k) mexPrintf("%s", lines[i].c_str());
    if (same > 2) {
      mexPrintf("RovikDrive: the line above came %llu more times\n",
                static_cast<unsigned long long>(same - 1));
    }
    i += same;
  }
}

// Stops and releases every robot: when the gateway is unloaded or the
// interpreter quits with objects still open.
void ReleaseAll() {
  State().robots.clear();
  // Nothing may be shown any more; what the last robots said is dropped.
  State().lines.Take();
}

std::string Describe(const mxArray* value) {
  if (mxIsEmpty(value)) return "an empty array";
  if (mxGetNumberOfElements(value) != 1) return "an array";
  if (mxIsComplex(value)) return "a complex number";
  if (mxIsChar(value)) return "text";
  if (mxIsLogical(value)) return "a logical";
  if (!mxIsNumeric(value)) return std::string("a ") + mxGetClassName(value);
  const double number = mxGetScalar(value);
  // As the interpreter writes them, not as printf does.
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "Inf" : "-Inf";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", number);
  return text;
}

class Call {
 public:
  // The arguments start at prhs[first]: after the operation, and the id if there is one.
  Call(const char* name, int first, int nlhs, mxArray** plhs, int nrhs, const mxArray** prhs)
      : operation(name),
        outputCount(nlhs),
        outputs(plhs),
        argumentCount(nrhs - first),
        arguments(prhs + first) {}

  const char* const operation;

  // The constructor's options reach the gateway as arguments after the port;
  // the user gave them by name, so a refusal names them.
  void NameOptionsFrom(int index, const char* const* names) {
    firstOption = index;
    optionNames = names;
  }

  // Argument `index` counts from 1.
  [[noreturn]] void Refuse(int index, const char* wanted) const {
    const std::string what = optionNames != nullptr && index >= firstOption
                                 ? std::string("option ") + optionNames[index - firstOption]
                                 : "argument " + std::to_string(index);
    throw Failure{"RovikDrive:argument", std::string(operation) + ": " + what + " must be " +
                                             wanted + " (got " + Describe(Argument(index)) +
                                             "); nothing was sent"};
  }

  void ExpectArguments(int count, const char* names) const {
    if (argumentCount != count) {
      throw Failure{"RovikDrive:argument",
                    std::string(operation) + " takes " + std::to_string(count) + " argument" +
                        (count == 1 ? "" : "s") + (count > 0 ? " (" : "") + names +
                        (count > 0 ? ")" : "") + ", not " + std::to_string(argumentCount)};
    }
  }

  // A real, non-sparse numeric scalar, as a double.
  double Number(int index, const char* wanted) const {
    const mxArray* value = Argument(index);
    if (!mxIsNumeric(value) || mxIsComplex(value) || mxIsSparse(value) ||
        mxGetNumberOfElements(value) != 1) {
      Refuse(index, wanted);
    }
    return mxGetScalar(value);
  }

  double Finite(int index, const char* wanted) const {
    const double value = Number(index, wanted);
    if (!std::isfinite(value)) Refuse(index, wanted);
    return value;
  }

  // true, false, 1 or 0.
  bool Flag(int index) const {
    const mxArray* value = Argument(index);
    if (mxGetNumberOfElements(value) == 1 && !mxIsComplex(value) && !mxIsSparse(value) &&
        (mxIsLogical(value) || mxIsNumeric(value))) {
      const double number = mxGetScalar(value);
      if (number == 0.0 || number == 1.0) return number == 1.0;
    }
    Refuse(index, "true or false");
  }

  template <typename T, typename Convert>
  T Converted(int index, const char* wanted, Convert convert) const {
    const auto converted = convert(Number(index, wanted));
    if (!converted) Refuse(index, wanted);
    return *converted;
  }

  std::string Text(int index, const char* wanted) const {
    const mxArray* value = Argument(index);
    if (!mxIsChar(value) || mxGetM(value) != 1 || mxGetN(value) == 0) Refuse(index, wanted);
    std::vector<char> text(mxGetN(value) * 4 + 1);
    if (mxGetString(value, text.data(), text.size()) != 0) Refuse(index, wanted);
    if (std::strlen(text.data()) != mxGetN(value)) Refuse(index, wanted);
    return text.data();
  }

  void Return(std::initializer_list<double> values) const {
    int i = 0;
    for (const double value : values) {
      // One output is always allowed: it becomes ans.
      if (i > 0 && i >= outputCount) break;
      outputs[i++] = mxCreateDoubleScalar(value);
    }
  }

 private:
  const mxArray* Argument(int index) const { return arguments[index - 1]; }

  const int outputCount;
  mxArray** const outputs;
  const int argumentCount;
  const mxArray** const arguments;
  int firstOption = 0;
  const char* const* optionNames = nullptr;
};

// The robot that the first argument after the operation names: the class
// passes itself, as reading its id in the gateway costs less than in the
// interpreter; a bare id is taken too.
Robot& Find(const Call& call, const mxArray* given) {
  Gateway& gateway = State();
  const mxArray* id = given;
  mxArray* property = nullptr;
  if (mxIsClass(given, "RovikDrive") && mxGetNumberOfElements(given) == 1) {
    property = mxGetProperty(given, 0, "id");
    if (property != nullptr) id = property;
  }
  // The property is a copy of the id: ours to free on every way out.
  const std::unique_ptr<mxArray, void (*)(mxArray*)> owned(property, mxDestroyArray);
  if (mxIsDouble(id) && !mxIsComplex(id) && mxGetNumberOfElements(id) == 1) {
    const double value = mxGetScalar(id);
    if (value >= 0 && value < kLargestExactInteger && value == std::trunc(value)) {
      const auto key = static_cast<std::uint64_t>(value);
      const auto found = gateway.robots.find(key);
      if (found != gateway.robots.end()) return found->second;
      if (key < gateway.nextId) {
        throw Failure{
            "RovikDrive:closed",
            std::string(call.operation) +
                ": this RovikDrive was closed; open the port again with RovikDrive(port)"};
      }
    }
  }
  throw Failure{"RovikDrive:argument",
                std::string(call.operation) + ": not the id of a RovikDrive; use the class"};
}

const char kRawVelocity[] = "an integer from -2147483648 to 4294967295";

struct Operation {
  const char* name;
  int arguments;  // after the id
  const char* argumentNames;
  void (*run)(const Call& call, RCMotion& robot);
  // Whether the driver's call exchanges with the RCM on the caller's thread, and
  // so whether RCMotion::LastCall() tells about it.
  bool talks = true;
};

// Non-finite speeds go to the driver, which stops the wheels and says so;
// the caller still learns that the request was refused.
void RefuseNonFinite(const Call& call, double a, double b = 0.0) {
  if (!std::isfinite(a) || !std::isfinite(b)) {
    throw Failure{"RovikDrive:argument",
                  std::string(call.operation) + ": speeds must be finite; the wheels were stopped",
                  true};
  }
}

// A one-wheel speed: the driver clamps an infinite one to the speed limit, so
// the gateway stops that wheel itself rather than leave it at full speed.
void OneWheel(const Call& call, RCMotion& robot, void (RCMotion::*drive)(double)) {
  call.ExpectArguments(1, "speed");
  const double speed = call.Number(1, "a real number (m/s)");
  (robot.*drive)(std::isinf(speed) ? 0.0 : speed);
  RefuseNonFinite(call, speed);
}

// The raw setters all take one velocity in controller units, checked alike.
template <void (RCMotion::*set)(RovikSerialWrapper::RawVelocity)>
void SetRawVelocity(const Call& call, RCMotion& robot) {
  (robot.*set)(call.Converted<std::uint32_t>(1, kRawVelocity, RawVelocityPattern));
}

// Both encoders of one query, right first as the driver gives them.
template <void (RCMotion::*read)(EncoderCount&, EncoderCount&)>
void ReturnEncoders(const Call& call, RCMotion& robot) {
  EncoderCount right = 0;
  EncoderCount left = 0;
  (robot.*read)(right, left);
  call.Return({static_cast<double>(right), static_cast<double>(left)});
}

const Operation kOperations[] = {
    {"WheelInit", 0, "", [](const Call&, RCMotion& robot) { robot.WheelInit(); }},
    {"WheelSetPower", 1, "power",
     [](const Call& call, RCMotion& robot) {
       robot.WheelSetPower(
           call.Converted<std::uint16_t>(1, "an integer from 0 to 65535", PowerWord));
     }},
    {"WheelUpdate", 0, "", [](const Call&, RCMotion& robot) { robot.WheelUpdate(); }},
    {"WheelSetVelocity", 1, "velocity", SetRawVelocity<&RCMotion::WheelSetVelocity>},
    {"LWheelSetVelocity", 1, "velocity", SetRawVelocity<&RCMotion::LWheelSetVelocity>},
    {"RWheelSetVelocity", 1, "velocity", SetRawVelocity<&RCMotion::RWheelSetVelocity>},
    {"WheelSetTurn", 1, "velocity", SetRawVelocity<&RCMotion::WheelSetTurn>},
    {"WheelKillPower", 0, "", [](const Call&, RCMotion& robot) { robot.WheelKillPower(); }},
    {"EncoderPosition", 0, "", ReturnEncoders<&RCMotion::EncoderPosition>},
    {"EncoderVelocity", 0, "", ReturnEncoders<&RCMotion::EncoderVelocity>},
    {"Move", 2, "v, w",
     [](const Call& call, RCMotion& robot) {
       const double v = call.Number(1, "a real number (m/s)");
       const double w = call.Number(2, "a real number (rad/s)");
       robot.Move(v, w);
       RefuseNonFinite(call, v, w);
     }},
    {"LeftWheel", 1, "speed",
     [](const Call& call, RCMotion& robot) { OneWheel(call, robot, &RCMotion::LeftWheel); }},
    {"RightWheel", 1, "speed",
     [](const Call& call, RCMotion& robot) { OneWheel(call, robot, &RCMotion::RightWheel); }},
    {"Velocity", 0, "",
     [](const Call& call, RCMotion& robot) {
       double v = 0.0;
       double w = 0.0;
       robot.Velocity(v, w);
       call.Return({v, w});
     }},
    {"OdometryInit", 1, "rate",
     [](const Call& call, RCMotion& robot) {
       const double rate = call.Finite(1, "a positive number of updates per second");
       if (rate <= 0.0) call.Refuse(1, "a positive number of updates per second");
       robot.OdometryInit(rate);
     },
     false},
    {"SetOdometry", 3, "x, y, theta",
     [](const Call& call, RCMotion& robot) {
       const double x = call.Finite(1, "a finite number (m)");
       const double y = call.Finite(2, "a finite number (m)");
       const double theta = call.Finite(3, "a finite number (rad)");
       robot.SetOdometry(x, y, theta);
     },
     false},
    {"Position", 0, "",
     [](const Call& call, RCMotion& robot) {
       double x = 0.0;
       double y = 0.0;
       double theta = 0.0;
       robot.Position(x, y, theta);
       call.Return({x, y, theta});
     },
     false},
    {"Odometry", 0, "",
     [](const Call& call, RCMotion& robot) {
       RovikSerialWrapper::OdometrySample sample;
       if (!robot.LatestOdometry(sample)) {
         // No pass yet, which a loop started with the odometer meets at once:
         // NaN is no pose a controller could take for one, and Move refuses it.
         const double none = std::numeric_limits<double>::quiet_NaN();
         call.Return({none, none, none, none, none, 0.0});
         return;
       }
       call.Return({sample.x, sample.y, sample.theta, sample.v, sample.w,
                    static_cast<double>(sample.sequence)});
     },
     false},
    {"debugging", 1, "on", [](const Call& call, RCMotion& robot) { robot.debugging(call.Flag(1)); },
     false},
};

// The lines a failed open printed, for the error message.
std::string OneLine(LineQueue::Taken taken) {
  std::string text;
  for (std::string& line : taken.lines) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    text += (text.empty() ? "" : " ") + line;
  }
  return text;
}

// Runs the operation; an exchange of this call that failed (the driver counts
// the calling thread's own, so the odometer's failures do not count) becomes a
// link error, which outweighs an argument error raised after the call.
void RunChecked(const Call& call, const Operation& operation, Robot& robot) {
  Failure refused{nullptr, {}};
  bool called = operation.talks;
  try {
    operation.run(call, *robot.motion);
  } catch (Failure& failure) {
    called = called && failure.afterCall;
    refused = std::move(failure);
  }
  const CallOutcome outcome = called ? RCMotion::LastCall() : CallOutcome{};
  if (outcome.failures > 0) {
    // In the driver's words, as every client puts it; when every failure was
    // a time-out, the limit is named too, since a longer one may be the fix.
    std::string message =
        std::string(call.operation) + ": " + RovikSerialWrapper::Describe(outcome);
    if (outcome.timeouts == outcome.failures && robot.replyTimeoutMs != 0) {
      message += "; ReplyTimeout is " + std::to_string(robot.replyTimeoutMs) + " ms";
    }
    throw Failure{"RovikDrive:link", message};
  }
  if (refused.identifier != nullptr) throw refused;
}

// RovikDriveMex('open', port, replyTimeoutMs, commandTimeoutS, stopOnClose, trace, replyCheck)
void Open(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Only this plug-in opens robots and holds them (mexLock), so it is the one
  // to release them when the interpreter unloads it or quits.
  static const bool exitHandler = (mexAtExit(ReleaseAll), true);
  static_cast<void>(exitHandler);
  static const char* const kOptionNames[] = {"ReplyTimeout", "CommandTimeout", "StopOnClose",
                                             "Trace", "ReplyCheck"};
  Call call("RovikDrive", 1, nlhs, plhs, nrhs, prhs);
  call.ExpectArguments(6, "port, ReplyTimeout, CommandTimeout, StopOnClose, Trace, ReplyCheck");
  call.NameOptionsFrom(2, kOptionNames);
  const std::string port = call.Text(1, "the serial port's name as text, e.g. 'COM3'");
  const auto replyTimeout =
      call.Converted<std::uint32_t>(2, "whole milliseconds, 0 for none", Milliseconds);
  const double commandTimeout = call.Number(3, "seconds, 0 for none");
  if (std::isnan(commandTimeout) || commandTimeout < 0.0) call.Refuse(3, "seconds, 0 for none");
  const bool stopOnClose = call.Flag(4);
  const bool trace = call.Flag(5);
  const bool replyCheck = call.Flag(6);

  // What the open prints belongs in its error, not among other robots' lines;
  // declared first, as the robot prints into it until it is handed over.
  LineQueue openLines(kLinesKept);
  RovikSerialWrapper::LinkOptions options;
  options.replyTimeoutMs = replyTimeout;
  // afterMissMs keeps its 1 ms: a MEX call cannot be interrupted, so a robot
  // that is switched off must not cost a call the whole time-out for each of
  // its exchanges (WheelInit has 18).
  options.replyCheck = replyCheck;
  // Infinity means never, as 0 does.
  options.commandTimeoutSeconds = std::isinf(commandTimeout) ? 0.0 : commandTimeout;
  // Safe before the open: an object whose port did not open sends no stop.
  options.stopOnClose = stopOnClose;
  auto robot = std::make_unique<RCMotion>();
  robot->SetMessageSink(LineQueue::Sink, &openLines);
  robot->Apply(options);
  robot->debugging(trace);
  if (!robot->RCMInit(port.c_str())) {
    std::string message = "cannot open " + port + ": " + OneLine(openLines.Take());
    const std::string reason = robot->OpenFailureReason();
    if (!reason.empty()) message += " (" + reason + ")";
    if (reason == std::strerror(EACCES) || reason == std::strerror(EPERM)) {
      const std::string advice = RovikSerialWrapper::OpenFailureHint(port, reason);
      if (!advice.empty()) message += ": " + advice;
    }
    throw Failure{"RovikDrive:open", message};
  }
  Gateway& gateway = State();
  robot->SetMessageSink(LineQueue::Sink, &gateway.lines);

  const std::uint64_t id = gateway.nextId++;
  gateway.robots.emplace(id, Robot{replyTimeout, std::move(robot)});
  // An object alive in the interpreter needs its robot: no unloading meanwhile.
  if (gateway.robots.size() == 1) mexLock();
  call.Return({static_cast<double>(id)});
}

// Idempotent: the class may close before its delete does. Raises a link
// error once the port is released when the stop on close went unanswered.
void Close(const mxArray* id) {
  Gateway& gateway = State();
  if (!mxIsDouble(id) || mxIsComplex(id) || mxGetNumberOfElements(id) != 1) return;
  const double value = mxGetScalar(id);
  if (!(value >= 1 && value < kLargestExactInteger)) return;
  const auto found = gateway.robots.find(static_cast<std::uint64_t>(value));
  if (found == gateway.robots.end()) return;
  // The destructor stops the odometer, the wheels where asked, and frees the
  // port; it is the last call on this robot.
  gateway.robots.erase(found);
  // The destructor is this thread's last call into the driver.
  const CallOutcome stop = RCMotion::LastCall();
  if (gateway.robots.empty()) mexUnlock();
  if (stop.failures > 0) {
    throw Failure{"RovikDrive:link",
                  "close: the stop was not answered; the wheels may still be turning"};
  }
}

// A hot method of the class, a plug-in of its own named for the operation,
// gets the object first: the interpreter then runs none of the class's code.
const Operation* FindMethod() {
  const char* name = mexFunctionName();
  // MATLAB may qualify the name with the class.
  for (const char* separator : {".", "/", "@"}) {
    if (const char* last = std::strrchr(name, separator[0])) name = last + 1;
  }
  for (const Operation& operation : kOperations) {
    if (std::strcmp(name, operation.name) == 0) return &operation;
  }
  return nullptr;
}

// A plug-in keeps its name while it is loaded, so it is looked up once.
const Operation* MethodCalled() {
  static const Operation* const method = FindMethod();
  return method;
}

void Run(const Operation& operation, int first, int nlhs, mxArray* plhs[], int nrhs,
         const mxArray* prhs[]) {
  if (nrhs < first) {
    throw Failure{"RovikDrive:argument",
                  std::string(operation.name) + ": not the id of a RovikDrive; use the class"};
  }
  const Call call(operation.name, first, nlhs, plhs, nrhs, prhs);
  Robot& robot = Find(call, prhs[first - 1]);
  call.ExpectArguments(operation.arguments, operation.argumentNames);
  RunChecked(call, operation, robot);
}

void Dispatch(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  ShowLines();
  if (const Operation* method = MethodCalled()) return Run(*method, 1, nlhs, plhs, nrhs, prhs);

  char name[32] = "";
  if (nrhs < 1 || !mxIsChar(prhs[0]) || mxGetString(prhs[0], name, sizeof name) != 0) {
    throw Failure{"RovikDrive:argument", "the first argument names an operation; use the class"};
  }
  if (std::strcmp(name, "open") == 0) return Open(nlhs, plhs, nrhs, prhs);
  if (std::strcmp(name, "close") == 0) {
    if (nrhs == 2) Close(prhs[1]);
    return;
  }
  for (const Operation& operation : kOperations) {
    if (std::strcmp(name, operation.name) == 0) return Run(operation, 2, nlhs, plhs, nrhs, prhs);
  }
  throw Failure{"RovikDrive:argument", std::string("no operation ") + name};
}

}  // namespace
}  // namespace RovikDriveMex

// An error unwinds the interpreter's way (a C++ exception in Octave, a jump in
// MATLAB), which must not cross live objects of ours: the message waits in a
// static buffer until every frame of the gateway's own is gone.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  static char identifier[32];
  static char message[1024];
  try {
    RovikDriveMex::Dispatch(nlhs, plhs, nrhs, prhs);
    RovikDriveMex::ShowLines();
    return;
  } catch (const RovikDriveMex::Failure& failure) {
    std::snprintf(identifier, sizeof identifier, "%s", failure.identifier);
    // Octave puts the function's name before the message: a method's name
    // is the operation's, which must not come twice.
    const char* text = failure.message.c_str();
    if (const RovikDriveMex::Operation* method = RovikDriveMex::MethodCalled()) {
      const std::size_t length = std::strlen(method->name);
      if (failure.message.compare(0, length, method->name) == 0 &&
          failure.message.compare(length, 2, ": ") == 0) {
        text += length + 2;
      }
    }
    std::snprintf(message, sizeof message, "%s", text);
  } catch (const std::bad_alloc&) {
    std::snprintf(identifier, sizeof identifier, "RovikDrive:memory");
    std::snprintf(message, sizeof message, "out of memory; nothing was sent");
  }
  RovikDriveMex::ShowLines();
  mexErrMsgIdAndTxt(identifier, "%s", message);
}
