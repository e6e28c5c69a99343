// rovikd's rosbridge WebSocket as a plain client sees it: what it takes, what
// it refuses with a status, and that a refusal changes nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { connect, isPublishOf, isStatus } from './client.mjs';
import { startRobot, waitFor } from './harness.mjs';

const twist = (x, z) => ({ linear: { x, y: 0, z: 0 }, angular: { x: 0, y: 0, z } });
const idle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// How many lines of `log` match `pattern`.
const count = (log, pattern) => log.split('\n').filter((line) => pattern.test(line)).length;

// Eight different mistakes: as many as a connection's log lines say before
// they fall silent, so that what follows must be said for a limit of its own.
async function exhaustMistakes(client) {
  for (let i = 0; i < 8; i += 1) {
    client.send({ op: `mistake_${i}` });
    await client.next(isStatus, `the status for mistake ${i}`);
  }
}

test('rosbridge protocol', async (t) => {
  // A long command time-out, so that only the connection's end can stop the wheels quickly.
  const { simulator, rovikd } = await startRobot(t, ['--cmd-timeout', '60']);

  await t.test('odom comes as ROS 2 rosbridge writes nav_msgs/msg/Odometry', async () => {
    const client = await connect(rovikd.socketUrl);
    client.send({ op: 'subscribe', id: 's1', topic: '/odom', type: 'nav_msgs/msg/Odometry' });
    const { msg } = await client.next(isPublishOf('/odom'), '/odom');
    assert.equal(typeof msg.header.stamp.sec, 'number');
    assert.equal(typeof msg.header.stamp.nanosec, 'number');
    assert.ok(Math.abs(msg.header.stamp.sec - Date.now() / 1000) < 60, 'stamped with the wall clock');
    assert.equal(msg.header.frame_id, 'odom');
    assert.equal(msg.child_frame_id, 'base_link');
    assert.deepEqual(Object.keys(msg.pose.pose.position).sort(), ['x', 'y', 'z']);
    assert.deepEqual(Object.keys(msg.pose.pose.orientation).sort(), ['w', 'x', 'y', 'z']);
    assert.equal(msg.pose.covariance.length, 36);
    assert.equal(msg.twist.covariance.length, 36);
    assert.equal(msg.pose.covariance[0], 1e-3, 'the DDS front end\'s pose variance');
    assert.deepEqual(Object.keys(msg.twist.twist).sort(), ['angular', 'linear']);
    await client.close();
  });

  await t.test('diagnostics carry the link level and counters', async () => {
    const client = await connect(rovikd.socketUrl);
    client.send({ op: 'subscribe', topic: '/diagnostics', type: 'diagnostic_msgs/DiagnosticArray' });
    const { msg } = await client.next(isPublishOf('/diagnostics'), '/diagnostics');
    const [status] = msg.status;
    assert.equal(status.level, 0, status.message);
    assert.equal(status.name, 'rovikd: link');
    const keys = status.values.map(({ key }) => key);
    for (const key of ['exchanges', 'failures', 'last round trip (ms)']) assert.ok(keys.includes(key), key);
    await client.close();
  });

  await t.test('refusals get a status of level error and change nothing', async () => {
    const client = await connect(rovikd.socketUrl);
    const cases = [
      ['not JSON', 'drive forward', /not JSON/],
      ['not an object', '[1, 2]', /not a JSON object/],
      ['no op', { topic: '/cmd_vel' }, /needs a 'op'/],
      ['a number no double holds', '{"op": "publish", "topic": "/cmd_vel", "msg": {"linear": {"x": 1e309}}}',
        /a number out of range/],
      ['unknown op', { op: 'set_level', id: 'c1', level: 'debug' }, /unknown op 'set_level'/],
      ['wrong type', { op: 'advertise', topic: '/cmd_vel', type: 'std_msgs/String' }, /not std_msgs\/String/],
      ['another topic', { op: 'publish', topic: '/odom', msg: twist(1, 0) }, /only/],
      ['a misspelt field', { op: 'publish', topic: '/cmd_vel', msg: { linaer: { x: 1 } } }, /unknown field 'linaer'/],
      ['a string for a number', { op: 'publish', topic: '/cmd_vel', msg: { linear: { x: '1' } } }, /must be a number/],
      ['no msg', { op: 'publish', topic: '/cmd_vel' }, /needs a 'msg'/],
      ['a stamp no int32 holds', { op: 'publish', topic: '/cmd_vel', msg: { header: { stamp: { sec: 2 ** 31 } }, twist: twist(1, 0) } },
        /stamp\.sec must be a whole number/],
      ['a Twist inside out', { op: 'publish', topic: '/cmd_vel', msg: { header: {}, linear: { x: 1 } } }, /unknown field 'linear'/],
      ['an unknown subscription', { op: 'subscribe', topic: '/scan' }, /not \/scan/],
      ['a negative throttle', { op: 'subscribe', topic: '/odom', throttle_rate: -5 }, /throttle_rate/],
      ['compression', { op: 'subscribe', topic: '/odom', compression: 'cbor' }, /compression/],
      ['an unknown field', { op: 'subscribe', topic: '/odom', colour: 'red' }, /unknown field 'colour'/],
      ['unsubscribing what is not', { op: 'unsubscribe', topic: '/odom' }, /not subscribed/],
    ];
    for (const [name, message, says] of cases) {
      client.send(message);
      const status = await client.next(isStatus, `the status for ${name}`);
      assert.equal(status.level, 'error', name);
      assert.match(status.msg, says, name);
      if (message.id) assert.equal(status.id, message.id, `${name}: the request's id`);
    }
    client.socket.send(Buffer.from([0x82, 0x00]), { binary: true });
    assert.match((await client.next(isStatus, 'the status for binary')).msg, /binary/);
    assert.ok(await simulator.stopped(), 'no refused message moved the wheels');
    // Still usable after all that.
    client.send({ op: 'subscribe', topic: '/odom' });
    await client.next(isPublishOf('/odom'), '/odom after the refusals');
    await client.close();
  });

  await t.test('oversized messages are answered, logged and survived', async () => {
    const client = await connect(rovikd.socketUrl);
    await exhaustMistakes(client);
    const before = rovikd.log();
    const padding = 'x'.repeat(70 * 1024);
    client.send({ op: 'publish', topic: '/cmd_vel', msg: twist(0.3, 0), padding });
    assert.match((await client.next(isStatus, 'the status for 70 KiB')).msg, /at most 65536/);
    assert.ok(await simulator.stopped());
    client.send({ op: 'subscribe', topic: '/odom' });
    await client.next(isPublishOf('/odom'), '/odom after 70 KiB');
    // Far past the limit the connection is closed (1009, or 1006 when the close frame is lost
    // in the reset of a socket still receiving), and the server goes on.
    client.send('y'.repeat(2 * 1024 * 1024));
    assert.ok([1006, 1009].includes(await client.closed));
    await waitFor(() => /a message over 1048576 bytes; closed the connection \(1009\)/.test(rovikd.log()),
      'the log line for the message over 1 MiB');
    const logged = rovikd.log().slice(before.length);
    assert.equal(count(logged, /web: 127\.0\.0\.1:\d+: a message of \d+ bytes: rovikd takes at most 65536$/), 1, logged);
    assert.equal(count(logged, /web: 127\.0\.0\.1:\d+: a message over 1048576 bytes/), 1, logged);
    const next = await connect(rovikd.socketUrl);
    next.send({ op: 'subscribe', topic: '/odom' });
    await next.next(isPublishOf('/odom'), '/odom on a new connection');
    await next.close();
  });

  await t.test('throttle_rate spaces the messages out', async () => {
    const client = await connect(rovikd.socketUrl);
    client.send({ op: 'subscribe', id: 'slow', topic: '/odom', throttle_rate: 500 });
    const stamps = [];
    for (let i = 0; i < 4; i += 1) {
      const { msg } = await client.next(isPublishOf('/odom'), `throttled /odom ${i}`);
      stamps.push(msg.header.stamp.sec + msg.header.stamp.nanosec / 1e9);
    }
    // At 20 Hz unthrottled they would be 0.05 s apart; a reading's time to go out varies a little.
    for (let i = 1; i < stamps.length; i += 1) {
      assert.ok(stamps[i] - stamps[i - 1] >= 0.4, `gap ${i}: ${(stamps[i] - stamps[i - 1]).toFixed(3)} s`);
    }
    // Another subscriber without a throttle on the same connection: the least throttled wins.
    client.send({ op: 'subscribe', id: 'fast', topic: '/odom' });
    client.forget();
    const first = await client.next(isPublishOf('/odom'), 'unthrottled /odom');
    const second = await client.next(isPublishOf('/odom'), 'unthrottled /odom again');
    const gap = second.msg.header.stamp.sec + second.msg.header.stamp.nanosec / 1e9 -
      (first.msg.header.stamp.sec + first.msg.header.stamp.nanosec / 1e9);
    assert.ok(gap < 0.3, `unthrottled gap ${gap.toFixed(3)} s`);
    // Ending the fast one brings the throttle back; ending the last ends the messages.
    client.send({ op: 'unsubscribe', id: 'fast', topic: '/odom' });
    client.send({ op: 'unsubscribe', id: 'slow', topic: '/odom' });
    client.send({ op: 'unsubscribe', id: 'slow', topic: '/odom' });
    assert.match((await client.next(isStatus, 'the status for a second unsubscribe')).msg, /not subscribed/);
    client.forget();
    client.send({ op: 'subscribe', id: 'probe', topic: '/diagnostics' });
    await client.next(isPublishOf('/diagnostics'), 'diagnostics');
    assert.ok(!client.forget().some(isPublishOf('/odom')), 'no /odom after unsubscribing');
    await client.close();
  });

  await t.test('subscriptions per connection are bounded, and the 17th is logged once', async () => {
    const client = await connect(rovikd.socketUrl);
    await exhaustMistakes(client);
    const before = rovikd.log().length;
    for (let i = 0; i < 16; i += 1) client.send({ op: 'subscribe', id: `s${i}`, topic: '/diagnostics' });
    for (const id of ['s16', 's17']) {
      client.send({ op: 'subscribe', id, topic: '/odom' });
      const status = await client.next(isStatus, `the status for subscription ${id}`);
      assert.match(status.msg, /too many subscriptions/);
      assert.equal(status.id, id);
    }
    const limit = /web: 127\.0\.0\.1:\d+: too many subscriptions on this connection \(at most 16\)/;
    await waitFor(() => limit.test(rovikd.log().slice(before)), 'the log line for the 17th subscription');
    await client.close();
    assert.equal(count(rovikd.log().slice(before), limit), 1, 'a connection repeating it is logged once');
  });

  await t.test('set_pose sets where odom goes on from; a bad orientation is refused', async () => {
    const client = await connect(rovikd.socketUrl);
    const pose = (x, y, z, w) => ({
      header: { stamp: { sec: 0, nanosec: 0 }, frame_id: 'odom' },
      pose: { pose: { position: { x, y, z: 0 }, orientation: { x: 0, y: 0, z, w } }, covariance: Array(36).fill(0) },
    });
    const yaw = 1.0;
    client.send({ op: 'advertise', topic: '/set_pose', type: 'geometry_msgs/msg/PoseWithCovarianceStamped' });
    client.send({ op: 'publish', topic: '/set_pose', msg: pose(3, -1, Math.sin(yaw / 2), Math.cos(yaw / 2)) });
    client.send({ op: 'subscribe', topic: '/odom' });
    const atSetPose = ({ msg }) => Math.abs(msg.pose.pose.position.x - 3) < 1e-6 &&
      Math.abs(msg.pose.pose.position.y + 1) < 1e-6 &&
      Math.abs(2 * Math.atan2(msg.pose.pose.orientation.z, msg.pose.pose.orientation.w) - yaw) < 1e-6;
    await waitFor(async () => atSetPose(await client.next(isPublishOf('/odom'), '/odom')), 'odom at the set pose');
    await waitFor(() => /pose set to x 3\.000 m, y -1\.000 m, yaw 1\.000 rad/.test(rovikd.log()), 'the log line');

    client.send({ op: 'publish', topic: '/set_pose', msg: pose(9, 9, 0, 0) });
    assert.match((await client.next(isStatus, 'the status for a zero quaternion')).msg, /normalised/);
    client.send({ op: 'publish', topic: '/set_pose', msg: twist(1, 0) });
    assert.match((await client.next(isStatus, 'the status for a twist on set_pose')).msg, /unknown field '(angular|linear)'/);
    client.forget();
    assert.ok(atSetPose(await client.next(isPublishOf('/odom'), '/odom after the refusals')), 'the pose unchanged');
    await client.close();
  });

  await t.test('a TwistStamped drives when fresh and is dropped when stale', async () => {
    const client = await connect(rovikd.socketUrl);
    const stamped = (ms, x) => ({
      header: { stamp: { sec: Math.floor(ms / 1000), nanosec: (ms % 1000) * 1e6 }, frame_id: 'base_link' },
      twist: twist(x, 0),
    });
    client.send({ op: 'advertise', topic: '/cmd_vel', type: 'geometry_msgs/msg/TwistStamped' });
    const before = await simulator.pose();
    client.send({ op: 'publish', topic: '/cmd_vel', msg: stamped(Date.now() - 120000, 0.3) });
    await waitFor(() => /cmd_vel: dropped a command stamped 120\.\d+ s ago/.test(rovikd.log()), 'the stale command\'s log line');
    assert.ok(await simulator.stopped(), 'a stale command does not drive');
    assert.equal((await simulator.pose()).x, before.x);
    client.send({ op: 'publish', topic: '/cmd_vel', msg: stamped(Date.now(), 0.3) });
    await waitFor(async () => (await simulator.pose()).x > before.x + 0.02, 'the robot to move');
    await client.close();
    await waitFor(() => simulator.stopped(), 'the wheels to stop after the connection closed', 10000);
  });

  await t.test('publish drives; the wheels stop when the driving connection closes', async () => {
    const client = await connect(rovikd.socketUrl);
    const before = await simulator.pose();
    client.send({ op: 'advertise', topic: '/cmd_vel', type: 'geometry_msgs/Twist' });
    client.send({ op: 'publish', topic: '/cmd_vel', msg: twist(0.3, 0) });
    await waitFor(async () => (await simulator.pose()).x > before.x + 0.02, 'the robot to move');
    // Gone without a stop: only rovikd's CommanderGone can stop it well before the 60 s time-out.
    client.socket.terminate();
    await waitFor(() => simulator.stopped(), 'the wheels to stop after the connection closed', 10000);
  });

  await t.test('a connection that did not drive last does not stop the one that did', async () => {
    const driver = await connect(rovikd.socketUrl);
    const watcher = await connect(rovikd.socketUrl);
    driver.send({ op: 'publish', topic: '/cmd_vel', msg: twist(0.2, 0) });
    await waitFor(async () => !(await simulator.stopped()), 'the wheels to turn');
    await watcher.close();
    // The diagnostics round trip shows that rovikd handled the watcher's close.
    driver.send({ op: 'subscribe', topic: '/diagnostics' });
    await driver.next(isPublishOf('/diagnostics'), 'diagnostics');
    assert.ok(!(await simulator.stopped()), 'still driving');
    await driver.close();
    await waitFor(() => simulator.stopped(), 'the wheels to stop');
  });
});

