// The console in a real browser: Debian's chromium, headless, driven by
// puppeteer-core, against rovikd --web on a simulator whose true pose and
// wheels the test reads from outside.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { launch } from './browser.mjs';
import { startRobot, waitFor } from './harness.mjs';

async function openConsole(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 580 });
  await page.goto(url);
  await page.waitForSelector('#connection[data-state="open"]');
  await page.waitForSelector('#link[data-level="ok"]');
  return page;
}

// Presses the mouse on the control named `name` and keeps it pressed.
async function pressOn(page, name) {
  const control = await page.waitForSelector(`::-p-aria(${name})`);
  await control.hover();
  await page.mouse.down();
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

// Nothing drives for a second: the page resends a command every 100 ms while it drives.
async function staysStopped(simulator, ms = 1000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    assert.ok(await simulator.stopped(), 'the wheels turn');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const points = (page) => page.$eval('#map', (map) => Number(map.dataset.points));

test('the console in a browser', async (t) => {
  const { simulator, rovikd } = await startRobot(t);
  const browser = await launch(t);
  const page = await openConsole(browser, rovikd.url);
  const moved = async (from, metres) => {
    const now = await simulator.pose();
    return Math.hypot(now.x - from.x, now.y - from.y) > metres;
  };

  await t.test('holding Forward drives and draws the path; letting go stops', async () => {
    const before = await simulator.pose();
    const drawn = await points(page);
    const forward = await page.waitForSelector('::-p-aria(Forward)');
    await forward.hover();
    await page.mouse.down();
    // Past the command time-out of 0.5 s: the page's resending keeps it going.
    await waitFor(() => moved(before, 0.25), 'the robot to drive 25 cm');
    await waitFor(async () => (await points(page)) > drawn + 10, 'the path to grow');
    assert.ok((await simulator.pose()).x > before.x, 'forward is +x from the start');
    await page.mouse.up();
    await waitFor(() => simulator.stopped(), 'the wheels to stop on release', 5000);
    assert.match(await page.$eval('#speeds', (e) => e.textContent), /m\/s/);
  });

  await t.test('arrow keys drive while held', async () => {
    const before = await simulator.pose();
    await page.keyboard.down('ArrowLeft');
    await waitFor(async () => (await simulator.pose()).theta > before.theta + 0.3, 'a left turn');
    await page.keyboard.up('ArrowLeft');
    await waitFor(() => simulator.stopped(), 'the wheels to stop on key up', 5000);
    const turned = await simulator.pose();
    await page.keyboard.down('ArrowUp');
    await waitFor(() => moved(turned, 0.1), 'driving with ArrowUp');
    await page.keyboard.up('ArrowUp');
    await waitFor(() => simulator.stopped(), 'the wheels to stop', 5000);
  });

  // Space and Stop stop at once whatever holds a drive control, and what still
  // holds one drives nothing until it is pressed anew.
  const stops = [
    {
      name: 'Space held while the mouse holds Forward',
      drive: () => pressOn(page, 'Forward'),
      stop: () => page.keyboard.down('Space'),
      release: async () => {
        await page.mouse.up();
        await page.keyboard.up('Space');
      },
    },
    {
      name: 'Space while ArrowUp is held',
      drive: () => page.keyboard.down('ArrowUp'),
      stop: () => page.keyboard.press('Space'),
      // The key's auto-repeat goes on while it is held.
      stillHeld: () => page.keyboard.down('ArrowUp'),
      release: () => page.keyboard.up('ArrowUp'),
    },
  ];
  for (const { name, drive, stop, stillHeld, release } of stops) {
    await t.test(`${name} stops, and nothing drives until pressed anew`, async () => {
      await drive();
      await waitFor(async () => !(await simulator.stopped()), 'the wheels to turn');
      await stop();
      await waitFor(() => simulator.stopped(), 'the wheels to stop', 5000);
      await stillHeld?.();
      await staysStopped(simulator);
      assert.equal(await text(page, '#command'), 'Stopped.');
      await release();
      await drive();
      await waitFor(async () => !(await simulator.stopped()), 'the wheels to turn when pressed anew');
      await release();
      await waitFor(() => simulator.stopped(), 'the wheels to stop on release', 5000);
    });
  }

  await t.test('Space on a focused drive button never drives', async () => {
    const forward = await page.waitForSelector('::-p-aria(Forward)');
    await forward.click();
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Forward');
    await page.keyboard.down('Space');
    await page.keyboard.down('Space');
    await staysStopped(simulator);
    await page.keyboard.up('Space');
    assert.equal(await text(page, '#command'), 'Stopped.');
  });

  await t.test('a screenshot after the drive', async () => {
    // Forward and left held together drive an arc.
    const start = await simulator.pose();
    await page.keyboard.down('ArrowUp');
    await page.keyboard.down('ArrowLeft');
    await waitFor(() => moved(start, 0.3), 'an arc');
    await page.keyboard.up('ArrowLeft');
    await page.keyboard.up('ArrowUp');
    await waitFor(() => simulator.stopped(), 'the wheels to stop', 5000);
    const file = process.env.SCREENSHOT || path.join(tmpdir(), 'rovikd-web-console.png');
    mkdirSync(path.dirname(file), { recursive: true });
    await page.screenshot({ path: file });
    assert.ok((await points(page)) > 10);
  });

  await t.test('the link turns red when the robot does not answer', async () => {
    simulator.pause();
    try {
      await page.waitForSelector('#link[data-level="error"]', { timeout: 15000 });
      assert.match(await page.$eval('#link', (e) => e.textContent), /does not answer/);
      const colour = await page.$eval('#link', (e) => getComputedStyle(e).backgroundColor);
      assert.equal(colour, 'rgb(198, 40, 40)');
    } finally {
      simulator.resume();
    }
    await page.waitForSelector('#link:not([data-level="error"])', { timeout: 15000 });
  });

  await t.test('closing the tab while driving stops the robot', async () => {
    const tab = await openConsole(browser, rovikd.url);
    await tab.keyboard.down('ArrowUp');
    await waitFor(async () => !(await simulator.stopped()), 'the wheels to turn');
    // No key up ever comes: the page's own stop, rovikd's, or the time-out must do it.
    await tab.close();
    await waitFor(() => simulator.stopped(), 'the wheels to stop after the tab closed', 5000);
  });

  await t.test('the page shows a closed connection when rovikd goes', async () => {
    assert.equal(await rovikd.stop(), 0);
    await page.waitForSelector('#connection[data-state="closed"]');
    assert.ok(await simulator.stopped());
  });
});
