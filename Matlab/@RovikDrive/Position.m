% [x, y, theta] = Position  The odometer's pose (m, m, rad); the origin before OdometryInit.

% The help only: the method itself is the plug-in Position.mex beside this file,
% the gateway built under the method's name, so that a call runs none of
% the interpreter's code beyond finding the method.
