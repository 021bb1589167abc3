// The answer of "get_torrents_array", the desktop's torrent file dialog in the client's own
// window: one map per chosen file with its real path.

import type { UiValue } from '../bridge/ui-value';

// The paths of the answer ([{ path }, ...]), in order; anything else counts as nothing chosen.
export function chosenPaths(answer: UiValue): string[] {
  if (!Array.isArray(answer)) {
    return [];
  }
  return answer.flatMap((each) => {
    const path = each !== null && typeof each === 'object' && !Array.isArray(each) && each['path'];
    return typeof path === 'string' && path !== '' ? [path] : [];
  });
}
