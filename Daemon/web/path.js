// The path panel: the robot's track in the odom frame, x to the right and y up,
// on a grid labelled in metres, scaled so that the whole track and the robot stay in view.
import { fixed } from './format.js';

const maxPoints = 5000;
const margin = 0.3; // metres kept around the track and the robot
const minSpan = 2; // metres across, however short the track
const gridSteps = [0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000];

export function createPath({ canvas, scaleText }) {
  const points = [];
  let pose = null;

  function draw() {
    // Drawn at the size it is shown, in CSS pixels, as the strip chart is.
    const size = canvas.clientWidth;
    if (size === 0) return;
    const ratio = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(size * ratio)) {
      canvas.width = Math.round(size * ratio);
      canvas.height = canvas.width;
    }
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, size, size);
    const all = pose ? [...points, pose] : points;
    let minX = -minSpan / 2, maxX = minSpan / 2, minY = -minSpan / 2, maxY = minSpan / 2;
    for (const { x, y } of all) {
      minX = Math.min(minX, x - margin); maxX = Math.max(maxX, x + margin);
      minY = Math.min(minY, y - margin); maxY = Math.max(maxY, y + margin);
    }
    const span = Math.max(maxX - minX, maxY - minY);
    const scale = size / span;
    const centreX = (minX + maxX) / 2, centreY = (minY + maxY) / 2;
    const screen = ({ x, y }) => [size / 2 + (x - centreX) * scale, size / 2 - (y - centreY) * scale];

    // About three to six lines across, at 1, 2 or 5 times a power of ten.
    const step = gridSteps.find((s) => span / s <= 6) ?? gridSteps[gridSteps.length - 1];
    const decimals = step < 1 ? 1 : 0;
    const left = centreX - span / 2, bottom = centreY - span / 2;
    context.lineWidth = 1;
    context.font = '12px system-ui, sans-serif';
    // Labels clear of the edges, where the other axis's labels are.
    const labelled = (at) => at > 18 && at < size - 18;
    context.fillStyle = '#66707a';
    for (let i = Math.ceil(left / step); i * step <= left + span; i += 1) {
      const [sx] = screen({ x: i * step, y: 0 });
      context.strokeStyle = i === 0 ? '#b8c2cc' : '#e3e8ee';
      context.beginPath(); context.moveTo(sx, 0); context.lineTo(sx, size); context.stroke();
      context.textAlign = 'center';
      context.textBaseline = 'bottom';
      if (labelled(sx)) context.fillText(fixed(i * step, decimals), sx, size - 3);
    }
    for (let i = Math.ceil(bottom / step); i * step <= bottom + span; i += 1) {
      const [, sy] = screen({ x: 0, y: i * step });
      context.strokeStyle = i === 0 ? '#b8c2cc' : '#e3e8ee';
      context.beginPath(); context.moveTo(0, sy); context.lineTo(size, sy); context.stroke();
      context.textAlign = 'left';
      context.textBaseline = 'middle';
      if (labelled(sy)) context.fillText(fixed(i * step, decimals), 4, sy);
    }
    scaleText.textContent = `Grid lines every ${fixed(step, decimals)} m, x to the right, y up; ` +
      `the view is ${fixed(span, 1)} m across.`;

    if (points.length > 1) {
      context.strokeStyle = '#2563eb';
      context.lineWidth = 2;
      context.beginPath();
      points.forEach((point, i) => (i === 0 ? context.moveTo(...screen(point)) : context.lineTo(...screen(point))));
      context.stroke();
    }
    if (pose) {
      const [sx, sy] = screen(pose);
      // Where the robot is drawn, in CSS pixels from the canvas's corner, for anyone checking
      // that it is in view.
      canvas.dataset.robot = `${fixed(sx, 1)} ${fixed(sy, 1)}`;
      context.save();
      context.translate(sx, sy);
      context.rotate(-pose.heading);
      context.fillStyle = '#c2410c';
      context.beginPath();
      context.moveTo(10, 0); context.lineTo(-6, 6); context.lineTo(-6, -6); context.closePath();
      context.fill();
      context.restore();
    }
  }

  draw();
  return {
    // The robot's pose: x, y in metres, heading in radians.
    show(next) {
      pose = next;
      const last = points[points.length - 1];
      // A point every centimetre or so keeps a long session's track small.
      if (!last || Math.hypot(last.x - pose.x, last.y - pose.y) >= 0.01) {
        points.push({ x: pose.x, y: pose.y });
        if (points.length > maxPoints) points.shift();
        canvas.dataset.points = String(points.length);
      }
      draw();
    },
  };
}