test('the log says what happened, once', async (t) => {
  // The default command time-out, 0.5 s: the driver's watchdog is on guard.
  const { simulator, rovikd } = await startRobot(t);
  const watchdog = /no wheel command for 0\.5 s; stopping the wheels/;
  const gone = /went away; stopping the wheels/;
  // A round trip on a connection of its own: rovikd has handled what came before.
  const settled = async () => {
    const probe = await connect(rovikd.socketUrl);
    probe.send({ op: 'subscribe', topic: '/diagnostics' });
    await probe.next(isPublishOf('/diagnostics'), 'diagnostics');
    await probe.close();
  };

  await t.test('a client that only ever stopped, as a hidden page does, leaves nothing to stop', async () => {
    const client = await connect(rovikd.socketUrl);
    client.send({ op: 'publish', topic: '/cmd_vel', msg: twist(0, 0) });
    // Three command time-outs: a watchdog that took the stop for driving would have spoken.
    await idle(1500);
    await client.close();
    await settled();
    assert.doesNotMatch(rovikd.log(), watchdog);
    assert.doesNotMatch(rovikd.log(), gone);
  });

  await t.test('after a drive and its stop the watchdog has nothing to stop', async () => {
    const before = rovikd.log().length;
    const client = await connect(rovikd.socketUrl);
    client.send({ op: 'publish', topic: '/cmd_vel', msg: twist(0.2, 0) });
    client.send({ op: 'publish', topic: '/cmd_vel', msg: twist(0, 0) });
    await waitFor(() => simulator.stopped(), 'the stop');
    await idle(1500);
    assert.doesNotMatch(rovikd.log().slice(before), watchdog);

    // Still on guard: a drive that no command follows is stopped by it, and
    // the client leaving then has nothing more to stop.
    client.send({ op: 'publish', topic: '/cmd_vel', msg: twist(0.2, 0) });
    await waitFor(() => watchdog.test(rovikd.log().slice(before)), 'the watchdog\'s stop');
    await client.close();
    await settled();
    const logged = rovikd.log().slice(before);
    assert.equal(count(logged, watchdog), 1, logged);
    assert.doesNotMatch(logged, gone);
  });
});
