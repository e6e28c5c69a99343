// A fault campaign: rovikd's web front end on loopback over a simulated robot
// (rcm-sim with a control socket), an operator streaming cmd_vel at 20 Hz and
// reading odom and diagnostics, and a random fault every few seconds, the
// operator's own going away among them. Prints one row per fault kind and
// exits 0 only when every fault was recovered from and no stale odom came.
//   node soak.mjs [--minutes M] [--robots N] [--seed S]
// ROVIKD and RCM_SIM name the programs.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { connect } from './client.mjs';
import { lines } from './harness.mjs';

const usage = 'usage: soak [--minutes M] [--robots N] [--seed S]';
const options = { minutes: 1, robots: 1, seed: Date.now() % 100000 };
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  const value = Number(process.argv[i + 1]);
  if (!(name in options) || !Number.isFinite(value) || value <= 0) {
    console.error(`soak: ${process.argv[i]} ${process.argv[i + 1] ?? ''}: ${usage}`);
    process.exit(2);
  }
  options[name] = value;
}
for (const name of ['ROVIKD', 'RCM_SIM']) {
  if (!process.env[name]) {
    console.error(`soak: ${name} is not set; run bench/soak, which builds and sets it`);
    process.exit(2);
  }
}

// A small generator of our own, so that a seed repeats a campaign.
let state = options.seed >>> 0 || 1;
const random = () => {
  state ^= state << 13;
  state ^= state >>> 17;
  state ^= state << 5;
  return (state >>> 0) / 4294967296;
};
const pick = (list) => list[Math.floor(random() * list.length)];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => Date.now();
const clockTick = Number(execFileSync('getconf', ['CLK_TCK']).toString()) || 100;

// One line to the simulator's control socket, its one-line answer back.
function control(socketPath, line) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(socketPath);
    let answer = '';
    socket.setEncoding('utf8');
    socket.on('connect', () => socket.write(`${line}\n`));
    socket.on('data', (chunk) => {
      answer += chunk;
      if (answer.includes('\n')) {
        socket.end();
        const text = answer.slice(0, answer.indexOf('\n'));
        if (text.startsWith('ok')) resolve(text);
        else reject(new Error(`rcm-sim refused '${line}': ${text}`));
      }
    });
    socket.on('error', reject);
  });
}

function usage_of(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  const cpuSeconds = (Number(fields[11]) + Number(fields[12])) / clockTick;
  return { rssKiB: rss, cpuSeconds, at: now() };
}

const children = [];
const scratch = mkdtempSync(path.join(tmpdir(), 'rovik-soak-'));
function cleanUp() {
  for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
}
process.on('exit', cleanUp);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

