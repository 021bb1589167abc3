// The choice lists of the menus, the status bar and the scheduler, each with the values the
// client takes. Rates are bytes per second with 1 KB = 1000 bytes.

export interface Choice<T> {
  text: string;
  value: T;
}

const kKB = 1000;
const kMB = 1000 * kKB;

function steps(from: number, to: number, step: number): number[] {
  const values: number[] = [];
  for (let value = from; value >= to; value -= step) {
    values.push(value);
  }
  return values;
}

// For the whole session "Unlimited" is 0 and "0 KB/s" is 1; for one torrent they are -1 and 0.
export function rateChoices(scope: 'session' | 'torrent'): Choice<number>[] {
  const unlimited = scope === 'session' ? 0 : -1;
  const zero = scope === 'session' ? 1 : 0;
  return [
    { text: 'Unlimited', value: unlimited },
    ...[...steps(100, 20, 5), ...steps(19, 1, 1)].map((mb) => ({
      text: `${mb} MB/s`,
      value: mb * kMB,
    })),
    ...[...steps(900, 100, 100), 50, 25, 10, 5].map((kb) => ({
      text: `${kb} KB/s`,
      value: kb * kKB,
    })),
    { text: '0 KB/s', value: zero },
  ];
}

export const kFilePriorities: readonly Choice<number>[] = [
  { text: 'High Priority', value: 7 },
  { text: 'Medium Priority', value: 4 },
  { text: 'Low Priority', value: 1 },
  { text: "Don't Download", value: 0 },
];

export type TorrentOption =
  'sequentialDownload' | 'shareMode' | 'superSeeding' | 'uploadMode' | 'clearError';

export const kTorrentOptions: readonly Choice<TorrentOption>[] = [
  { text: 'Sequential Download', value: 'sequentialDownload' },
  { text: 'Share Mode', value: 'shareMode' },
  { text: 'Super Seeding', value: 'superSeeding' },
  { text: 'Upload Mode', value: 'uploadMode' },
  { text: 'Clear Error', value: 'clearError' },
];

// true: to the top of the queue
export const kQueueChoices: readonly Choice<boolean>[] = [
  { text: 'Move To Top', value: true },
  { text: 'Move To Bottom', value: false },
];

// "Seconds to show notifications", kept in milliseconds
export const kNotificationTimes: readonly Choice<number>[] = steps(120, 10, 10)
  .reverse()
  .map((seconds) => ({ text: `${seconds}`, value: seconds * 1000 }));
