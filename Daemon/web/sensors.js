// The sensor board panel (rovikd --sensors): its three readings as bars, with
// the ranges when rovikd has a calibration, and the board's own status.
export const sensorStatusName = 'rovikd: sensor board';

export function createSensors({ panel }) {
  const cell = (id) => panel.querySelector(`#${id}`);
  const ranges = [null, null, null];

  function clear() {
    for (let n = 0; n < 3; n += 1) {
      cell(`ir${n}`).value = 0;
      cell(`ir${n}-value`).textContent = '–';
    }
  }

  return {
    status(status) {
      panel.hidden = false;
      const level = ['ok', 'warn', 'error'][status.level] ?? 'error';
      const board = cell('sensor-board');
      board.dataset.level = level;
      board.textContent = level === 'error' ? `Sensor board gone: ${status.message}` : `Sensor board: ${status.message}`;
      // No stale bars: only fresh readings are shown.
      if (level !== 'ok') clear();
    },
    readings(msg) {
      panel.hidden = false;
      (msg.data ?? []).slice(0, 3).forEach((reading, n) => {
        cell(`ir${n}`).value = reading;
        cell(`ir${n}-value`).textContent = ranges[n] === null ? `${reading}` : `${reading} (${ranges[n].toFixed(3)} m)`;
      });
    },
    range(n, msg) {
      ranges[n] = msg.range;
    },
  };
}
