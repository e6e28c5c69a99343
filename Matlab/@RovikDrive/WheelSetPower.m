function WheelSetPower(obj, varargin)
  % WheelSetPower(power)  Drive power of both wheels, 0 to 65535.
  RovikDriveMex('WheelSetPower', obj, varargin{:});
end
