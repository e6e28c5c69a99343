// Foxglove's WebSocket protocol with its own client from npm, the messages
// decoded by Foxglove's ROS 2 CDR reader from the schemas rovikd advertises:
// what Foxglove and Lichtblick do against rovikd.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import rosmsg from '@foxglove/rosmsg';
import serialization from '@foxglove/rosmsg2-serialization';
import wsProtocol from '@foxglove/ws-protocol';
import WebSocket from 'ws';
import { startRobot, waitFor } from './harness.mjs';

// CommonJS packages, whose names come from their default export.
const { parse } = rosmsg;
const { MessageReader, MessageWriter } = serialization;
const { FoxgloveClient } = wsProtocol;

// A client on `url`, with everything it heard kept in order.
function open(url, options = {}) {
  const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL], options);
  const client = new FoxgloveClient({ ws });
  const heard = { serverInfo: null, channels: [], statuses: [], messages: [], closed: false };
  client.on('serverInfo', (info) => (heard.serverInfo = info));
  client.on('advertise', (channels) => heard.channels.push(...channels));
  client.on('status', (status) => heard.statuses.push(status));
  client.on('message', (message) => heard.messages.push(message));
  client.on('close', () => (heard.closed = true));
  client.on('error', () => {});
  return { client, ws, heard };
}

const readerFor = (channel) => new MessageReader(parse(channel.schema, { ros2: true }));

// The client's own definition of what it publishes, as Foxglove's teleop panel has it.
const twistWriter = new MessageWriter(parse(
  'geometry_msgs/Vector3 linear\ngeometry_msgs/Vector3 angular\n' +
  '================================================================================\n' +
  'MSG: geometry_msgs/Vector3\nfloat64 x\nfloat64 y\nfloat64 z\n', { ros2: true }));
const twist = (v, w) => twistWriter.writeMessage({ linear: { x: v, y: 0, z: 0 }, angular: { x: 0, y: 0, z: w } });

test('Foxglove\'s client sees the robot\'s channels and reads odom, tf and diagnostics', async (t) => {
  const { rovikd } = await startRobot(t, ['--namespace', 'lab/r1']);
  // Foxglove's users give the server's address alone: / upgrades as /ws does.
  const { client, heard } = open(rovikd.socketUrl.replace('/ws?', '/?'));
  t.after(() => client.close());
  await waitFor(() => heard.serverInfo && heard.channels.length === 3, 'serverInfo and the channels');
  assert.ok(heard.serverInfo.capabilities.includes('clientPublish'));
  assert.deepEqual(heard.serverInfo.supportedEncodings, ['cdr']);
  const byTopic = Object.fromEntries(heard.channels.map((channel) => [channel.topic, channel]));
  assert.deepEqual(Object.keys(byTopic).sort(), ['/lab/r1/diagnostics', '/lab/r1/odom', '/lab/r1/tf']);
  for (const channel of heard.channels) {
    assert.equal(channel.encoding, 'cdr', channel.topic);
    assert.equal(channel.schemaEncoding, 'ros2msg', channel.topic);
  }
  assert.equal(byTopic['/lab/r1/odom'].schemaName, 'nav_msgs/msg/Odometry');
  assert.equal(byTopic['/lab/r1/tf'].schemaName, 'tf2_msgs/msg/TFMessage');

  const subscriptions = new Map(heard.channels.map((channel) => [client.subscribe(channel.id), channel]));
  const decoded = (topic) => heard.messages
    .filter((message) => subscriptions.get(message.subscriptionId).topic === topic)
    .map((message) => readerFor(subscriptions.get(message.subscriptionId)).readMessage(message.data));
  await waitFor(() => decoded('/lab/r1/odom').length > 2 && decoded('/lab/r1/tf').length > 2 &&
    decoded('/lab/r1/diagnostics').length > 0, 'odom, tf and diagnostics');

  const odom = decoded('/lab/r1/odom').at(-1);
  assert.equal(odom.header.frame_id, 'lab/r1/odom');
  assert.equal(odom.child_frame_id, 'lab/r1/base_link');
  assert.ok(Math.abs(odom.header.stamp.sec - Date.now() / 1000) < 60, 'stamped with the wall clock');
  assert.equal(odom.pose.pose.orientation.w, 1, 'a robot that has not turned');
  assert.equal(odom.pose.covariance.length, 36);
  assert.equal(odom.pose.covariance[0], 1e-3, 'the DDS front end\'s pose variance');
  const [transform] = decoded('/lab/r1/tf').at(-1).transforms;
  assert.equal(transform.header.frame_id, 'lab/r1/odom');
  assert.equal(transform.child_frame_id, 'lab/r1/base_link');
  const [status] = decoded('/lab/r1/diagnostics').at(-1).status;
  assert.equal(status.level, 0, status.message);
  assert.equal(status.name, 'rovikd: link');
  assert.ok(status.values.some(({ key }) => key === 'web messages dropped (slow clients)'));
  // The header's time is the reading's stamp (Foxglove's reader names its nanoseconds nsec).
  const last = heard.messages.findLast((message) => subscriptions.get(message.subscriptionId).topic === '/lab/r1/odom');
  const lastOdom = readerFor(byTopic['/lab/r1/odom']).readMessage(last.data);
  assert.equal(last.timestamp, BigInt(lastOdom.header.stamp.sec) * 1000000000n + BigInt(lastOdom.header.stamp.nsec));

  // Unsubscribed, a channel goes quiet.
  const [odomSubscription] = [...subscriptions].find(([, channel]) => channel.topic === '/lab/r1/odom');
  client.unsubscribe(odomSubscription);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const count = decoded('/lab/r1/odom').length;
  await waitFor(() => decoded('/lab/r1/tf').length > 10, 'more tf');
  assert.equal(decoded('/lab/r1/odom').length, count);
});

