function RightWheel(obj, varargin)
  % RightWheel(speed)  The right wheel's ground speed in m/s.
  RovikDriveMex('RightWheel', obj, varargin{:});
end
