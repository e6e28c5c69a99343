// OctaveBenchLine: the simulated lines of the Octave benchmark, and the
// driver's own calls timed from C++ in the same process, so that the class's
// calls and C++'s share the process, the driver's lock and the machine's
// moment. A port takes one client at a time, so each side has a line and a
// simulator of its own, alike.
//   port = OctaveBenchLine('start', rate, ms)   the class's line; C++'s is opened,
//                                               its odometer at `rate` updates a
//                                               second, `ms` the reply time-out
//   micros = OctaveBenchLine(call, count)       'encoder', 'untimed' (no reply
//                                               time-out) or 'position', per call
//   OctaveBenchLine('stop')                     fails if the simulator saw a fault
#include <RovikDrive/RCMotion.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "RcmSim/SimulatedRcm.h"
#include "mex.h"

namespace {

using Clock = std::chrono::steady_clock;
using RovikSerialWrapper::LinkOptions;
using RovikSerialWrapper::RCMotion;

struct Line {
  LinkOptions options;  // as the class sets up its own robot
  RcmSim::SimulatedRcm classSim;
  RcmSim::SimulatedRcm sim;
  RCMotion motion;  // after the simulators, so that it goes first
};

std::unique_ptr<Line>& TheLine() {
  static std::unique_ptr<Line> line;
  return line;
}

double Time(RCMotion& motion, const LinkOptions& options, const std::string& call, int count) {
  std::int32_t right = 0;
  std::int32_t left = 0;
  double x = 0, y = 0, theta = 0;
  LinkOptions timed = options;
  if (call == "untimed") timed.replyTimeoutMs = 0;
  motion.Apply(timed);
  const auto failuresBefore = motion.Statistics().failures;
  const auto begin = Clock::now();
  if (call == "position") {
    for (int i = 0; i < count; ++i) motion.Position(x, y, theta);
  } else {
    for (int i = 0; i < count; ++i) motion.EncoderPosition(right, left);
  }
  const double micros = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
  motion.Apply(options);
  if (motion.Statistics().failures != failuresBefore) mexErrMsgTxt("an exchange failed");
  return micros / count;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  static_cast<void>(nlhs);
  char name[16] = "";
  if (nrhs < 1 || mxGetString(prhs[0], name, sizeof name) != 0) mexErrMsgTxt("name a call");
  const std::string call = name;
  std::unique_ptr<Line>& line = TheLine();
  if (call == "start" && nrhs == 3) {
    if (line) mexErrMsgTxt("already started");
    line = std::make_unique<Line>();
    line->options.replyTimeoutMs = static_cast<std::uint32_t>(mxGetScalar(prhs[2]));
    line->options.replyCheck = true;
    line->motion.Apply(line->options);
    if (!line->motion.RCMInit(line->sim.PortPath().c_str())) {
      line.reset();
      mexErrMsgTxt("RCMInit failed on the simulator");
    }
    line->motion.OdometryInit(mxGetScalar(prhs[1]));
    mexLock();
    plhs[0] = mxCreateString(line->classSim.PortPath().c_str());
  } else if (call == "stop") {
    if (!line) mexErrMsgTxt("not started");
    std::string fault;
    for (const RcmSim::SimulatedRcm* sim : {&line->sim, &line->classSim}) {
      if (fault.empty() && !sim->Faults().empty()) fault = sim->Faults().front();
    }
    line.reset();
    mexUnlock();
    if (!fault.empty()) mexErrMsgTxt(("the simulator saw " + fault).c_str());
  } else if (nrhs == 2 && line && (call == "encoder" || call == "untimed" || call == "position")) {
    plhs[0] = mxCreateDoubleScalar(
        Time(line->motion, line->options, call, static_cast<int>(mxGetScalar(prhs[1]))));
  } else {
    mexErrMsgTxt("no such call, or not started");
  }
}
