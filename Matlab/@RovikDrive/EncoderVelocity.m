% [right, left] = EncoderVelocity  Signed encoder velocities in raw counts.

% The help only: the method itself is the plug-in EncoderVelocity.mex beside this file,
% the gateway built under the method's name, so that a call runs none of
% the interpreter's code beyond finding the method.
