function rovikdrive_demo(port, png)
  % rovikdrive_demo  Drives a 1 m square and plots the odometer's track.
  %
  %   rovikdrive_demo(port) drives the robot on the serial port `port` around a
  %   1 m square, turning left, steering by the odometer, and plots the track.
  %   rovikdrive_demo(port, png) prints the figure to the PNG file `png`
  %   instead of showing it, so the demo runs without a display.
  %
  %   Without the robot, start the simulated controller first; it prints its port:
  %     build/default/Simulator/rcm-sim
  %     /dev/pts/7
  %   then, in Octave or MATLAB:  rovikdrive_demo('/dev/pts/7')
  if nargin < 1
    fprintf(['rovikdrive_demo needs the robot''s serial port. Without the robot, start\n' ...
             'the simulated controller in a shell:  build/default/Simulator/rcm-sim\n' ...
             'and pass the port it prints:  rovikdrive_demo(''/dev/pts/7'')\n']);
    return;
  end
  headless = nargin >= 2;

  r = RovikDrive(port);
  % Whatever ends the demo (the end, an error, Ctrl-C), this closes the robot,
  % which stops the wheels, even if something else still holds r.
  stop = onCleanup(@() r.close());
  r.WheelInit();
  r.OdometryInit(20);

  track = zeros(0, 2);
  heading = 0;
  for side = 1:4
    track = straight(r, 1.0, track);
    heading = heading + pi / 2;
    track = turn(r, heading, track);
  end
  % Two more odometer passes with the robot at rest, however long a loaded
  % machine takes for them (5 s at most, for a robot that stopped answering).
  [~, ~, ~, ~, ~, seq] = r.Odometry();
  waited = tic;
  passes = seq;
  while passes < seq + 2 && toc(waited) < 5
    pause(0.05);
    [~, ~, ~, ~, ~, passes] = r.Odometry();
  end
  [x, y, theta] = r.Position();
  track(end + 1, :) = [x, y];
  r.WheelKillPower();
  r.close();
  fprintf('final pose: x = %.4f m, y = %.4f m, theta = %.4f rad\n', x, y, theta);

  % Without a display Octave draws with gnuplot and warns at length that it is
  % not its first choice; for a picture printed to a file that does not matter.
  quiet = warning('off', 'Octave:gnuplot-graphics');
  utf8 = gnuplot_in_utf8();
  if headless
    figure('visible', 'off');
  else
    figure();
  end
  plot([0 1 1 0 0], [0 0 1 1 0], '--', 'Color', [0.6 0.6 0.6]);
  hold on;
  plot(track(:, 1), track(:, 2), '-', 'LineWidth', 2, 'Color', [0 0.45 0.74]);
  plot(x, y, 'o', 'MarkerSize', 8, 'Color', [0.85 0.33 0.1]);
  hold off;
  axis equal;
  axis([-0.25 1.25 -0.25 1.55]);  % room for the legend above the square
  xlabel('x (m)');
  ylabel('y (m)');
  title('RovikDrive: the odometer''s track of a 1 m square');
  legend('square asked for', 'odometer', 'final pose', 'Location', 'north');
  if headless
    print('-dpng', '-r90', png);
    close();
    fprintf('figure printed to %s\n', png);
  else
    drawnow();  % starts gnuplot, if it draws, while it gets the character type
  end
  clear utf8;
  warning(quiet);
end

% Octave tells gnuplot that text is UTF-8, and gnuplot then converts its own
% degree sign to the locale's character set, warning when that is ASCII (the C
% locale of containers and CI). The gnuplot started meanwhile gets a UTF-8
% character type; the variable is put back when the result goes.
function restore = gnuplot_in_utf8()
  restore = [];
  if ~exist('OCTAVE_VERSION', 'builtin')
    return;
  end
  saved = getenv('LC_ALL');
  effective = saved;
  for name = {'LC_CTYPE', 'LANG'}
    if isempty(effective)
      effective = getenv(name{1});
    end
  end
  if any(strcmp(effective, {'', 'C', 'POSIX'}))
    setenv('LC_ALL', 'C.UTF-8');
    restore = onCleanup(@() put_back('LC_ALL', saved));
  end
end

function put_back(name, value)
  if isempty(value)
    unsetenv(name);
  else
    setenv(name, value);
  end
end

% Forward until the odometer has covered `distance`, slowing down for the end.
function track = straight(r, distance, track)
  [x0, y0] = r.Position();
  while true
    [x, y] = r.Position();
    track(end + 1, :) = [x, y];
    left = distance - hypot(x - x0, y - y0);
    if left <= 0.002
      r.Move(0, 0);
      break;
    end
    r.Move(min(0.5, max(0.05, 2 * left)), 0);
    pause(0.02);
  end
end

% On the spot to `heading` (rad, counter-clockwise from the start).
function track = turn(r, heading, track)
  while true
    [x, y, theta] = r.Position();
    track(end + 1, :) = [x, y];
    left = heading - theta;
    if left <= 0.002
      r.Move(0, 0);
      break;
    end
    r.Move(0, min(1.5, max(0.1, 3 * left)));
    pause(0.02);
  end
end
