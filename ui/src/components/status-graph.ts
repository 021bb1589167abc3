// The status bar's small graph of the session's download and upload rates: ten minutes of one
// sample per tick, kept in two fixed rings and drawn on one canvas, so a long run adds no DOM
// and no garbage. Its colours come from the theme through registered custom properties.

const kUnits: Record<string, number> = {
  bytes: 1,
  KB: 1024,
  MB: 1024 ** 2,
  GB: 1024 ** 3,
  TB: 1024 ** 4,
  PB: 1024 ** 5,
  EB: 1024 ** 6,
};

// The client's size text ("0 bytes", "12.5 KB", "1.02 MB") back to bytes, as near as its three
// digits allow; anything else is 0.
export function bytesOfSizeText(text: unknown): number {
  if (typeof text !== 'string') {
    return 0;
  }
  const match = /^\s*(\d+(?:\.\d+)?)\s*(bytes|[KMGTPE]B)\s*$/.exec(text);
  const unit = match?.[2] === undefined ? undefined : kUnits[match[2]];
  return match?.[1] === undefined || unit === undefined ? 0 : Number(match[1]) * unit;
}

// A ring of the last `capacity` samples, oldest first when read.
export class SampleRing {
  private readonly values: Float64Array;
  private next = 0;
  private filled = 0;

  constructor(readonly capacity: number) {
    this.values = new Float64Array(capacity);
  }

  get length(): number {
    return this.filled;
  }

  push(value: number): void {
    this.values[this.next] = Number.isFinite(value) && value > 0 ? value : 0;
    this.next = (this.next + 1) % this.capacity;
    this.filled = Math.min(this.filled + 1, this.capacity);
  }

  // The i-th sample, 0 the oldest kept.
  at(i: number): number {
    const start = (this.next - this.filled + this.capacity) % this.capacity;
    return this.values[(start + i) % this.capacity] ?? 0;
  }

  max(): number {
    let most = 0;
    for (let i = 0; i < this.filled; i += 1) {
      most = Math.max(most, this.values[i] ?? 0);
    }
    return most;
  }
}

// The highest rate the graph shows: the largest sample rounded up to 1, 2 or 5 times a power
// of ten, so the scale does not jitter with every tick; at least 1 KB/s.
export function graphScale(most: number): number {
  const floor = 1000;
  if (!(most > floor)) {
    return floor;
  }
  const power = 10 ** Math.floor(Math.log10(most));
  const step = [1, 2, 5, 10].find((each) => each * power >= most) ?? 10;
  return step * power;
}

export const kGraphSamples = 600; // ten minutes of ticks

// The highest sample of each of `width` columns over the ten minutes, newest at the right, so
// that a burst of one tick still shows on a graph narrower than its samples; NaN for a column
// older than the first sample.
export function columnPeaks(ring: SampleRing, width: number): Float64Array {
  const peaks = new Float64Array(width).fill(Number.NaN);
  const missing = kGraphSamples - ring.length; // the ring's first sample is this far along
  for (let x = 0; x < width; x += 1) {
    const from = Math.floor((x * kGraphSamples) / width) - missing;
    const to = Math.floor(((x + 1) * kGraphSamples) / width) - missing;
    let most = -1;
    for (let i = Math.max(0, from); i < Math.max(to, from + 1) && i < ring.length; i += 1) {
      most = Math.max(most, ring.at(i));
    }
    if (most >= 0) {
      peaks[x] = most;
    }
  }
  return peaks;
}

export class RateGraph {
  readonly down = new SampleRing(kGraphSamples);
  readonly up = new SampleRing(kGraphSamples);

  constructor(readonly canvas: HTMLCanvasElement) {}

  add(downBytes: number, upBytes: number): void {
    this.down.push(downBytes);
    this.up.push(upBytes);
    this.draw();
  }

  draw(): void {
    const canvas = this.canvas;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(canvas.clientWidth * ratio);
    const height = Math.round(canvas.clientHeight * ratio);
    if (width === 0 || height === 0) {
      return;
    }
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const context = canvas.getContext('2d');
    if (context === null) {
      return;
    }
    const style = getComputedStyle(canvas);
    const colour = (name: string, otherwise: string): string =>
      style.getPropertyValue(name).trim() || otherwise;
    const scale = graphScale(Math.max(this.down.max(), this.up.max()));
    context.clearRect(0, 0, width, height);
    context.lineWidth = Math.max(1, ratio);
    context.lineJoin = 'round';
    // the upload under the download: a seeding session shows its upload clearly
    this.line(context, this.up, scale, width, height, colour('--status-graph-up', 'GrayText'));
    this.line(
      context,
      this.down,
      scale,
      width,
      height,
      colour('--status-graph-down', 'CanvasText'),
    );
    canvas.title = `Scale: ${Math.round(scale / 1000)} KB/s`;
  }

  // The newest sample at the right edge, ten minutes back at the left one.
  private line(
    context: CanvasRenderingContext2D,
    ring: SampleRing,
    scale: number,
    width: number,
    height: number,
    colour: string,
  ): void {
    const peaks = columnPeaks(ring, width);
    const top = context.lineWidth;
    const usable = height - 2 * top;
    context.strokeStyle = colour;
    context.beginPath();
    let started = false;
    peaks.forEach((peak, x) => {
      if (Number.isNaN(peak)) {
        return;
      }
      const y = height - top - (Math.min(peak, scale) / scale) * usable;
      if (started) {
        context.lineTo(x + 0.5, y);
      } else {
        context.moveTo(x + 0.5, y);
        started = true;
      }
    });
    context.stroke();
  }
}
