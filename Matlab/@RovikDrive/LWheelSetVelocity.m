function LWheelSetVelocity(obj, varargin)
  % LWheelSetVelocity(raw)  The left wheel forward at raw controller units (32 bits).
  RovikDriveMex('LWheelSetVelocity', obj, varargin{:});
end
