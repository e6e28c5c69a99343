classdef RovikDrive < handle
  % RovikDrive  The robot base, driven through its robot control module (RCM).
  %
  %   r = RovikDrive(port) opens the serial port, e.g. 'COM3' or '/dev/ttyUSB0'.
  %   r = RovikDrive(port, Name, Value, ...) with the options
  %     'ReplyTimeout'    milliseconds to wait for each reply, 0 for no limit (default 1000)
  %     'CommandTimeout'  seconds without a drive command before the controller's
  %                       wheels are stopped, 0 for never (default 0)
  %     'StopOnClose'     stop the wheels when the object is closed or cleared (default true)
  %     'Trace'           show every packet and reply (default false)
  %     'ReplyCheck'      refuse a reply whose bytes do not sum to 0 modulo 256, as
  %                       garbled, rather than read it as a value (default true)
  %
  %   The methods have the C++ driver's names and units: WheelInit, WheelSetPower,
  %   WheelUpdate, WheelSetVelocity, LWheelSetVelocity, RWheelSetVelocity,
  %   WheelSetTurn, WheelKillPower, EncoderPosition, EncoderVelocity (raw counts),
  %   Move(v, w), LeftWheel, RightWheel, Velocity (m/s, rad/s), OdometryInit(rate),
  %   SetOdometry(x, y, theta), Position (m, m, rad), Odometry (the latest pass's
  %   pose, speed and number), debugging(tf) and close.
  %
  %   Errors carry the identifiers RovikDrive:open, RovikDrive:closed,
  %   RovikDrive:argument (nothing was sent) and RovikDrive:link (the robot did
  %   not answer in time, or its replies were garbled; from close, the stop
  %   was not answered, which a cleared object warns of instead).
  %
  %   An object made in a script or at the prompt lives on in the workspace
  %   when the script stops on an error, and so do the wheels it set turning:
  %   drive from a function with onCleanup, or close in a catch.
  %
  %   Example, in a function:
  %     r = RovikDrive('/dev/ttyUSB0');
  %     stop = onCleanup(@() r.close());  % stops the wheels however the function ends
  %     r.WheelInit(); r.OdometryInit(20);
  %     r.Move(0.2, 0); pause(2); r.Move(0, 0);
  %     [x, y, theta] = r.Position()

  properties (SetAccess = private)
    Port = '';  % the serial port as given
  end

  % Public to read, because Octave refuses private access to an object made
  % before `clear functions` reloaded the class; for the same reason close
  % leaves it as it is, and the gateway knows the closed ids.
  properties (SetAccess = private, Hidden)
    id = 0;  % the gateway's number for this robot
  end

  methods
    function obj = RovikDrive(port, varargin)
      if nargin < 1
        error('RovikDrive:argument', ...
              'RovikDrive: give the serial port, e.g. RovikDrive(''COM3'')');
      end
      names = {'ReplyTimeout', 'CommandTimeout', 'StopOnClose', 'Trace', 'ReplyCheck'};
      values = {1000, 0, true, false, true};
      if mod(numel(varargin), 2) ~= 0
        error('RovikDrive:argument', 'RovikDrive: options come as name-value pairs');
      end
      for k = 1:2:numel(varargin)
        name = varargin{k};
        which = [];
        if ischar(name) && size(name, 1) == 1
          which = find(strcmpi(name, names));
        end
        if isempty(which)
          error('RovikDrive:argument', ...
                'RovikDrive: unknown option %s; the options are %s', ...
                RovikDrive.Quoted(name), strjoin(names, ', '));
        end
        values{which} = varargin{k + 1};
      end
      obj.id = RovikDriveMex('open', port, values{:});
      obj.Port = port;
    end

    function delete(obj)
      % A cleared object cannot raise: an unanswered stop is a warning with
      % the identifier close's error has, so that it can be told apart.
      try
        obj.close();
      catch err
        warning(err.identifier, '%s', err.message);
      end
    end
  end

  % The other methods are files of their own in this folder; those a control
  % loop calls (EncoderPosition, EncoderVelocity, Velocity, Position,
  % Odometry, Move) are plug-ins there.

  methods (Static, Access = private)
    function text = Quoted(name)
      if ischar(name) && size(name, 1) == 1
        text = ['''' name ''''];
      else
        text = ['of class ' class(name)];
      end
    end
  end
end
