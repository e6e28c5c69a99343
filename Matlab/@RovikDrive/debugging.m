function debugging(obj, varargin)
  % debugging(tf)  Shows every packet and reply, the odometer's included.
  RovikDriveMex('debugging', obj, varargin{:});
end
