// Whether the page runs in the client's own window (velmora-shell), which marks its pages before
// their scripts run. There the page may open windows unasked (the tray menu); a browser would
// block them, and the tray's exported menu serves it instead.

interface ShellMark {
  trayMenu?: boolean;
}

export function inDesktopShell(): boolean {
  const mark = (window as { velmoraShell?: ShellMark }).velmoraShell;
  return mark?.trayMenu === true;
}
