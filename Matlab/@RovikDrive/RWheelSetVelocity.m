function RWheelSetVelocity(obj, varargin)
  % RWheelSetVelocity(raw)  The right wheel forward at raw controller units (32 bits).
  RovikDriveMex('RWheelSetVelocity', obj, varargin{:});
end