test('clientPublish of cmd_vel drives the robot, and closing the connection stops it', async (t) => {
  const { simulator, rovikd } = await startRobot(t, ['--cmd-timeout', '30']);
  const { client, heard } = open(rovikd.socketUrl);
  await waitFor(() => heard.serverInfo, 'serverInfo');
  const channel = client.advertise({ topic: '/cmd_vel', encoding: 'cdr', schemaName: 'geometry_msgs/msg/Twist' });
  const before = await simulator.pose();
  client.sendMessage(channel, twist(0.25, 0));
  await waitFor(async () => (await simulator.pose()).x > before.x + 0.05, 'the robot to drive 5 cm');
  assert.deepEqual(heard.statuses, []);
  // With a 30 s dead-man time-out, only the connection's end stops the wheels here.
  client.close();
  await waitFor(() => simulator.stopped(), 'the wheels to stop when the connection closed', 5000);
  await waitFor(() => /the web client at .* that drove last/.test(rovikd.log()), 'the log line of the stop');
});

const stampedWriter = new MessageWriter(parse(
  'std_msgs/Header header\nTwist twist\n' +
  '================================================================================\n' +
  'MSG: std_msgs/Header\nbuiltin_interfaces/Time stamp\nstring frame_id\n' +
  '================================================================================\n' +
  'MSG: builtin_interfaces/Time\nint32 sec\nuint32 nanosec\n' +
  '================================================================================\n' +
  'MSG: geometry_msgs/Twist\ngeometry_msgs/Vector3 linear\ngeometry_msgs/Vector3 angular\n' +
  '================================================================================\n' +
  'MSG: geometry_msgs/Vector3\nfloat64 x\nfloat64 y\nfloat64 z\n', { ros2: true }));
// A frame whose length leaves the twist's doubles to be padded to 8 bytes.
const stamped = (stampMs, v) => stampedWriter.writeMessage({
  header: { stamp: { sec: Math.floor(stampMs / 1000), nanosec: (stampMs % 1000) * 1e6 }, frame_id: 'base' },
  twist: { linear: { x: v, y: 0, z: 0 }, angular: { x: 0, y: 0, z: 0 } },
});

