function WheelKillPower(obj, varargin)
  % WheelKillPower  Stops both wheels and removes their power.
  RovikDriveMex('WheelKillPower', obj, varargin{:});
end
