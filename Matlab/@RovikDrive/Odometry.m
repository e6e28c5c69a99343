% [x, y, theta, v, w, seq] = Odometry  The odometer's latest pass: pose, speed, number.
%   The pose (m, m, rad) and the speed (m/s forward, rad/s counter-clockwise)
%   come from the same encoder readings, the speed measured since the pass
%   before (0 on the first). seq counts the answered passes from 1 after
%   OdometryInit. Until the first, x, y, theta, v and w are NaN and seq is 0:
%   a loop started with the odometer meets that at once, and NaN cannot be
%   taken for a pose (Move refuses it, stopping the wheels). Never waits for
%   the robot.

% The help only: the method itself is the plug-in Odometry.mex beside this file,
% the gateway built under the method's name, so that a call runs none of
% the interpreter's code beyond finding the method.
