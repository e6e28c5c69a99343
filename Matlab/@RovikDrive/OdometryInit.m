function OdometryInit(obj, varargin)
  % OdometryInit(rate)  Starts the odometer with rate updates per second.
  RovikDriveMex('OdometryInit', obj, varargin{:});
end
