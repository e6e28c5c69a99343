// Who may reach the console: the page's own origin on its own Host, the token
// off loopback, and no more than 16 connections. All traffic goes to loopback.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { test } from 'node:test';
import { connect, isPublishOf } from './client.mjs';
import { startRobot, waitFor } from './harness.mjs';

function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    // A connection of its own each, closed after the answer, so none lingers in the count.
    http.get(url, { headers, agent: false }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    }).on('error', reject);
  });
}

// Connections the log says were refused for the limit: one a line, or a line's count.
function refusedConnections(log) {
  let refused = (log.match(/web: refused 127\.0\.0\.1:\d+: already 16 connections \(503\)/g) ?? []).length;
  for (const [, more] of log.matchAll(/web: refused (\d+) more connections? in [\d.]+ s: already 16/g)) {
    refused += Number(more);
  }
  return refused;
}

// rovikd writes the line before it answers, but its standard error reaches us on its own.
const logged = (rovikd, pattern) => waitFor(() => pattern.test(rovikd.log()), `a log line matching ${pattern}`);

async function refusal(url, options) {
  try {
    const client = await connect(url, options);
    await client.close();
    return 'accepted';
  } catch (error) {
    return error.statusCode ?? error.message;
  }
}

test('on loopback', async (t) => {
  const { rovikd } = await startRobot(t);
  const port = new URL(rovikd.url).port;

  await t.test('the page and its own origin are served', async () => {
    assert.equal(await get(rovikd.url), 200);
    // Whichever loopback `localhost` resolves to first (Node 18 takes ::1 and stays there).
    assert.equal(await get(`http://localhost:${port}/console.js`, { Host: `localhost:${port}` }), 200);
    assert.equal(await get(`http://[::1]:${port}/console.js`), 200);
    assert.equal(await refusal(rovikd.socketUrl, { origin: `http://${rovikd.host}` }), 'accepted');
  });

  await t.test('another origin is refused', async () => {
    assert.equal(await refusal(rovikd.socketUrl, { origin: 'http://evil.example' }), 403);
    assert.equal(await refusal(rovikd.socketUrl, { origin: `http://${rovikd.host}.evil.example` }), 403);
    assert.equal(await refusal(rovikd.socketUrl, { origin: 'null' }), 403);
    assert.equal(await get(rovikd.url, { Origin: 'http://evil.example' }), 403);
    await logged(rovikd, /web: refused a WebSocket from 127\.0\.0\.1:\d+: Origin 'null' is not the console's own \(403\)/);
    await logged(rovikd, /web: refused a request for \/ from 127\.0\.0\.1:\d+: Origin 'http:\/\/evil\.example' is not/);
  });

  await t.test('a Host that is not this server is refused (DNS rebinding)', async () => {
    const rebound = { Host: `rebind.example:${port}`, Origin: `http://rebind.example:${port}` };
    assert.equal(await get(rovikd.url, rebound), 403);
    assert.equal(await refusal(rovikd.socketUrl, { headers: rebound, origin: rebound.Origin }), 403);
    assert.equal(await get(rovikd.url, { Host: `127.0.0.1:${Number(port) + 1}` }), 403);
    await logged(rovikd, new RegExp(`Host '127\\.0\\.0\\.1:${Number(port) + 1}' is not this server \\(403\\)`));
  });

  await t.test('16 connections are served and the 17th is refused cleanly', async () => {
    const clients = [];
    const flood = [];
    try {
      for (let i = 0; i < 16; i += 1) clients.push(await connect(rovikd.socketUrl));
      assert.equal(await refusal(rovikd.socketUrl), 503);
      assert.equal(await get(rovikd.url), 503);
      await waitFor(() => refusedConnections(rovikd.log()) >= 2, 'both refusals on the log');
      // A flood: past 16 refusals under way the rest are closed unanswered,
      // counted all the same, in a line a second rather than one each.
      for (let i = 0; i < 40; i += 1) {
        const socket = net.connect(Number(port), '127.0.0.1');
        socket.on('error', () => {});
        flood.push(socket);
      }
      await waitFor(() => refusedConnections(rovikd.log()) >= 42, 'the flood counted on the log');
      assert.equal(refusedConnections(rovikd.log()), 42, rovikd.log());
      const lines = rovikd.log().split('\n').filter((line) => /web: refused .*already 16/.test(line));
      assert.ok(lines.length < 10, `${lines.length} lines for 42 refusals`);
      for (const socket of flood) socket.destroy();
      await clients.pop().close();
      // The server counts the closed one out once it has seen the close.
      const again = await connect(rovikd.socketUrl);
      clients.push(again);
      again.send({ op: 'subscribe', topic: '/odom' });
      await again.next(isPublishOf('/odom'), '/odom on the connection that took the freed place');
    } finally {
      await Promise.all(clients.map((client) => client.close()));
    }
  });
});

test('off loopback a token is needed', async (t) => {
  // Bound to every address, but every request here goes to loopback.
  const { rovikd } = await startRobot(t, ['--web', '0.0.0.0:0']);
  const url = new URL(rovikd.url);
  const token = url.searchParams.get('token');
  assert.match(token ?? '', /^[0-9a-f]{32}$/, 'a token made and logged in the URL');
  const local = `127.0.0.1:${url.port}`;

  assert.equal(await get(`http://${local}/`), 401);
  assert.equal(await get(`http://${local}/?token=${'0'.repeat(32)}`), 401);
  assert.equal(await refusal(`ws://${local}/ws`), 401);
  await logged(rovikd, /web: refused a WebSocket from 127\.0\.0\.1:\d+: no valid token \(401\)/);
  assert.equal(await get(`http://${local}/?token=${token}`), 200);
  assert.equal(await refusal(`ws://${local}/ws?token=${token}`), 'accepted');
  // The token does not excuse another origin.
  assert.equal(await refusal(`ws://${local}/ws?token=${token}`, { origin: 'http://evil.example' }), 403);
});

test('a token given is asked for on loopback too', async (t) => {
  const token = 'a-token-of-our-own-choosing';
  const { rovikd } = await startRobot(t, ['--web-token', token]);
  const base = `http://${rovikd.host}`;
  assert.equal(await get(`${base}/`), 401);
  assert.equal(await get(`${base}/?token=${token}`), 200);
  assert.equal(await refusal(`ws://${rovikd.host}/ws?token=${token}`), 'accepted');
});
