// The strip chart: the last 30 s of the commanded and the measured speeds, v
// above and w below, the newest at the right.
import { fixed } from './format.js';

const windowSeconds = 30;
const redrawMs = 100;
const colours = { commanded: '#c2410c', measured: '#2563eb' };
const panes = [
  { key: 'v', name: 'v', unit: 'm/s', least: 0.25, digits: 2 },
  { key: 'w', name: 'w', unit: 'rad/s', least: 1, digits: 2 },
];

const seconds = () => performance.now() / 1000;

// The smallest of 1, 2 or 5 times a power of ten at or above `value`, less a
// little: a measured speed a hair over the commanded one keeps the commanded scale.
function niceCeiling(value) {
  const power = 10 ** Math.floor(Math.log10(value));
  return [1, 2, 5, 10].map((m) => m * power).find((n) => n >= value * 0.98);
}

export function createChart({ canvas }) {
  // Samples { t, v, w } oldest first: what the page commanded, and what odom measured.
  const series = { commanded: [], measured: [] };

  function prune(now) {
    const start = now - windowSeconds;
    const { commanded, measured } = series;
    // A command holds until the next, so the one in force when the window opens stays.
    while (commanded.length > 1 && commanded[1].t <= start) commanded.shift();
    while (measured.length > 0 && measured[0].t < start) measured.shift();
  }

  function add(name, v, w) {
    const now = seconds();
    series[name].push({ t: now, v, w });
    prune(now);
  }

  function describe() {
    const parts = panes.map(({ key, name, unit, digits }) => {
      const ranges = Object.entries(series).map(([which, samples]) => {
        if (samples.length === 0) return `${which} none`;
        const values = samples.map((s) => s[key]);
        return `${which} ${fixed(Math.min(...values), digits)} to ${fixed(Math.max(...values), digits)} ${unit}`;
      });
      return `${name} ${ranges.join(', ')}`;
    });
    return `The last ${windowSeconds} s: ${parts.join('; ')}.`;
  }

  function draw() {
    const now = seconds();
    prune(now);
    canvas.setAttribute('aria-label', describe());
    // How far back the measured samples kept go, for anyone checking the window.
    canvas.dataset.span = series.measured.length > 0 ? fixed(now - series.measured[0].t, 1) : '0.0';
    // Drawn at the size it is shown, in CSS pixels, so that its text stays readable
    // on a narrow screen and sharp on a dense one.
    const width = canvas.clientWidth, height = canvas.clientHeight;
    if (width === 0 || height === 0) return;
    const ratio = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    const left = 56, right = width - 8, paneHeight = (height - 20) / panes.length;
    const x = (t) => right - ((now - t) / windowSeconds) * (right - left);
    context.font = '12px system-ui, sans-serif';

    panes.forEach(({ key, name, unit, least, digits }, index) => {
      const top = index * paneHeight + 12, bottom = top + paneHeight - 24;
      let extent = least;
      for (const samples of Object.values(series)) for (const s of samples) extent = Math.max(extent, Math.abs(s[key]));
      extent = niceCeiling(extent);
      const y = (value) => top + ((extent - value) / (2 * extent)) * (bottom - top);

      context.strokeStyle = '#e3e8ee';
      context.fillStyle = '#66707a';
      context.lineWidth = 1;
      context.textAlign = 'right';
      context.textBaseline = 'middle';
      for (const value of [extent, 0, -extent]) {
        context.strokeStyle = value === 0 ? '#b8c2cc' : '#e3e8ee';
        context.beginPath(); context.moveTo(left, y(value)); context.lineTo(right, y(value)); context.stroke();
        context.fillText(fixed(value, digits), left - 4, y(value));
      }
      context.save();
      context.translate(12, (top + bottom) / 2);
      context.rotate(-Math.PI / 2);
      context.textAlign = 'center';
      context.fillText(`${name} (${unit})`, 0, 0);
      context.restore();

      context.save();
      context.beginPath();
      context.rect(left, top, right - left, bottom - top);
      context.clip();
      context.lineWidth = 2;
      // The command is a step that holds until the next one, and up to now.
      const commanded = series.commanded;
      if (commanded.length > 0) {
        context.strokeStyle = colours.commanded;
        context.setLineDash([6, 4]);
        context.beginPath();
        commanded.forEach((s, i) => {
          const at = x(Math.max(s.t, now - windowSeconds));
          if (i === 0) {
            context.moveTo(at, y(s[key]));
          } else {
            context.lineTo(at, y(commanded[i - 1][key]));
            context.lineTo(at, y(s[key]));
          }
        });
        context.lineTo(x(now), y(commanded[commanded.length - 1][key]));
        context.stroke();
        context.setLineDash([]);
      }
      const measured = series.measured;
      if (measured.length > 1) {
        context.strokeStyle = colours.measured;
        context.beginPath();
        measured.forEach((s, i) => (i === 0 ? context.moveTo(x(s.t), y(s[key])) : context.lineTo(x(s.t), y(s[key]))));
        context.stroke();
      }
      context.restore();
    });

    context.fillStyle = '#66707a';
    context.textBaseline = 'bottom';
    for (let ago = windowSeconds; ago >= 0; ago -= 10) {
      context.textAlign = ago === 0 ? 'right' : 'center';
      context.fillText(ago === 0 ? 'now' : `−${ago} s`, x(now - ago), height - 2);
    }
  }

  draw();
  setInterval(draw, redrawMs);
  return {
    commanded: ({ v, w }) => add('commanded', v, w),
    measured: ({ v, w }) => add('measured', v, w),
  };
}
