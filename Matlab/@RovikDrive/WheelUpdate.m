function WheelUpdate(obj, varargin)
  % WheelUpdate  Puts the velocities set so far into effect.
  RovikDriveMex('WheelUpdate', obj, varargin{:});
end
