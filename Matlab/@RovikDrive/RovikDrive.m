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
  %   SetOdometry(x, y, theta), Position (m, m, rad), debugging(tf) and close.
  %
  %   Errors carry the identifiers RovikDrive:open, RovikDrive:closed,
  %   RovikDrive:argument (nothing was sent) and RovikDrive:link (the robot did
  %   not answer in time, or its replies were garbled).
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
      obj.close();
    end

    function close(obj)
      % close  Stops the odometer, the wheels (with StopOnClose) and frees the port.
      RovikDriveMex('close', obj.id);
    end

    function WheelInit(obj, varargin)
      RovikDriveMex('WheelInit', obj, varargin{:});
    end

    function WheelSetPower(obj, varargin)
      % WheelSetPower(power)  Drive power of both wheels, 0 to 65535.
      RovikDriveMex('WheelSetPower', obj, varargin{:});
    end

    function WheelUpdate(obj, varargin)
      % WheelUpdate  Puts the velocities set so far into effect.
      RovikDriveMex('WheelUpdate', obj, varargin{:});
    end

    function WheelSetVelocity(obj, varargin)
      % WheelSetVelocity(raw)  Both wheels forward at raw controller units (32 bits).
      RovikDriveMex('WheelSetVelocity', obj, varargin{:});
    end

    function LWheelSetVelocity(obj, varargin)
      RovikDriveMex('LWheelSetVelocity', obj, varargin{:});
    end

    function RWheelSetVelocity(obj, varargin)
      RovikDriveMex('RWheelSetVelocity', obj, varargin{:});
    end

    function WheelSetTurn(obj, varargin)
      % WheelSetTurn(raw)  The same raw value to both axes: the robot spins on the spot.
      RovikDriveMex('WheelSetTurn', obj, varargin{:});
    end

    function WheelKillPower(obj, varargin)
      % WheelKillPower  Stops both wheels and removes their power.
      RovikDriveMex('WheelKillPower', obj, varargin{:});
    end

    function LeftWheel(obj, varargin)
      % LeftWheel(speed)  The left wheel's ground speed in m/s.
      RovikDriveMex('LeftWheel', obj, varargin{:});
    end

    function RightWheel(obj, varargin)
      % RightWheel(speed)  The right wheel's ground speed in m/s.
      RovikDriveMex('RightWheel', obj, varargin{:});
    end

    function OdometryInit(obj, varargin)
      % OdometryInit(rate)  Starts the odometer with rate updates per second.
      RovikDriveMex('OdometryInit', obj, varargin{:});
    end

    function SetOdometry(obj, varargin)
      % SetOdometry(x, y, theta)  Sets the odometer's pose (m, m, rad).
      RovikDriveMex('SetOdometry', obj, varargin{:});
    end

    function debugging(obj, varargin)
      % debugging(tf)  Shows every packet and reply, the odometer's included.
      RovikDriveMex('debugging', obj, varargin{:});
    end
  end

  % The calls a control loop makes: plug-ins of their own in this folder, each
  % the gateway built under the method's name, so a call runs no code of the
  % interpreter's beyond finding the method.
  methods
    % [right, left] = EncoderPosition  Signed encoder counts; the left one counts down forward.
    [right, left] = EncoderPosition(obj, varargin)
    [right, left] = EncoderVelocity(obj, varargin)
    % Move(v, w)  v in m/s forward, w in rad/s counter-clockwise; each wheel at most 1.75 m/s.
    Move(obj, varargin)
    % [v, w] = Velocity  The measured linear (m/s) and angular (rad/s) velocity.
    [v, w] = Velocity(obj, varargin)
    % [x, y, theta] = Position  The odometer's pose (m, m, rad); the origin before OdometryInit.
    [x, y, theta] = Position(obj, varargin)
  end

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
