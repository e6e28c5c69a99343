function LeftWheel(obj, varargin)
  % LeftWheel(speed)  The left wheel's ground speed in m/s.
  RovikDriveMex('LeftWheel', obj, varargin{:});
end
