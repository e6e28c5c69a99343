// The drive panel: hold a button or a key to drive, let go to stop. Space and
// Stop stop at once whatever is held or focused, and what is still held then
// drives nothing until it is pressed anew. Keys and buttons never drive
// together: a press of one takes over from the other, whose holds are dropped.
import { fixed, sentence } from './format.js';

// Well inside rovikd's default command time-out of 0.5 s, so a held button keeps the wheels going.
const resendMs = 100;
const turnRadius = 0.25; // metres: a turn at speed v turns at v / turnRadius rad/s
const arrows = { ArrowUp: 'forward', ArrowDown: 'back', ArrowLeft: 'left', ArrowRight: 'right' };
const isSpace = (event) => event.key === ' ' || event.code === 'Space';

// `publish({ v, w })` sends a command; `onCommand({ v, w })` hears each one sent.
export function createDrive({ panel, publish, onCommand = () => {} }) {
  const speed = panel.querySelector('#speed');
  const speedValue = panel.querySelector('#speed-value');
  const readout = panel.querySelector('#command');
  const stopButton = panel.querySelector('#stop');
  const buttons = [...panel.querySelectorAll('button.hold')];

  // What holds a drive control now: keys by name, pointers by id, each with its direction.
  // Only one of the two is ever non-empty.
  const keys = new Map();
  const pointers = new Map();
  let command = { v: 0, w: 0 };
  let resendTimer = null;
  let problem = null; // why the robot cannot be driven, or null

  const directions = () => new Set([...keys.values(), ...pointers.values()]);

  function twist() {
    const held = directions();
    const v = Number(speed.value);
    const forward = (held.has('forward') ? 1 : 0) - (held.has('back') ? 1 : 0);
    const turn = (held.has('left') ? 1 : 0) - (held.has('right') ? 1 : 0);
    // `+ 0` turns a product's -0 into 0: the command shown and sent has no sign at rest.
    return { v: forward * v + 0, w: (turn * v) / turnRadius + 0 };
  }

  function show() {
    const held = directions();
    for (const button of buttons) button.classList.toggle('active', held.has(button.dataset.direction));
    const moving = command.v !== 0 || command.w !== 0;
    let text = 'Stopped.';
    if (problem) text = moving ? `Not driving: ${problem}.` : sentence(problem);
    else if (moving) text = `Driving: ${fixed(command.v, 2)} m/s, ${fixed(command.w, 2)} rad/s.`;
    // A status is read out on each change: the same words ten times a second are none.
    if (readout.textContent !== text) readout.textContent = text;
  }

  function send() {
    command = twist();
    publish(command);
    onCommand(command);
    show();
  }

  function update() {
    send();
    const moving = command.v !== 0 || command.w !== 0;
    if (moving && resendTimer === null) resendTimer = setInterval(send, resendMs);
    if (!moving && resendTimer !== null) {
      clearInterval(resendTimer);
      resendTimer = null;
    }
  }

  function stopAll() {
    keys.clear();
    pointers.clear();
    update();
  }

  function holdKey(key, direction) {
    if (keys.has(key)) return;
    pointers.clear();
    keys.set(key, direction);
    update();
  }

  function releaseKey(key) {
    if (keys.delete(key)) update();
  }

  for (const button of buttons) {
    const direction = button.dataset.direction;
    button.addEventListener('pointerdown', (event) => {
      button.setPointerCapture?.(event.pointerId);
      keys.clear();
      pointers.set(event.pointerId, direction);
      update();
    });
    for (const end of ['pointerup', 'pointercancel', 'lostpointercapture']) {
      button.addEventListener(end, (event) => {
        if (pointers.delete(event.pointerId)) update();
      });
    }
  }
  // A finger held on a button is a hold, not a request for the context menu.
  panel.querySelector('.pad').addEventListener('contextmenu', (event) => event.preventDefault());
  // At the press, not the click that comes with the release.
  stopButton.addEventListener('pointerdown', stopAll);
  stopButton.addEventListener('click', stopAll);

  // On the window, before any element hears them, so that no focused control
  // can turn Space into anything but a stop.
  window.addEventListener('keydown', (event) => {
    if (isSpace(event)) {
      // Also keeps a focused button from taking Space as a press.
      event.preventDefault();
      stopAll();
      return;
    }
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    let direction;
    // A focused drive button drives while Enter is held, as a pointer drives it.
    if (event.key === 'Enter' && buttons.includes(event.target)) direction = event.target.dataset.direction;
    // On the speed slider the arrows set the speed.
    else if (event.target !== speed) direction = arrows[event.key];
    if (!direction) return;
    // Keeps the page from scrolling, and a focused button from taking Enter as a click.
    event.preventDefault();
    // A held key repeats: only a key pressed anew drives.
    if (!event.repeat) holdKey(event.key, direction);
  }, { capture: true });
  window.addEventListener('keyup', (event) => {
    if (isSpace(event)) event.preventDefault();
    else releaseKey(event.key);
  }, { capture: true });

  // A page out of sight or out of focus must not keep the robot moving: its keys' and
  // buttons' releases would never arrive.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) stopAll();
  });
  window.addEventListener('blur', () => {
    if (keys.size > 0 || pointers.size > 0) stopAll();
  });
  window.addEventListener('pagehide', stopAll);

  speed.addEventListener('input', () => {
    speedValue.textContent = `${fixed(Number(speed.value), 2)} m/s`;
    if (keys.size > 0 || pointers.size > 0) send();
  });

  show();
  return {
    stopAll,
    // Forgets what is held without sending: the connection that would carry a stop is gone,
    // and rovikd stops the wheels itself when it closes.
    forget() {
      keys.clear();
      pointers.clear();
      clearInterval(resendTimer);
      resendTimer = null;
      command = { v: 0, w: 0 };
      onCommand(command);
      show();
    },
    // Why the robot cannot be driven now (a clause, "the robot does not answer"), or null.
    setProblem(clause) {
      problem = clause;
      show();
    },
  };
}
