// The texts the grids show for numbers: sizes and rates as the client writes them (three
// significant digits, truncated, units of 1024), percentages, ratios, durations and dates.

const kUnits = ['KB', 'MB', 'GB', 'TB', 'PB', 'EB'];

// "0 bytes" for nothing; below 1024 the count in bytes; above, three significant digits
// (four for 1000 to 1023 of a unit), truncated, never rounded up into the next unit.
export function sizeText(bytes: number): string {
  if (!(bytes > 0)) {
    return '0 bytes';
  }
  if (bytes < 1024) {
    return `${Math.floor(bytes)} bytes`;
  }
  // exact integers: a float's division would round 1023.999 KB up to 1024 KB
  const value = BigInt(Math.floor(bytes));
  let unit = 0;
  let scale = 1024n;
  while (unit + 1 < kUnits.length && value >= scale * 1024n) {
    scale *= 1024n;
    unit += 1;
  }
  const whole = value / scale;
  const decimals = whole < 10n ? 2 : whole < 100n ? 1 : 0;
  const scaled = (value * 10n ** BigInt(decimals)) / scale;
  const digits = scaled.toString();
  const text = decimals === 0 ? digits : `${digits.slice(0, -decimals)}.${digits.slice(-decimals)}`;
  return `${text} ${kUnits[unit] ?? ''}`;
}

// A rate in bytes per second with its unit; a grid leaves a rate of nothing empty.
export function rateText(bytesPerSecond: number): string {
  return bytesPerSecond >= 1 ? `${sizeText(bytesPerSecond)}/s` : '';
}

export function percentText(percent: number): string {
  return `${Math.trunc(percent)}%`;
}

export function ratioText(ratio: number): string {
  return (Math.round(ratio * 1000) / 1000).toFixed(3);
}

function twoDigits(value: number): string {
  return value.toString().padStart(2, '0');
}

// "1 day 01:01:01": the days are the day of the year of the seconds taken as a date since
// 1970, as the client counts them; an overdue (negative) time reads as due now.
export function durationText(seconds: number): string {
  const when = new Date(Math.max(0, Math.trunc(seconds)) * 1000);
  const dayOfYear = Math.floor(
    (when.getTime() - Date.UTC(when.getUTCFullYear(), 0, 1)) / 86_400_000,
  );
  const days = dayOfYear > 0 ? `${dayOfYear} ${dayOfYear === 1 ? 'day' : 'days'} ` : '';
  return `${days}${twoDigits(when.getUTCHours())}:${twoDigits(when.getUTCMinutes())}:${twoDigits(when.getUTCSeconds())}`;
}

// YYYY-MM-DD HH:MM:SS in local time; empty for a time never reached (0 or less).
export function localTimeText(secondsSince1970: number): string {
  if (!(secondsSince1970 > 0)) {
    return '';
  }
  const when = new Date(secondsSince1970 * 1000);
  const date = `${when.getFullYear()}-${twoDigits(when.getMonth() + 1)}-${twoDigits(when.getDate())}`;
  return `${date} ${twoDigits(when.getHours())}:${twoDigits(when.getMinutes())}:${twoDigits(when.getSeconds())}`;
}

// A torrent's own limit as the rate menus name it (1 KB = 1000 bytes); none when unlimited.
export function limitText(bytesPerSecond: number): string {
  if (bytesPerSecond < 0) {
    return '';
  }
  if (bytesPerSecond >= 1_000_000 && bytesPerSecond % 1_000_000 === 0) {
    return `${bytesPerSecond / 1_000_000} MB/s`;
  }
  return `${Math.round(bytesPerSecond / 1000)} KB/s`;
}
