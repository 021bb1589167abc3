// Whether the page runs in the client's own window (velmora-shell), which registers a script
// message handler named "velmora"; no browser has one. There the page may open windows unasked
// (the tray menu) and the desktop's file dialog is at hand; in a browser the tray's exported
// menu and the page's own file input serve instead.

interface ShellMarks {
  webkit?: { messageHandlers?: { velmora?: unknown } };
}

export function inDesktopShell(scope: unknown = globalThis): boolean {
  return (scope as ShellMarks | undefined)?.webkit?.messageHandlers?.velmora !== undefined;
}
