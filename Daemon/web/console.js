// The console: drives the robot and shows it through rovikd's rosbridge
// WebSocket, the same protocol any other client speaks.

const prefix = document.querySelector('meta[name="topic-prefix"]').content;
const topics = { cmdVel: `${prefix}cmd_vel`, odom: `${prefix}odom`, diagnostics: `${prefix}diagnostics` };
// Well inside rovikd's default command time-out of 0.5 s, so a held button keeps the wheels going.
const resendMs = 100;
// Without diagnostics (sent every second) for this long, the link is shown as lost.
const diagnosticsPatienceMs = 3500;
const turnRadius = 0.25; // metres: a turn at speed v turns at v / turnRadius rad/s
const maxPathPoints = 5000;

const $ = (id) => document.getElementById(id);
const connection = $('connection');
const speed = $('speed');
const map = $('map');

let socket = null;
let retryMs = 500;
const held = new Set(); // directions held by buttons and keys
let resendTimer = null;
let diagnosticsTimer = null;
const path = [];
let pose = null;

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function twist() {
  const v = Number(speed.value);
  const forward = (held.has('forward') ? 1 : 0) - (held.has('back') ? 1 : 0);
  const turn = (held.has('left') ? 1 : 0) - (held.has('right') ? 1 : 0);
  return { v: forward * v, w: (turn * v) / turnRadius };
}

function publish({ v, w }) {
  send({ op: 'publish', topic: topics.cmdVel, msg: { linear: { x: v, y: 0, z: 0 }, angular: { x: 0, y: 0, z: w } } });
  $('command').textContent = v === 0 && w === 0 ? 'Stopped' : `Driving: ${v.toFixed(2)} m/s, ${w.toFixed(2)} rad/s`;
}

function showHeld() {
  for (const button of document.querySelectorAll('button.hold')) {
    button.classList.toggle('active', held.has(button.dataset.direction));
  }
}

function update() {
  showHeld();
  if (held.size === 0) {
    clearInterval(resendTimer);
    resendTimer = null;
    publish({ v: 0, w: 0 });
    return;
  }
  publish(twist());
  if (resendTimer === null) resendTimer = setInterval(() => publish(twist()), resendMs);
}

function hold(direction) {
  if (held.has(direction)) return;
  held.add(direction);
  update();
}

function release(direction) {
  if (!held.delete(direction)) return;
  update();
}

function stopAll() {
  held.clear();
  update();
}

for (const button of document.querySelectorAll('button.hold')) {
  const direction = button.dataset.direction;
  button.addEventListener('pointerdown', (event) => {
    button.setPointerCapture?.(event.pointerId);
    hold(direction);
  });
  for (const end of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    button.addEventListener(end, () => release(direction));
  }
  // Keyboard users reach the buttons too: Enter or Space on a focused one drives while held.
  button.addEventListener('keydown', (event) => {
    if ((event.key === 'Enter' || event.key === ' ') && !event.repeat) {
      event.preventDefault();
      event.stopPropagation();
      hold(direction);
    }
  });
  button.addEventListener('keyup', (event) => {
    if (event.key === 'Enter' || event.key === ' ') release(direction);
  });
}
$('stop').addEventListener('click', stopAll);

const arrows = { ArrowUp: 'forward', ArrowDown: 'back', ArrowLeft: 'left', ArrowRight: 'right' };
document.addEventListener('keydown', (event) => {
  if (event.key === ' ') {
    event.preventDefault();
    stopAll();
    return;
  }
  const direction = arrows[event.key];
  if (!direction || event.target === speed) return;
  event.preventDefault();
  if (!event.repeat) hold(direction);
});
document.addEventListener('keyup', (event) => {
  const direction = arrows[event.key];
  if (direction) release(direction);
});

// A page out of sight or out of focus must not keep the robot moving: its keys' and
// buttons' releases would never arrive.
document.addEventListener('visibilitychange', () => {
  if (document.hidden) stopAll();
});
window.addEventListener('blur', () => {
  if (held.size > 0) stopAll();
});
window.addEventListener('pagehide', stopAll);

