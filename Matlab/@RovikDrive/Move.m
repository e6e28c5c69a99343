% Move(v, w)  v in m/s forward, w in rad/s counter-clockwise; each wheel at most 1.75 m/s.

% The help only: the method itself is the plug-in Move.mex beside this file,
% the gateway built under the method's name, so that a call runs none of
% the interpreter's code beyond finding the method.
