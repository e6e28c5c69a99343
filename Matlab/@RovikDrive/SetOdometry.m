function SetOdometry(obj, varargin)
  % SetOdometry(x, y, theta)  Sets the odometer's pose (m, m, rad).
  RovikDriveMex('SetOdometry', obj, varargin{:});
end
