// rovikd --web on `rcm-sim --link PATH` whose simulator goes away and is
// started again on the same path, as a USB adapter is pulled out and put
// back: the rosbridge client and the console see why, and the robot comes back.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { launch } from './browser.mjs';
import { connect, isPublishOf } from './client.mjs';
import { startLinkedSimulator, startRovikd, waitFor } from './harness.mjs';

const twist = (x, z) => ({ linear: { x, y: 0, z: 0 }, angular: { x: 0, y: 0, z } });
const count = (text, part) => text.split(part).length - 1;

test('a port that goes away and comes back', async (t) => {
  const directory = mkdtempSync(path.join(tmpdir(), 'rovikd-outage-'));
  const link = path.join(directory, 'robot');
  let simulator = await startLinkedSimulator(link);
  const rovikd = await startRovikd({ port: link }, ['--cmd-timeout', '30']);
  const browser = await launch(t);
  t.after(async () => {
    await rovikd.stop();
    await simulator.stop('SIGTERM');
    rmSync(directory, { recursive: true, force: true });
  });
  const page = await browser.newPage();
  await page.goto(rovikd.url);
  await page.waitForSelector('#link[data-level="ok"]');
  const client = await connect(rovikd.socketUrl);
  client.send({ op: 'subscribe', topic: '/odom' });
  client.send({ op: 'subscribe', topic: '/diagnostics' });
  await client.next(isPublishOf('/odom'), '/odom');
  const status = async () => (await client.next(isPublishOf('/diagnostics'), '/diagnostics')).msg.status[0];

  // SIGTERM: the simulator removes its link, the path is gone. SIGKILL: the
  // line hangs up and the link is left dangling.
  for (const [name, signal] of [['vanishes', 'SIGTERM'], ['hangs up', 'SIGKILL']]) {
    await t.test(`the port ${name} and comes back`, async () => {
      const lost = count(rovikd.log(), 'port lost');
      await simulator.stop(signal);
      const gone = `the port ${link} is gone`;
      await waitFor(async () => {
        const { level, message } = await status();
        return level === 2 && message.includes(gone);
      }, 'diagnostics of level ERROR that say why');
      await page.waitForSelector('#link[data-level="error"]');
      assert.match(await page.$eval('#link', (e) => e.textContent), new RegExp(`does not answer: ${gone}`));
      client.forget();
      await assert.rejects(client.next(isPublishOf('/odom'), '/odom', 1500), /timed out/, 'odom while the port was gone');

      const refused = count(rovikd.log(), 'commands refused');
      for (let i = 0; i < 5; i += 1) client.send({ op: 'publish', topic: '/cmd_vel', msg: twist(0.2, 0) });
      await waitFor(() => count(rovikd.log(), `commands refused until the robot is back: ${gone}`) > 0,
        'the refusal on the log');

      simulator = await startLinkedSimulator(link);
      await client.next(isPublishOf('/odom'), '/odom once the port is back', 15000);
      await waitFor(() => rovikd.log().includes('port back after'), '"port back" on the log');
      await waitFor(async () => (await status()).level === 1, 'diagnostics of level WARN');
      await page.waitForSelector('#link[data-level="warn"]');
      assert.equal(count(rovikd.log(), 'commands refused'), refused + 1, rovikd.log());
      assert.equal(count(rovikd.log(), 'port lost'), lost + 1, rovikd.log());
    });
  }
  await client.close();
});
