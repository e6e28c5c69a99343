// The link panel: rovikd's /diagnostics of the robot's line, one sentence per state.
import { sentence } from './format.js';

// Without diagnostics (sent every second) for this long, the link is shown as lost.
const patienceMs = 3500;
const notAnswering = 'the robot does not answer';

// `onProblem(clause)` hears why the robot cannot be driven now, or null when it can.
export function createLink({ panel, onProblem }) {
  const status = panel.querySelector('#link');
  const cell = (id) => panel.querySelector(`#${id}`);
  let timer = null;

  function set(level, text, problem) {
    status.dataset.level = level;
    status.textContent = text;
    onProblem(problem);
  }

  function expect() {
    clearTimeout(timer);
    timer = setTimeout(() => set('error', 'No diagnostics from rovikd.', 'no diagnostics from rovikd'), patienceMs);
  }

  return {
    connected: expect,
    disconnected() {
      clearTimeout(timer);
      set('error', 'No connection to rovikd.', 'no connection to rovikd');
    },
    diagnostics(msg) {
      const first = msg.status?.[0];
      if (!first) return;
      expect();
      const values = Object.fromEntries((first.values ?? []).map(({ key, value }) => [key, value]));
      const level = ['ok', 'warn', 'error'][first.level] ?? 'error';
      const message = first.message || (level === 'error' ? notAnswering : 'the robot answers');
      if (level !== 'error') set(level, sentence(message), null);
      // rovikd's own words, said once: its message may name the cause alone ("the port ... is gone").
      else if (message.startsWith(notAnswering)) set(level, sentence(message), notAnswering);
      else set(level, sentence(`${notAnswering}: ${message}`), notAnswering);
      cell('exchanges').textContent = values.exchanges ?? '–';
      cell('failures').textContent = `${values.failures ?? '–'} (${values.timeouts ?? '–'} timed out)`;
      cell('round-trip').textContent =
        `${values['last round trip (ms)'] ?? '–'} ms (max ${values['max round trip (ms)'] ?? '–'} ms)`;
    },
  };
}
