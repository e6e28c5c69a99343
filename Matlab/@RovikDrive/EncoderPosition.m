% [right, left] = EncoderPosition  Signed encoder counts; the left one counts down forward.

% The help only: the method itself is the plug-in EncoderPosition.mex beside this file,
% the gateway built under the method's name, so that a call runs none of
% the interpreter's code beyond finding the method.
