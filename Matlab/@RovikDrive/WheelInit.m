function WheelInit(obj, varargin)
  % WheelInit  Initialises both wheel axes: drive power off, velocities zero.
  RovikDriveMex('WheelInit', obj, varargin{:});
end
