// Slow and lossy clients: one that stops reading for 5 s costs the robot and
// the other clients nothing and loses its oldest readings, counted; a burst of
// commands that a stalled connection delivers at once drives by the newest.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { connect, isPublishOf } from './client.mjs';
import { startRobot, waitFor } from './harness.mjs';

const twist = (v, w) => ({ linear: { x: v, y: 0, z: 0 }, angular: { x: 0, y: 0, z: w } });
const dropped = (message) => Number(message.msg.status[0].values
  .find(({ key }) => key === 'web messages dropped (slow clients)').value);
// A client's text frame as WebSocket has it: FIN and text, the mask bit and
// the length (in 7 bits, or 16 past 125), the mask, the masked payload.
function masked(text) {
  const payload = Buffer.from(text);
  const mask = Buffer.from([0x12, 0x34, 0x56, 0x78]);
  const head = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length])
    : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
  return Buffer.concat([head, mask, payload.map((byte, i) => byte ^ mask[i % 4])]);
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('a client that stops reading for 5 s delays neither the robot nor another client', async (t) => {
  const { simulator, rovikd } = await startRobot(t, ['--rate', '100', '--web-send-buffer', '16384']);
  const slow = await connect(rovikd.socketUrl);
  const brisk = await connect(rovikd.socketUrl);
  // A socket that stopped reading would wait out the closing handshake.
  t.after(() => {
    slow.socket.terminate();
    return brisk.close();
  });
  slow.send({ op: 'subscribe', topic: '/odom' });
  brisk.send({ op: 'subscribe', topic: '/odom' });
  brisk.send({ op: 'subscribe', topic: '/diagnostics' });
  await slow.next(isPublishOf('/odom'), 'odom on the slow client');
  await brisk.next(isPublishOf('/diagnostics'), 'diagnostics');

  // The slow client stops taking bytes off its socket; the brisk one drives meanwhile.
  slow.socket._socket.pause();
  const before = await simulator.pose();
  const driving = setInterval(() => brisk.send({ op: 'publish', topic: '/cmd_vel', msg: twist(0.2, 0) }), 100);
  try {
    await sleep(5000);
    await waitFor(async () => (await simulator.pose()).x > before.x + 0.1, 'the robot to drive while a client stalls');
  } finally {
    clearInterval(driving);
  }
  brisk.send({ op: 'publish', topic: '/cmd_vel', msg: twist(0, 0) });
  brisk.forget();
  const { msg: latest } = await brisk.next(isPublishOf('/odom'), 'odom on the brisk client after the stall');
  assert.ok(latest.pose.pose.position.x > before.x + 0.1, 'the brisk client saw the drive as it went');
  const diagnostics = await brisk.next((message) => isPublishOf('/diagnostics')(message) && dropped(message) > 0,
    'the drops in the diagnostics', 5000);
  assert.ok(dropped(diagnostics) > 0);
  await waitFor(() => /web: 127\.0\.0\.1:\d+: the client reads too slowly; its oldest readings are dropped/.test(rovikd.log()),
    'the log line of the drops');

  // Read again, it catches up at once to the newest readings rather than replaying 5 s.
  slow.forget();
  slow.socket._socket.resume();
  const target = latest.header.stamp.sec + latest.header.stamp.nanosec / 1e9;
  let replayed = 0;
  await waitFor(async () => {
    const { msg } = await slow.next(isPublishOf('/odom'), 'odom on the slow client after it reads again');
    replayed += 1;
    return msg.header.stamp.sec + msg.header.stamp.nanosec / 1e9 >= target;
  }, 'the slow client to reach the brisk one\'s reading');
  // 5 s at 100 Hz is 500 readings; the send buffer and the socket's hold a fraction.
  assert.ok(replayed < 400, `${replayed} readings replayed`);
  await waitFor(() => simulator.stopped(), 'the wheels to stop', 5000);
});

test('a burst of commands that a stalled connection delivers drives by the newest only', async (t) => {
  const { simulator, rovikd } = await startRobot(t);
  const client = await connect(rovikd.socketUrl);
  t.after(() => client.close());
  client.send({ op: 'advertise', topic: '/cmd_vel', type: 'geometry_msgs/msg/Twist' });
  await simulator.clearPackets();
  // Held up, as a stalled network holds them, and delivered together: the
  // client's frames written in one go on its socket.
  const publish = (v) => masked(JSON.stringify({ op: 'publish', topic: '/cmd_vel', msg: twist(v, 0) }));
  const burst = [...Array.from({ length: 30 }, () => publish(0.3)), publish(0.1)];
  client.socket._socket.write(Buffer.concat(burst));
  await waitFor(async () => !(await simulator.stopped()), 'the newest command in effect');
  // Set-velocity packets (opcode 0x11) carry a wheel's speed as a big-endian int32.
  const speeds = (await simulator.packets())
    .filter((bytes) => bytes[3] === 0x11)
    .map((bytes) => Math.abs(new DataView(Uint8Array.from(bytes).buffer).getInt32(4)));
  assert.ok(speeds.length > 0);
  assert.equal(new Set(speeds).size, 1, `the wheels were set to ${speeds} (one speed: 0.1 m/s's)`);
  client.send({ op: 'publish', topic: '/cmd_vel', msg: twist(0, 0) });
  await waitFor(() => simulator.stopped(), 'the wheels to stop', 5000);
});
