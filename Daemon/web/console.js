// The console: drives the robot and shows it through rovikd's rosbridge
// WebSocket, the same protocol any other client speaks. Each panel is a module
// of its own; this one connects them to the socket. A new panel is a module
// beside these, its section in index.html, and its topics in `subscriptions`.
import { createChart } from './chart.js';
import { createDrive } from './drive.js';
import { degrees, fixed } from './format.js';
import { createLink } from './link.js';
import { createPath } from './path.js';
import { createSensors, sensorStatusName } from './sensors.js';

const prefix = document.querySelector('meta[name="topic-prefix"]').content;
const $ = (id) => document.getElementById(id);

let socket = null;
let retryMs = 500;

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

const chart = createChart({ canvas: $('chart') });
const drive = createDrive({
  panel: $('drive'),
  publish: ({ v, w }) =>
    send({ op: 'publish', topic: `${prefix}cmd_vel`, msg: { linear: { x: v, y: 0, z: 0 }, angular: { x: 0, y: 0, z: w } } }),
  onCommand: chart.commanded,
});
const link = createLink({ panel: $('link-panel'), onProblem: drive.setProblem });
const path = createPath({ canvas: $('map'), scaleText: $('map-scale') });
const sensors = createSensors({ panel: $('sensors') });
// "none", or "raw" and the numbers of the sensors with ranges, as rovikd serves them.
const sensorsServed = (document.querySelector('meta[name="sensors"]')?.content ?? 'none').split(' ');

// The robot's link and the sensor board each have a status of their own on /diagnostics.
function showDiagnostics(msg) {
  const status = msg.status?.[0];
  if (status?.name === sensorStatusName) sensors.status(status);
  else link.diagnostics(msg);
}

function showOdometry(msg) {
  const { position, orientation } = msg.pose.pose;
  const heading = 2 * Math.atan2(orientation.z, orientation.w);
  path.show({ x: position.x, y: position.y, heading });
  $('pose').textContent = `x ${fixed(position.x, 3)} m, y ${fixed(position.y, 3)} m`;
  $('heading').textContent = degrees(heading);
  const { linear, angular } = msg.twist.twist;
  $('speeds').textContent = `${fixed(linear.x, 3)} m/s, ${fixed(angular.z, 3)} rad/s`;
  chart.measured({ v: linear.x, w: angular.z });
}

// What the page subscribes to, and who hears each topic's messages.
const subscriptions = [
  { topic: `${prefix}odom`, type: 'nav_msgs/msg/Odometry', show: showOdometry },
  { topic: `${prefix}diagnostics`, type: 'diagnostic_msgs/msg/DiagnosticArray', show: showDiagnostics },
];
if (sensorsServed[0] === 'raw') {
  subscriptions.push({ topic: `${prefix}ir/raw`, type: 'std_msgs/msg/UInt8MultiArray', show: sensors.readings });
  for (const n of sensorsServed.slice(1).map(Number)) {
    subscriptions.push({ topic: `${prefix}ir/${n}`, type: 'sensor_msgs/msg/Range', show: (msg) => sensors.range(n, msg) });
  }
}

function setConnection(state, text) {
  const connection = $('connection');
  connection.dataset.state = state;
  connection.textContent = text;
}

function connect() {
  const url = new URL('ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const token = new URLSearchParams(location.search).get('token');
  url.search = token ? `?token=${encodeURIComponent(token)}` : '';
  setConnection('connecting', 'Connecting to rovikd…');
  socket = new WebSocket(url);
  socket.addEventListener('open', () => {
    retryMs = 500;
    setConnection('open', 'Connected to rovikd.');
    send({ op: 'advertise', topic: `${prefix}cmd_vel`, type: 'geometry_msgs/msg/Twist' });
    for (const { topic, type } of subscriptions) send({ op: 'subscribe', topic, type });
    link.connected();
  });
  socket.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    if (message.op === 'publish') subscriptions.find(({ topic }) => topic === message.topic)?.show(message.msg);
    else if (message.op === 'status') console.warn(`rovikd: ${message.msg}`);
  });
  socket.addEventListener('close', () => {
    // rovikd stops the wheels itself when the connection that drove them closes.
    drive.forget();
    link.disconnected();
    setConnection('closed', `Disconnected: retrying in ${fixed(retryMs / 1000, 1)} s.`);
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 5000);
  });
}

connect();