async function startRobot(index) {
  const link = path.join(scratch, `robot${index}`);
  const socket = path.join(scratch, `control${index}`);
  // Its notes on each fault would bury the table.
  const sim = spawn(process.env.RCM_SIM, ['--link', link, '--control', socket, '--return-after', '1'], {
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  children.push(sim);
  for (let i = 0; !(existsSync(link) && existsSync(socket)); i += 1) {
    if (i > 200 || sim.exitCode !== null) throw new Error('rcm-sim did not publish its link and socket');
    await sleep(50);
  }
  const rovikd = spawn(process.env.ROVIKD, ['--port', link, '--web', '0', '--reopen-interval', '0.2'], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  children.push(rovikd);
  let log = '';
  const url = await new Promise((resolve, reject) => {
    rovikd.once('exit', (code) => reject(new Error(`rovikd exited with ${code}:\n${log}`)));
    lines(rovikd.stderr, (line) => {
      log += `${line}\n`;
      const found = /web console at (http:\/\/\S+)/.exec(line);
      if (found) resolve(found[1]);
    });
  });
  const base = new URL(url);
  const robot = {
    index,
    socket,
    rovikd,
    socketUrl: `ws://${base.host}/ws${base.search}`,
    lastOdom: { arrived: 0, stamp: 0, v: 0 },
    odoms: [],
    operator: null,
    streaming: null,
  };
  // The observer only reads: it sees the wheels stop when the operator goes.
  robot.observer = await connect(robot.socketUrl);
  robot.observer.socket.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if (message.op !== 'publish' || message.topic !== '/odom') return;
    const { stamp } = message.msg.header;
    const odom = { arrived: now(), stamp: stamp.sec * 1000 + stamp.nanosec / 1e6, v: message.msg.twist.twist.linear.x };
    robot.lastOdom = odom;
    robot.odoms.push(odom);
    if (robot.odoms.length > 2000) robot.odoms.splice(0, 1000);
  });
  robot.observer.send({ op: 'subscribe', topic: '/odom', type: 'nav_msgs/msg/Odometry' });
  await startOperator(robot);
  return robot;
}

async function startOperator(robot) {
  robot.operator = await connect(robot.socketUrl);
  robot.operator.send({ op: 'subscribe', topic: '/diagnostics' });
  robot.operator.send({ op: 'advertise', topic: '/cmd_vel', type: 'geometry_msgs/msg/Twist' });
  const twist = { linear: { x: 0.1, y: 0, z: 0 }, angular: { x: 0, y: 0, z: 0.2 } };
  robot.streaming = setInterval(() => {
    if (robot.operator.socket.readyState === 1) robot.operator.send({ op: 'publish', topic: '/cmd_vel', msg: twist });
  }, 50);
}

async function stopOperator(robot) {
  clearInterval(robot.streaming);
  await robot.operator.close();
}

// Waits for an odom that is a reading taken after `since` (ms); its arrival, or null.
async function freshOdom(robot, since, timeoutMs) {
  const deadline = now() + timeoutMs;
  while (now() < deadline) {
    const fresh = robot.odoms.find((odom) => odom.stamp >= since);
    if (fresh) return fresh.arrived;
    await sleep(10);
  }
  return null;
}

async function waitForStop(robot, since, timeoutMs) {
  const deadline = now() + timeoutMs;
  while (now() < deadline) {
    const stopped = robot.odoms.find((odom) => odom.arrived >= since && Math.abs(odom.v) < 1e-3);
    if (stopped) return stopped.arrived;
    await sleep(10);
  }
  return null;
}

// Each fault: what to tell the simulator, and when the robot answers again.
const faults = {
  silent: () => { const s = 1 + Math.floor(random() * 3); return { line: `silent ${s}`, lasts: s * 1000, mute: true }; },
  // Below rovikd's 200 ms reply time-out, and beyond twice it (given up on).
  late: () => { const ms = pick([100, 500]); const s = 2; return { line: `late ${ms} ${s}`, lasts: s * 1000, mute: ms > 200 }; },
  garble: () => ({ line: `garble 0.3 2`, lasts: 2000, mute: false }),
  hangup: () => ({ line: 'hangup', lasts: 1000, mute: true }),
  vanish: () => { const s = 1 + Math.floor(random() * 2); return { line: `vanish ${s}`, lasts: s * 1000, mute: true }; },
  operator: () => ({ operator: true }),
};

const results = Object.fromEntries(Object.keys(faults).map((kind) => [kind, { injected: 0, recovered: 0, times: [] }]));
const operatorStops = [];
let stale = 0;

async function inject(robot, kind) {
  const fault = faults[kind]();
  const result = results[kind];
  result.injected += 1;
  if (fault.operator) {
    const gone = now();
    await stopOperator(robot);
    const stopped = await waitForStop(robot, gone, 5000);
    if (stopped !== null) operatorStops.push(stopped - gone);
    await sleep(500);
    const back = now();
    await startOperator(robot);
    // Recovered once the robot drives again for the operator that came back.
    const deadline = back + 10000;
    while (now() < deadline && !robot.odoms.some((odom) => odom.arrived > back && odom.v > 0.05)) await sleep(10);
    if (robot.odoms.some((odom) => odom.arrived > back && odom.v > 0.05) && stopped !== null) {
      result.recovered += 1;
      result.times.push(stopped - gone);
    }
    return;
  }
  const start = now();
  await control(robot.socket, fault.line);
  const end = start + fault.lasts;
  await sleep(fault.lasts);
  const arrived = await freshOdom(robot, end, 10000);
  if (arrived !== null) {
    result.recovered += 1;
    result.times.push(Math.max(0, arrived - end));
  }
  // A reading stamped while the robot could not answer was not a reading.
  if (fault.mute) {
    stale += robot.odoms.filter((odom) => odom.stamp > start + 300 && odom.stamp < end - 50).length;
  }
}

const percentile = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : NaN);

