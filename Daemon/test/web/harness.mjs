// What the web tests run against: a simulated controller in its own process
// (`rcm-sim --serve`, whose control channel reads the true pose and which
// SIGSTOP can silence), rovikd --web on it, and a way to wait for either.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

const required = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run these tests through CTest, which sets it`);
  return value;
};

// Waits, polling, until `probe` returns something truthy; throws with `what` at the deadline.
export async function waitFor(probe, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Calls `onLine` with each whole line that `stream` delivers.
export function lines(stream, onLine) {
  let pending = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      onLine(pending.slice(0, end));
      pending = pending.slice(end + 1);
    }
  });
}

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', () => resolve());
  });
}

// The control channel's doubles travel as the 16 hex digits of their bits.
function fromBits(hex) {
  const view = new DataView(new ArrayBuffer(8));
  view.setBigUint64(0, BigInt(`0x${hex}`));
  return view.getFloat64(0);
}

export async function startSimulator() {
  const dosdevices = mkdtempSync(path.join(tmpdir(), 'rovikd-web-'));
  const child = spawn(required('RCM_SIM'), ['--serve', '127.0.0.1:0', '--dosdevices', dosdevices], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`rcm-sim exited with ${code} before serving`)));
    lines(child.stdout, resolve);
  });
  const [host, port] = address.split(':');
  const control = net.connect(Number(port), host);
  await new Promise((resolve, reject) => control.once('connect', resolve).once('error', reject));
  const replies = [];
  let waiting = null;
  lines(control, (line) => {
    replies.push(line);
    waiting?.();
  });
  const nextLine = async () => {
    while (replies.length === 0) await new Promise((resolve) => (waiting = resolve));
    waiting = null;
    return replies.shift();
  };
  let queue = Promise.resolve();
  // One request at a time: "ok N" and N lines, or "error TEXT".
  const request = (line) => {
    const result = queue.then(async () => {
      control.write(`${line}\n`);
      const head = await nextLine();
      const ok = /^ok (\d+)$/.exec(head);
      if (!ok) throw new Error(`rcm-sim answered '${line}' with '${head}'`);
      const results = [];
      for (let i = 0; i < Number(ok[1]); i += 1) results.push(await nextLine());
      return results;
    });
    queue = result.catch(() => {});
    return result;
  };
  const [com] = await request('create');
  return {
    port: path.join(dosdevices, com.toLowerCase()),
    async pose() {
      const [x, y, theta] = (await request('pose'))[0].split(' ').map(fromBits);
      return { x, y, theta };
    },
    // Both wheels' velocities in effect, in the controller's units.
    async wheels() {
      return [Number((await request('active 0'))[0]), Number((await request('active 1'))[0])];
    },
    async stopped() {
      const [right, left] = await this.wheels();
      return right === 0 && left === 0;
    },
    // The command packets the controller took, oldest first, as byte arrays; and forgetting them.
    async packets() {
      return (await request('packets')).map((line) => line.match(/../g).map((byte) => parseInt(byte, 16)));
    },
    clearPackets: () => request('clear'),
    pause: () => child.kill('SIGSTOP'),
    resume: () => child.kill('SIGCONT'),
    async close() {
      child.kill('SIGCONT');
      control.destroy();
      child.kill('SIGTERM');
      await exited(child);
      rmSync(dosdevices, { recursive: true, force: true });
    },
  };
}

// `rcm-sim --link LINK`, as a user starts it; resolves once its port is there.
export async function startLinkedSimulator(link) {
  for (;;) {
    const child = spawn(required('RCM_SIM'), ['--link', link], { stdio: ['ignore', 'pipe', 'pipe'] });
    let errors = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => (errors += chunk));
    const started = await new Promise((resolve, reject) => {
      child.once('error', reject);
      child.once('exit', () => resolve(false));
      lines(child.stdout, () => resolve(true));
    });
    if (started) {
      return {
        // SIGTERM takes the link away with the port; SIGKILL leaves it dangling.
        async stop(signal) {
          child.kill(signal);
          await exited(child);
        },
      };
    }
    // A link left by a simulator that was killed, which rcm-sim may refuse.
    if (!/File exists/.test(errors)) throw new Error(`rcm-sim --link ${link} did not start: ${errors}`);
    rmSync(link, { force: true });
  }
}

// rovikd with `args` on the simulator's port, on both loopbacks as a user's
// `--web PORT` is; resolves once it logs its URL.
export async function startRovikd(simulator, args = []) {
  const child = spawn(required('ROVIKD'), ['--port', simulator.port, '--web', '0', ...args], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  const url = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`rovikd exited with ${code} before serving:\n${log}`)));
    lines(child.stderr, (line) => {
      log += `${line}\n`;
      const found = /web console at (https?:\/\/\S+)/.exec(line);
      if (found) resolve(found[1]);
    });
  });
  const base = new URL(url);
  return {
    url,
    host: base.host,
    socketUrl: `${base.protocol === 'https:' ? 'wss' : 'ws'}://${base.host}/ws${base.search}`,
    log: () => log,
    async stop() {
      child.kill('SIGTERM');
      await exited(child);
      return child.exitCode;
    },
  };
}

// A simulator and rovikd on it, closed again after the test file's last test.
export async function startRobot(t, args = []) {
  const simulator = await startSimulator();
  const rovikd = await startRovikd(simulator, args).catch(async (error) => {
    await simulator.close();
    throw error;
  });
  t.after(async () => {
    await rovikd.stop();
    await simulator.close();
  });
  return { simulator, rovikd };
}
