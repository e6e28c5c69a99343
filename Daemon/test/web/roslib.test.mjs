// roslibjs, the standard ROS JavaScript library, as an independent client:
// what a ROS web tool does against a rosbridge server, done against rovikd.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import ROSLIB from 'roslib';
import { startRobot, waitFor } from './harness.mjs';

function open(url) {
  return new Promise((resolve, reject) => {
    const ros = new ROSLIB.Ros({ url });
    ros.once('connection', () => resolve(ros));
    ros.once('error', reject);
  });
}

const statusFor = (ros, id) => new Promise((resolve) => ros.once(`status:${id}`, resolve));

test('roslibjs subscribes to odom and drives through cmd_vel', async (t) => {
  const { simulator, rovikd } = await startRobot(t, ['--namespace', 'lab/r1']);
  const ros = await open(rovikd.socketUrl);
  t.after(() => ros.close());

  const odom = new ROSLIB.Topic({ ros, name: '/lab/r1/odom', messageType: 'nav_msgs/msg/Odometry' });
  const readings = [];
  odom.subscribe((message) => readings.push(message));
  await waitFor(() => readings.length > 0, 'odom through roslibjs');
  assert.equal(readings[0].header.frame_id, 'lab/r1/odom');
  assert.equal(readings[0].child_frame_id, 'lab/r1/base_link');

  const cmdVel = new ROSLIB.Topic({ ros, name: '/lab/r1/cmd_vel', messageType: 'geometry_msgs/Twist' });
  const before = await simulator.pose();
  const drive = new ROSLIB.Message({ linear: { x: 0.25, y: 0, z: 0 }, angular: { x: 0, y: 0, z: 0 } });
  // As a teleop tool does: the command again and again while the user holds it.
  const timer = setInterval(() => cmdVel.publish(drive), 100);
  try {
    await waitFor(async () => (await simulator.pose()).x > before.x + 0.1, 'the robot to drive 10 cm');
    await waitFor(() => readings.at(-1).pose.pose.position.x > before.x + 0.05, 'odom to show it');
    assert.ok(readings.at(-1).twist.twist.linear.x > 0.1, 'the measured speed');
  } finally {
    clearInterval(timer);
  }
  cmdVel.publish(new ROSLIB.Message({ linear: { x: 0, y: 0, z: 0 }, angular: { x: 0, y: 0, z: 0 } }));
  await waitFor(() => simulator.stopped(), 'the wheels to stop', 5000);

  // The topics without the namespace are not this robot's.
  const status = statusFor(ros, 'wrong');
  ros.callOnConnection({ op: 'subscribe', id: 'wrong', topic: '/odom' });
  assert.match((await status).msg, /rovikd publishes \/lab\/r1\/odom/);
  odom.unsubscribe();
});

test('roslibjs hears refusals as status messages', async (t) => {
  const { simulator, rovikd } = await startRobot(t);
  const ros = await open(rovikd.socketUrl);
  t.after(() => ros.close());
  const cases = [
    { op: 'publish', id: 'bad-speed', topic: '/cmd_vel', msg: { linear: { x: 'fast' } } },
    { op: 'advertise', id: 'bad-type', topic: '/cmd_vel', type: 'geometry_msgs/Pose' },
  ];
  for (const request of cases) {
    const status = statusFor(ros, request.id);
    ros.callOnConnection(request);
    const answer = await status;
    assert.equal(answer.level, 'error', request.id);
  }
  assert.ok(await simulator.stopped());
});

test('roslibjs lists the topics, their full definitions, the node and the time through rosapi', async (t) => {
  const { rovikd } = await startRobot(t, ['--namespace', 'r1']);
  const ros = await open(rovikd.socketUrl);
  t.after(() => ros.close());
  // roslibjs's helpers name the services without the leading slash.
  const topics = await new Promise((resolve, reject) => ros.getTopics(resolve, reject));
  assert.deepEqual(topics.topics, ['/r1/cmd_vel', '/r1/odom', '/r1/diagnostics']);
  assert.deepEqual(topics.types, ['geometry_msgs/msg/Twist', 'nav_msgs/msg/Odometry',
    'diagnostic_msgs/msg/DiagnosticArray']);
  const nodes = await new Promise((resolve, reject) => ros.getNodes(resolve, reject));
  assert.deepEqual(nodes, ['/r1/rovikd']);

  const call = (name, args = {}) => new Promise((resolve, reject) =>
    new ROSLIB.Service({ ros, name, serviceType: '' }).callService(args, resolve, reject));
  const raw = await call('/rosapi/topics_and_raw_types');
  assert.deepEqual(raw.topics, topics.topics);
  const odometry = raw.typedefs_full_text[raw.topics.indexOf('/r1/odom')];
  assert.match(odometry, /^std_msgs\/Header header\n/);
  for (const part of ['MSG: std_msgs/Header', 'MSG: builtin_interfaces/Time', 'MSG: geometry_msgs/PoseWithCovariance',
    'MSG: geometry_msgs/Quaternion', 'float64[36] covariance']) {
    assert.ok(odometry.includes(part), part);
  }
  // Each type once, however many fields use it.
  assert.equal(odometry.split('MSG: geometry_msgs/Vector3').length, 2, odometry);

  const { time } = await call('/rosapi/get_time');
  assert.ok(Math.abs(time.sec - Date.now() / 1000) < 60, 'the wall clock');

  // Anything else fails with the reason rather than silence.
  await assert.rejects(call('/rosapi/services'), /serves rosapi\/topics.*not \/rosapi\/services/);
  await assert.rejects(call('/reset'), /not \/reset/);
});