async function main() {
  const robots = [];
  for (let i = 0; i < options.robots; i += 1) robots.push(await startRobot(i));
  await Promise.all(robots.map((robot) => freshOdom(robot, now(), 10000)));
  // CPU over the first and the last 10 s (or fifth of the run, when shorter).
  const span = Math.min(10000, (options.minutes * 60000) / 5);
  const usage = () => robots.map((robot) => usage_of(robot.rovikd.pid));
  const before = usage();
  let early = null;
  let lateStart = null;
  const ends = now() + options.minutes * 60000;
  setTimeout(() => { early = usage(); }, span);
  setTimeout(() => { lateStart = usage(); }, ends - now() - span);
  await Promise.all(robots.map(async (robot) => {
    while (now() < ends) {
      await sleep(1000 + random() * 3000);
      if (now() >= ends) break;
      await inject(robot, pick(Object.keys(faults)));
    }
  }));
  const after = robots.map((robot) => usage_of(robot.rovikd.pid));
  for (const robot of robots) {
    await stopOperator(robot);
    await robot.observer.close();
  }

  console.log(`Fault campaign: ${options.minutes} min, ${options.robots} robot(s), seed ${options.seed}`);
  console.log('');
  console.log('| kind     | injected | recovered | p50_ms | p99_ms | max_ms |');
  console.log('|----------|---------:|----------:|-------:|-------:|-------:|');
  let allRecovered = true;
  for (const [kind, result] of Object.entries(results)) {
    const sorted = [...result.times].sort((a, b) => a - b);
    allRecovered &&= result.recovered === result.injected;
    const cell = (value) => (Number.isFinite(value) ? String(Math.round(value)) : '-').padStart(6);
    console.log(`| ${kind.padEnd(8)} | ${String(result.injected).padStart(8)} | ${String(result.recovered).padStart(9)} | ${cell(percentile(sorted, 0.5))} | ${cell(percentile(sorted, 0.99))} | ${cell(sorted.at(-1))} |`);
  }
  console.log('');
  console.log(`stale odom while not answering: ${stale}`);
  const stops = [...operatorStops].sort((a, b) => a - b);
  console.log(`operator gone to wheels stopped: p50 ${Math.round(percentile(stops, 0.5))} ms, max ${Math.round(stops.at(-1) ?? NaN)} ms`);
  const cpu = (from, to) => (((to.cpuSeconds - from.cpuSeconds) / ((to.at - from.at) / 1000)) * 100).toFixed(1);
  robots.forEach((robot, i) => {
    console.log(`rovikd ${i}: resident ${before[i].rssKiB} KiB at the start, ${after[i].rssKiB} KiB at the end; ` +
      `CPU ${cpu(before[i], early[i])} % over the first ${span / 1000} s, ${cpu(lateStart[i], after[i])} % over the last`);
  });
  process.exitCode = allRecovered && stale === 0 ? 0 : 1;
}

main().catch((error) => {
  console.error(`soak: ${error.message}`);
  process.exitCode = 1;
}).finally(() => {
  cleanUp();
  process.exit(process.exitCode ?? 0);
});
