// The plug-in: sensorvalues = ProxSense() returns the sensor board's three
// readings as a column of doubles.
#include <memory>

#include "ProxSense/BoardSearch.h"
#include "ProxSense/HidEnumerator.h"
#include "mex.h"

namespace {

class MexPrinter : public ProxSense::MessagePrinter {
 public:
  // The fixed format keeps a percent sign in the message from being read as a conversion.
  void Print(const char* message) override { mexPrintf("%s", message); }
};

// The outcome is not passed on: when no report is read, the values stay as the caller set them.
void ReadSensors(double* values) {
  const std::unique_ptr<ProxSense::HidEnumerator> hid = ProxSense::CreatePlatformHidEnumerator();
  MexPrinter printer;
  ProxSense::ReadSensors(values, *hid, printer);
}

void ProxSenseEntry(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  if (nlhs != 1) {
    // Does not return; control goes straight back to MATLAB.
    mexErrMsgTxt("NEED 1 LHS parameter: sensorvalues\n");
  }
  const mwSize dimensions[] = {3};
  // The new array is filled with zeros, which is what the user sees if no report is read.
  plhs[0] = mxCreateNumericArray(1, dimensions, mxDOUBLE_CLASS, mxREAL);
  ReadSensors(static_cast<double*>(mxGetData(plhs[0])));
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  ProxSenseEntry(nlhs, plhs, nrhs, prhs);
}
