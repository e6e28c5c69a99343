% [v, w] = Velocity  The measured linear (m/s) and angular (rad/s) velocity.

% The help only: the method itself is the plug-in Velocity.mex beside this file,
% the gateway built under the method's name, so that a call runs none of
% the interpreter's code beyond finding the method.