speed.addEventListener('input', () => {
  $('speed-value').textContent = `${Number(speed.value).toFixed(2)} m/s`;
  if (held.size > 0) publish(twist());
});

function setConnection(state, text) {
  connection.dataset.state = state;
  connection.textContent = text;
}

function setLink(level, text) {
  const link = $('link');
  link.dataset.level = level;
  link.textContent = text;
}

function expectDiagnostics() {
  clearTimeout(diagnosticsTimer);
  diagnosticsTimer = setTimeout(() => setLink('error', 'No diagnostics from rovikd'), diagnosticsPatienceMs);
}

// The sensor board (rovikd --sensors): its readings as bars, with the
// ranges when rovikd has a calibration, and its own status.
const sensorStatusName = 'rovikd: sensor board';
const sensorTopics = { raw: `${prefix}ir/raw`, ranges: [0, 1, 2].map((n) => `${prefix}ir/${n}`) };
const ranges = [null, null, null];
// "none", or "raw" and the numbers of the sensors with ranges, as rovikd serves them.
const sensorsServed = (document.querySelector('meta[name="sensors"]')?.content ?? 'none').split(' ');

function showSensorStatus(status) {
  $('sensors').hidden = false;
  const level = ['ok', 'warn', 'error'][status.level] ?? 'error';
  const board = $('sensor-board');
  board.dataset.level = level;
  board.textContent = level === 'error' ? `Sensor board gone: ${status.message}` : `Sensor board: ${status.message}`;
  // No stale bars: only fresh readings are shown.
  if (level !== 'ok') {
    for (let n = 0; n < 3; n += 1) {
      $(`ir${n}`).value = 0;
      $(`ir${n}-value`).textContent = '–';
    }
  }
}

function showReadings(msg) {
  $('sensors').hidden = false;
  (msg.data ?? []).slice(0, 3).forEach((reading, n) => {
    $(`ir${n}`).value = reading;
    $(`ir${n}-value`).textContent = ranges[n] === null ? `${reading}` : `${reading} (${ranges[n].toFixed(3)} m)`;
  });
}

function showDiagnostics(msg) {
  const status = msg.status?.[0];
  if (!status) return;
  if (status.name === sensorStatusName) {
    showSensorStatus(status);
    return;
  }
  expectDiagnostics();
  const values = Object.fromEntries((status.values ?? []).map(({ key, value }) => [key, value]));
  const level = ['ok', 'warn', 'error'][status.level] ?? 'error';
  const names = { ok: 'OK', warn: 'Warning', error: 'The robot does not answer' };
  setLink(level, `${names[level]}: ${status.message}`);
  $('exchanges').textContent = values.exchanges ?? '–';
  $('failures').textContent = `${values.failures ?? '–'} (${values.timeouts ?? '–'} timed out)`;
  $('round-trip').textContent = `${values['last round trip (ms)'] ?? '–'} ms (max ${values['max round trip (ms)'] ?? '–'} ms)`;
}

function showOdometry(msg) {
  const { position, orientation } = msg.pose.pose;
  const heading = 2 * Math.atan2(orientation.z, orientation.w);
  pose = { x: position.x, y: position.y, heading };
  const last = path[path.length - 1];
  // A point every centimetre or so keeps a long session's path small.
  if (!last || Math.hypot(last.x - pose.x, last.y - pose.y) >= 0.01) {
    path.push({ x: pose.x, y: pose.y });
    if (path.length > maxPathPoints) path.shift();
    map.dataset.points = String(path.length);
  }
  $('pose').textContent = `x ${pose.x.toFixed(3)} m, y ${pose.y.toFixed(3)} m`;
  $('heading').textContent = `${((heading * 180) / Math.PI).toFixed(1)}°`;
  const { linear, angular } = msg.twist.twist;
  $('speeds').textContent = `${linear.x.toFixed(3)} m/s, ${angular.z.toFixed(3)} rad/s`;
  draw();
}

