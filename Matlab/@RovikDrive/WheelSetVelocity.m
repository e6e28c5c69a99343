function WheelSetVelocity(obj, varargin)
  % WheelSetVelocity(raw)  Both wheels forward at raw controller units (32 bits).
  RovikDriveMex('WheelSetVelocity', obj, varargin{:});
end
