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

// The page's uncaught errors are collected on `page.errors`.
async function openConsole(browser, url) {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.setViewport({ width: 1200, height: 1000 });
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

// Touches the control named `name` and keeps the finger on it; resolves to the finger's lift.
async function touchOn(page, name) {
  const control = await page.waitForSelector(`::-p-aria(${name})`);
  const box = await control.boundingBox();
  await page.touchscreen.touchStart(box.x + box.width / 2, box.y + box.height / 2);
  return () => page.touchscreen.touchEnd();
}

// Runs `steps`; when they fail, lets go of every key, button and finger they may
// have left held, so that the next test starts from nothing held.
async function letGoAfter(page, steps) {
  try {
    await steps();
  } catch (error) {
    for (const key of ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter', 'Space']) {
      await page.keyboard.up(key).catch(() => {});
    }
    await page.mouse.up().catch(() => {});
    await page.touchscreen.touchEnd().catch(() => {});
    throw error;
  }
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const turning = async (simulator) => !(await simulator.stopped());
// The left motor is mirrored, forward is negative on its axis: the wheels' values are
// opposite driving straight ahead, and equal turning on the spot.
const straightAhead = async (simulator) => {
  const [right, left] = await simulator.wheels();
  return right > 0 && right === -left;
};
const onTheSpot = async (simulator) => {
  const [right, left] = await simulator.wheels();
  return right !== 0 && right === left;
};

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
      unstop: () => page.keyboard.up('Space'),
      release: () => page.mouse.up(),
    },
    {
      name: 'Space while ArrowUp is held',
      drive: () => page.keyboard.down('ArrowUp'),
      stop: () => page.keyboard.press('Space'),
      // The key's auto-repeat goes on while it is held.
      stillHeld: () => page.keyboard.down('ArrowUp'),
      release: () => page.keyboard.up('ArrowUp'),
    },
    {
      name: 'Space while Enter holds the focused Forward',
      drive: async () => {
        await page.focus('[aria-label="Forward"]');
        await page.keyboard.down('Enter');
      },
      stop: () => page.keyboard.press('Space'),
      stillHeld: () => page.keyboard.down('Enter'),
      release: () => page.keyboard.up('Enter'),
    },
    {
      // At the press of Stop, not at the click its release makes.
      name: 'Stop pressed while ArrowDown is held',
      drive: () => page.keyboard.down('ArrowDown'),
      stop: () => pressOn(page, 'Stop'),
      unstop: () => page.mouse.up(),
      release: () => page.keyboard.up('ArrowDown'),
    },
    {
      name: 'Stop clicked while a finger holds Turn left',
      drive: async () => {
        lift = await touchOn(page, 'Turn left');
      },
      stop: () => page.click('[aria-label="Stop"]'),
      release: () => lift(),
    },
  ];
  let lift = null;
  for (const { name, drive, stop, stillHeld, unstop, release } of stops) {
    await t.test(`${name} stops, and nothing drives until pressed anew`, () => letGoAfter(page, async () => {
      await drive();
      await waitFor(() => turning(simulator), 'the wheels to turn');
      await stop();
      await waitFor(() => simulator.stopped(), 'the wheels to stop', 5000);
      await stillHeld?.();
      await staysStopped(simulator);
      assert.equal(await text(page, '#command'), 'Stopped.');
      await unstop?.();
      await release();
      await drive();
      await waitFor(() => turning(simulator), 'the wheels to turn when pressed anew');
      await release();
      await waitFor(() => simulator.stopped(), 'the wheels to stop on release', 5000);
    }));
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

  // The newer press takes over; the other's holds drive nothing until pressed anew.
  const takeovers = [
    {
      name: 'an arrow key pressed while the mouse holds Forward',
      first: () => pressOn(page, 'Forward'),
      second: () => page.keyboard.down('ArrowLeft'),
      releaseSecond: () => page.keyboard.up('ArrowLeft'),
      releaseFirst: () => page.mouse.up(),
    },
    {
      name: 'Turn left pressed while ArrowUp is held',
      first: () => page.keyboard.down('ArrowUp'),
      second: () => pressOn(page, 'Turn left'),
      releaseSecond: () => page.mouse.up(),
      releaseFirst: () => page.keyboard.up('ArrowUp'),
    },
  ];
  for (const { name, first, second, releaseSecond, releaseFirst } of takeovers) {
    await t.test(`keys and buttons never drive together: ${name}`, () => letGoAfter(page, async () => {
      await first();
      await waitFor(() => straightAhead(simulator), 'driving straight ahead');
      await second();
      await waitFor(() => onTheSpot(simulator), 'a turn on the spot, with nothing of Forward');
      assert.equal(await text(page, '#command'), 'Driving: 0.00 m/s, 0.80 rad/s.');
      await releaseSecond();
      await waitFor(() => simulator.stopped(), 'the wheels to stop', 5000);
      await staysStopped(simulator);
      await releaseFirst();
    }));
  }

  await t.test('the keyboard reaches every control, by name, with its focus in sight', async () => {
    // A click on the title starts the Tab order at the top of the page.
    await page.click('h1');
    const reached = [];
    for (let i = 0; i < 6; i += 1) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => {
        const focused = document.activeElement;
        const style = getComputedStyle(focused);
        return {
          name: focused.getAttribute('aria-label') ?? focused.labels?.[0]?.textContent.trim().split(/\s/)[0],
          outline: style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth),
        };
      }));
    }
    assert.deepEqual(reached.map(({ name }) => name), ['Forward', 'Turn left', 'Stop', 'Turn right', 'Back', 'Speed']);
    for (const { name, outline } of reached) assert.ok(outline >= 2, `${name}'s focus ring is ${outline} px`);
    for (const name of ['Forward', 'Turn left', 'Stop', 'Turn right', 'Back']) {
      assert.ok(await page.$(`::-p-aria([name="${name}"][role="button"])`), `a button named ${name}`);
    }
    // On the speed slider the arrows set the speed; the tests after this one drive with them.
    await page.evaluate(() => document.activeElement.blur());
  });

  await t.test('numbers at rest have no sign, headings stay within half a turn', async () => {
    const written = await page.evaluate(async () => {
      const { fixed, degrees } = await import('/format.js');
      return [fixed(-0.0004, 3), fixed(-0, 1), fixed(-0.0006, 3), degrees(-1e-9), degrees(2 * Math.PI - 0.01),
        degrees(-Math.PI), degrees(3 * Math.PI)];
    });
    assert.deepEqual(written, ['0.000', '0.0', '-0.001', '0.0°', '-0.6°', '180.0°', '180.0°']);
  });

  await t.test('the path shows its scale and keeps the robot in view as it grows', async () => {
    const scale = async () => {
      const found = /^Grid lines every ([\d.]+) m, x to the right, y up; the view is ([\d.]+) m across\.$/
        .exec(await text(page, '#map-scale'));
      assert.ok(found, await text(page, '#map-scale'));
      return { step: Number(found[1]), span: Number(found[2]) };
    };
    const before = await scale();
    await page.$eval('#speed', (speed) => {
      speed.value = '0.5';
      speed.dispatchEvent(new Event('input'));
    });
    const start = await simulator.pose();
    await page.keyboard.down('ArrowUp');
    await waitFor(() => moved(start, 2.5), 'the robot to drive 2.5 m', 30000);
    await page.keyboard.up('ArrowUp');
    await waitFor(() => simulator.stopped(), 'the wheels to stop', 5000);
    await page.$eval('#speed', (speed) => {
      speed.value = '0.2';
      speed.dispatchEvent(new Event('input'));
    });
    const after = await scale();
    assert.ok(after.span > before.span + 1.5, `the view went from ${before.span} m to ${after.span} m across`);
    assert.equal(after.step, 1);
    const [x, y] = (await page.$eval('#map', (map) => map.dataset.robot)).split(' ').map(Number);
    const size = await page.$eval('#map', (map) => map.clientWidth);
    for (const at of [x, y]) assert.ok(at > 10 && at < size - 10, `the robot drawn at ${x}, ${y} of ${size}`);
  });

  await t.test('the strip chart shows the commanded and the measured speeds', async () => {
    for (const [key, what] of [['ArrowDown', 'backwards'], ['ArrowRight', 'a right turn']]) {
      const start = await simulator.pose();
      await page.keyboard.down(key);
      await waitFor(async () => {
        const now = await simulator.pose();
        return Math.hypot(now.x - start.x, now.y - start.y) > 0.05 || Math.abs(now.theta - start.theta) > 0.2;
      }, what);
      await page.keyboard.up(key);
      await waitFor(() => simulator.stopped(), 'the wheels to stop', 5000);
    }
    const pattern = /^The last 30 s: v commanded (\S+) to (\S+) m\/s, measured (\S+) to (\S+) m\/s; w commanded (\S+) to (\S+) rad\/s, measured (\S+) to (\S+) rad\/s\.$/;
    const label = () => page.$eval('#chart', (chart) => chart.getAttribute('aria-label'));
    // The chart is drawn ten times a second, its label with it.
    const found = await waitFor(async () => {
      const ranges = pattern.exec(await label())?.slice(1).map(Number);
      return ranges && ranges[2] < -0.1 && ranges[6] < -0.4 && ranges;
    }, `measured speeds backwards and turning right in the chart: ${await label()}`, 5000);
    const [vLow, vHigh, , vMeasuredHigh, wLow, wHigh] = found;
    // Back at 0.2 m/s, forward at 0.5 m/s in the last test, the turns at 0.2 / 0.25 rad/s.
    assert.deepEqual([vLow, vHigh, wLow, wHigh], [-0.2, 0.5, -0.8, 0.8], await label());
    assert.ok(vMeasuredHigh > 0.3, await label());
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
    // Odometry follows the wheels a reading or two behind.
    await waitFor(async () => (await text(page, '#speeds')) === '0.000 m/s, 0.000 rad/s', 'the robot to rest', 5000);
    const file = process.env.SCREENSHOT || path.join(tmpdir(), 'rovikd-web-console.png');
    mkdirSync(path.dirname(file), { recursive: true });
    await page.screenshot({ path: file, fullPage: true });
    assert.ok((await points(page)) > 10);
    assert.doesNotMatch(await text(page, 'main'), /-0\.0*(?!\d)/, 'a negative zero on the page');
  });

  await t.test('the link turns red when the robot does not answer', async () => {
    simulator.pause();
    try {
      await page.waitForSelector('#link[data-level="error"]', { timeout: 15000 });
      // One sentence, rovikd's reason in it once.
      assert.match(await text(page, '#link'), /^The robot does not answer \(no reading for [\d.]+ s\)\.$/);
      await pressOn(page, 'Forward');
      await waitFor(async () => (await text(page, '#command')) === 'Not driving: the robot does not answer.',
        'the drive panel to say the robot does not answer');
      await page.mouse.up();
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

  await t.test('the strip chart keeps the last 30 s', async () => {
    // The page has been open for longer by now, or soon.
    const span = async () => Number(await page.$eval('#chart', (chart) => chart.dataset.span));
    await waitFor(async () => (await span()) >= 29, 'the chart to fill 30 s', 60000);
    assert.ok((await span()) <= 30.2, `the chart keeps ${await span()} s`);
    assert.deepEqual(page.errors, []);
  });

  await t.test('the page shows a closed connection when rovikd goes', async () => {
    assert.equal(await rovikd.stop(), 0);
    await page.waitForSelector('#connection[data-state="closed"]');
    assert.ok(await simulator.stopped());
  });
});
