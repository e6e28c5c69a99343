function WheelSetTurn(obj, varargin)
  % WheelSetTurn(raw)  The same raw value to both axes: the robot spins on the spot.
  RovikDriveMex('WheelSetTurn', obj, varargin{:});
end
