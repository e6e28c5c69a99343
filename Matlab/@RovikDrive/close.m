function close(obj)
  % close  Stops the odometer, the wheels (with StopOnClose) and frees the port.
  %   Raises RovikDrive:link once the port is freed when the stop was not
  %   answered: the wheels may still be turning. A second close does nothing.
  RovikDriveMex('close', obj.id);
end