test('a stamped cmd_vel drives when fresh or zero-stamped, and is dropped when stale', async (t) => {
  const { simulator, rovikd } = await startRobot(t, ['--cmd-timeout', '2']);
  const { client, heard } = open(rovikd.socketUrl);
  t.after(() => client.close());
  await waitFor(() => heard.serverInfo, 'serverInfo');
  const channel = client.advertise({ topic: '/cmd_vel', encoding: 'cdr', schemaName: 'geometry_msgs/msg/TwistStamped' });

  const start = await simulator.pose();
  for (let i = 0; i < 5; i += 1) client.sendMessage(channel, stamped(Date.now() - 60000, 0.25));
  await waitFor(() => /cmd_vel: dropped a command stamped 60\.\d+ s ago, older than the command time-out of 2 s/.test(rovikd.log()),
    'the log line of the stale command');
  assert.ok(await simulator.stopped(), 'a stale command does not drive');
  assert.equal((await simulator.pose()).x, start.x);

  for (const [name, stampOf] of [['zero', () => 0], ['now', () => Date.now()]]) {
    const before = await simulator.pose();
    // Sent again and again, as a teleop panel does, within the dead-man time-out.
    await waitFor(async () => {
      client.sendMessage(channel, stamped(stampOf(), 0.25));
      return (await simulator.pose()).x > before.x + 0.05;
    }, `a command stamped ${name} to drive the robot 5 cm`);
  }
  assert.deepEqual(heard.statuses, []);
});

test('what the protocol refuses is answered with an error status and moves nothing', async (t) => {
  const { simulator, rovikd } = await startRobot(t);
  const { client, ws, heard } = open(rovikd.socketUrl);
  t.after(() => client.close());
  await waitFor(() => heard.serverInfo, 'serverInfo');
  const channel = client.advertise({ topic: '/cmd_vel', encoding: 'cdr', schemaName: 'geometry_msgs/msg/Twist' });
  const cases = [
    ['another topic', { op: 'advertise', channels: [{ id: 9, topic: '/odom', encoding: 'cdr', schemaName: 'geometry_msgs/msg/Twist' }] }, /only, not on \/odom/],
    ['another type', { op: 'advertise', channels: [{ id: 9, topic: '/cmd_vel', encoding: 'cdr', schemaName: 'std_msgs/msg/String' }] }, /not std_msgs\/msg\/String/],
    ['json encoding', { op: 'advertise', channels: [{ id: 9, topic: '/cmd_vel', encoding: 'json', schemaName: 'geometry_msgs/msg/Twist' }] }, /cdr, not json/],
    ['an unknown channel', { op: 'subscribe', subscriptions: [{ id: 1, channelId: 42 }] }, /channel 42/],
    ['a negative id', { op: 'subscribe', subscriptions: [{ id: -1, channelId: 1 }] }, /whole number/],
    ['an unknown op', { op: 'getParameters', parameterNames: [] }, /unknown op 'getParameters'/],
    ['a number no double holds', '{"op": "subscribe", "subscriptions": [{"id": 1e309, "channelId": 1}]}', /out of range/],
    ['not JSON', 'subscribe please', /not JSON/],
    ['a short message', Buffer.from([1, 0, 0, 0, 0, 0, 0, 1, 0, 0]), /not a whole geometry_msgs\/msg\/Twist/],
    ['an unadvertised channel', Buffer.from([1, 7, 0, 0, 0]), /channel 7, which was not advertised/],
  ];
  for (const [name, message, says] of cases) {
    const seen = heard.statuses.length;
    if (Buffer.isBuffer(message)) {
      // The client's own framing: opcode 1 and our channel's id, then the bytes.
      if (name === 'a short message') message.writeUInt32LE(channel, 1);
      ws.send(message);
    } else {
      ws.send(typeof message === 'string' ? message : JSON.stringify(message));
    }
    await waitFor(() => heard.statuses.length > seen, `the status for ${name}`);
    const status = heard.statuses.at(-1);
    assert.equal(status.level, 2, name);
    assert.match(status.message, says, name);
  }
  assert.ok(await simulator.stopped(), 'no refused message moved the wheels');
});

test('the same access rules as the console: the token off loopback, no other origin', async (t) => {
  const { rovikd } = await startRobot(t, ['--web', '0.0.0.0:0', '--web-token', 'a-token-for-foxglove-0123']);
  const withoutToken = rovikd.socketUrl.replace(/\?.*/, '');
  const refused = (url, options) => new Promise((resolve) => {
    const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL], options);
    ws.once('unexpected-response', (request, response) => resolve(response.statusCode));
    ws.once('open', () => resolve('open'));
    ws.once('error', () => {});
  });
  assert.equal(await refused(withoutToken), 401);
  assert.equal(await refused(rovikd.socketUrl, { origin: 'http://example.com' }), 403);
  const { client, ws, heard } = open(rovikd.socketUrl);
  t.after(() => client.close());
  await waitFor(() => heard.serverInfo, 'serverInfo with the token');
  assert.equal(ws.protocol, 'foxglove.websocket.v1');
});
