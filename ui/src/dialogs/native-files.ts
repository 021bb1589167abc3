// In the client's own window the desktop's file dialog picks the torrent files and the client
// learns their real paths; each is added as the F3 key adds it (with the adding dialog when the
// settings ask for one). A browser keeps the page's own "Download Torrent" dialog.

import type { UiValue } from '../bridge/ui-value';
import { kAddKinds } from './add-input';

export interface NativeAddPorts {
  get_torrents_array(): Promise<UiValue>;
  add_torrent_to_session(value: UiValue, kind: UiValue): Promise<UiValue>;
}

interface ShellMarks {
  webkit?: { messageHandlers?: { velmora?: unknown } };
}

// velmora-shell registers a script message handler named "velmora"; no browser has one.
export function inNativeWindow(scope: unknown = globalThis): boolean {
  return (scope as ShellMarks | undefined)?.webkit?.messageHandlers?.velmora !== undefined;
}

// The paths of a "get_torrents_array" answer ([{ path }, ...]), in order; anything else counts
// as nothing chosen.
export function chosenPaths(answer: UiValue): string[] {
  if (!Array.isArray(answer)) {
    return [];
  }
  return answer.flatMap((each) => {
    const path = each !== null && typeof each === 'object' && !Array.isArray(each) && each['path'];
    return typeof path === 'string' && path !== '' ? [path] : [];
  });
}

// Shows the window's dialog and adds the chosen files one after another (each may ask the user
// first); resolves with how many were chosen.
export async function addChosenTorrentFiles(ports: NativeAddPorts): Promise<number> {
  const paths = chosenPaths(await ports.get_torrents_array());
  for (const path of paths) {
    await ports.add_torrent_to_session(path, kAddKinds.file);
  }
  return paths.length;
}
