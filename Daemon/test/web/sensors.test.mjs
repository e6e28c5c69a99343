// The sensor board in the console, in a real browser: rovikd --web --sensors
// among simulated boards (hid-sim), the board removed and added back through
// the simulator's control socket while the page shows it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import rosmsg from '@foxglove/rosmsg';
import serialization from '@foxglove/rosmsg2-serialization';
import wsProtocol from '@foxglove/ws-protocol';
import WebSocket from 'ws';
import { launch } from './browser.mjs';
import { lines, startSimulator, waitFor } from './harness.mjs';

const required = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run these tests through CTest, which sets it`);
  return value;
};

const board = '0:DEEE:0302:011428C800'; // readings 20, 40, 200
const calibration = `sensor 0  0.10 0.05 0.50  0.30  0.04 0.30
sensor 1  0.12 0.00 0.00  0.30  0.04 0.30
table 0  20 0.30  60 0.15  200 0.05
table 1  20 0.30  60 0.15  200 0.05
`;

// One line to hid-sim's control socket, and its answer.
function control(socketPath, line) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(socketPath);
    socket.once('error', reject);
    socket.once('connect', () => socket.write(`${line}\n`));
    lines(socket, (answer) => {
      socket.destroy();
      resolve(answer);
    });
  });
}

async function startAmongBoards(t, simulator) {
  // A Unix socket's path is short: /tmp rather than a deeper temporary folder.
  const directory = mkdtempSync('/tmp/rovikd-web-sensors-');
  const socketPath = path.join(directory, 'control');
  const calibrationFile = path.join(directory, 'ir.cal');
  writeFileSync(calibrationFile, calibration);
  const child = spawn(required('HID_SIM'), ['--board', board, '--control', socketPath, '--',
    required('ROVIKD'), '--port', simulator.port, '--web', '0', '--sensors',
    '--ir-calibration', calibrationFile], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  const url = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`rovikd exited with ${code} before serving:\n${log}`)));
    lines(child.stderr, (line) => {
      log += `${line}\n`;
      const found = /web console at (http:\/\/\S+)/.exec(line);
      if (found) resolve(found[1]);
    });
  });
  t.after(async () => {
    child.kill('SIGTERM');
    if (child.exitCode === null && child.signalCode === null) await new Promise((r) => child.once('exit', r));
    rmSync(directory, { recursive: true, force: true });
  });
  return { url, socketPath, log: () => log };
}

// CommonJS packages, whose names come from their default export.
const { parse } = rosmsg;
const { MessageReader } = serialization;
const { FoxgloveClient } = wsProtocol;

const text = (page, selector) => page.$eval(selector, (element) => element.textContent);

test('the sensor board in the console', async (t) => {
  const simulator = await startSimulator();
  t.after(() => simulator.close());
  const rovikd = await startAmongBoards(t, simulator);
  const browser = await launch(t);
  const page = await browser.newPage();
  await page.goto(rovikd.url);
  await page.waitForSelector('#connection[data-state="open"]');

  await t.test('three bars with their readings, and ranges where calibrated', async () => {
    await page.waitForSelector('#sensors:not([hidden])');
    await page.waitForSelector('#sensor-board[data-level="ok"]');
    await waitFor(async () => (await text(page, '#ir1-value')) === '40 (0.225 m)', 'the readings and ranges');
    assert.equal(await text(page, '#ir0-value'), '20 (0.300 m)');
    assert.equal(await text(page, '#ir2-value'), '200', 'no range without a calibration');
    assert.equal(await page.$eval('#ir2', (meter) => meter.value), 200);
    // The link's own status stays the robot's.
    await page.waitForSelector('#link[data-level="ok"]');
  });

  await t.test('Foxglove\'s client reads the board\'s topics in CDR from the advertised schemas', async () => {
    const ws = new WebSocket(rovikd.url.replace(/^http/, 'ws'), [FoxgloveClient.SUPPORTED_SUBPROTOCOL]);
    const client = new FoxgloveClient({ ws });
    t.after(() => client.close());
    const channels = [];
    const decoded = new Map(); // topic -> messages read
    const byId = new Map();
    client.on('error', () => {});
    client.on('advertise', (advertised) => channels.push(...advertised));
    client.on('message', ({ subscriptionId, data }) => {
      const { channel, reader } = byId.get(subscriptionId);
      decoded.set(channel.topic, [...(decoded.get(channel.topic) ?? []), reader.readMessage(data)]);
    });
    await waitFor(() => channels.some((channel) => channel.topic === '/ir/raw'), 'the board\'s channels');
    const byTopic = Object.fromEntries(channels.map((channel) => [channel.topic, channel]));
    assert.deepEqual(Object.keys(byTopic).filter((topic) => topic.startsWith('/ir/')).sort(),
      ['/ir/0', '/ir/1', '/ir/raw'], 'ranges for the calibrated sensors only');
    assert.equal(byTopic['/ir/raw'].schemaName, 'std_msgs/msg/UInt8MultiArray');
    assert.equal(byTopic['/ir/0'].schemaName, 'sensor_msgs/msg/Range');
    for (const topic of ['/ir/raw', '/ir/0', '/diagnostics']) {
      const channel = byTopic[topic];
      byId.set(client.subscribe(channel.id), { channel, reader: new MessageReader(parse(channel.schema, { ros2: true })) });
    }
    const board = () => (decoded.get('/diagnostics') ?? []).flatMap((array) => array.status)
      .find((status) => status.name === 'rovikd: sensor board');
    await waitFor(() => decoded.get('/ir/raw')?.length >= 3 && decoded.get('/ir/0')?.length > 0 && board(),
      'three raw readings, a range and the board\'s status');
    for (const raw of decoded.get('/ir/raw').slice(0, 3)) {
      assert.deepEqual([...raw.data], [20, 40, 200]);
      assert.deepEqual(raw.layout, { dim: [{ label: 'sensor', size: 3, stride: 3 }], data_offset: 0 });
    }
    const range = decoded.get('/ir/0').at(-1);
    assert.equal(range.header.frame_id, 'ir_0');
    assert.equal(range.radiation_type, 1);
    assert.ok(Math.abs(range.range - 0.3) < 1e-6 && Math.abs(range.max_range - 0.3) < 1e-6, JSON.stringify(range));
    assert.ok(Math.abs(range.field_of_view - 0.3) < 1e-6 && Math.abs(range.min_range - 0.04) < 1e-6, JSON.stringify(range));
    assert.equal(board().level, 0, board().message);
    assert.ok(board().values.some(({ key }) => key === 'readings'));
    client.close();
  });

  await t.test('a board removed is said gone, its bars emptied, and back when added', async () => {
    assert.equal(await control(rovikd.socketPath, 'remove 0'), 'ok');
    await page.waitForSelector('#sensor-board[data-level="error"]', { timeout: 15000 });
    assert.match(await text(page, '#sensor-board'), /gone/);
    assert.equal(await text(page, '#ir0-value'), '–');
    assert.equal(await page.$eval('#link', (link) => link.dataset.level), 'ok', 'the robot is not the board');
    assert.equal(await control(rovikd.socketPath, 'add 0'), 'ok');
    await page.waitForSelector('#sensor-board[data-level="ok"]', { timeout: 15000 });
    await waitFor(async () => (await text(page, '#ir0-value')) === '20 (0.300 m)', 'the readings again');
    assert.match(rovikd.log(), /sensor board: back, reading/);
  });
});
