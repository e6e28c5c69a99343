function close(obj)
  % close  Stops the odometer, the wheels (with StopOnClose) and frees the port.
  RovikDriveMex('close', obj.id);
end