function draw() {
  const context = map.getContext('2d');
  const size = map.width;
  context.clearRect(0, 0, size, size);
  // The view holds the whole path and the robot, at least two metres across.
  const points = pose ? [...path, pose] : path;
  let minX = -1, maxX = 1, minY = -1, maxY = 1;
  for (const { x, y } of points) {
    minX = Math.min(minX, x - 0.3); maxX = Math.max(maxX, x + 0.3);
    minY = Math.min(minY, y - 0.3); maxY = Math.max(maxY, y + 0.3);
  }
  const span = Math.max(maxX - minX, maxY - minY);
  const scale = size / span;
  const centreX = (minX + maxX) / 2, centreY = (minY + maxY) / 2;
  // x to the right, y up, as a map of the odom frame.
  const screen = ({ x, y }) => [size / 2 + (x - centreX) * scale, size / 2 - (y - centreY) * scale];

  context.strokeStyle = '#e3e8ee';
  context.lineWidth = 1;
  const step = span > 8 ? 2 : span > 4 ? 1 : 0.5;
  for (let g = Math.ceil((centreX - span / 2) / step) * step; g <= centreX + span / 2; g += step) {
    const [sx] = screen({ x: g, y: 0 });
    context.beginPath(); context.moveTo(sx, 0); context.lineTo(sx, size); context.stroke();
  }
  for (let g = Math.ceil((centreY - span / 2) / step) * step; g <= centreY + span / 2; g += step) {
    const [, sy] = screen({ x: 0, y: g });
    context.beginPath(); context.moveTo(0, sy); context.lineTo(size, sy); context.stroke();
  }

  if (path.length > 1) {
    context.strokeStyle = '#2563eb';
    context.lineWidth = 2;
    context.beginPath();
    path.forEach((point, i) => (i === 0 ? context.moveTo(...screen(point)) : context.lineTo(...screen(point))));
    context.stroke();
  }
  if (pose) {
    const [sx, sy] = screen(pose);
    context.save();
    context.translate(sx, sy);
    context.rotate(-pose.heading);
    context.fillStyle = '#c2410c';
    context.beginPath();
    context.moveTo(14, 0); context.lineTo(-9, 8); context.lineTo(-9, -8); context.closePath();
    context.fill();
    context.restore();
  }
}

function connect() {
  const url = new URL('ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const token = new URLSearchParams(location.search).get('token');
  url.search = token ? `?token=${encodeURIComponent(token)}` : '';
  setConnection('connecting', 'Connecting…');
  socket = new WebSocket(url);
  socket.addEventListener('open', () => {
    retryMs = 500;
    setConnection('open', 'Connected');
    send({ op: 'advertise', topic: topics.cmdVel, type: 'geometry_msgs/msg/Twist' });
    send({ op: 'subscribe', topic: topics.odom, type: 'nav_msgs/msg/Odometry' });
    send({ op: 'subscribe', topic: topics.diagnostics, type: 'diagnostic_msgs/msg/DiagnosticArray' });
    if (sensorsServed[0] === 'raw') {
      send({ op: 'subscribe', topic: sensorTopics.raw, type: 'std_msgs/msg/UInt8MultiArray' });
      for (const n of sensorsServed.slice(1)) {
        send({ op: 'subscribe', topic: sensorTopics.ranges[Number(n)], type: 'sensor_msgs/msg/Range' });
      }
    }
    expectDiagnostics();
  });
  socket.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    if (message.op === 'publish' && message.topic === topics.odom) showOdometry(message.msg);
    else if (message.op === 'publish' && message.topic === topics.diagnostics) showDiagnostics(message.msg);
    else if (message.op === 'publish' && message.topic === sensorTopics.raw) showReadings(message.msg);
    else if (message.op === 'publish' && sensorTopics.ranges.includes(message.topic)) {
      ranges[sensorTopics.ranges.indexOf(message.topic)] = message.msg.range;
    }
    else if (message.op === 'status') console.warn(`rovikd: ${message.msg}`);
  });
  socket.addEventListener('close', () => {
    // rovikd stops the wheels itself when the connection that drove them closes.
    held.clear();
    showHeld();
    clearInterval(resendTimer);
    resendTimer = null;
    clearTimeout(diagnosticsTimer);
    setConnection('closed', `Disconnected: retrying in ${(retryMs / 1000).toFixed(1)} s`);
    setLink('error', 'No connection to rovikd');
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 5000);
  });
}

draw();
connect();
