// What a drop on the window adds: the client's torrent files (.torrent) and record files (.vtr)
// as files, magnet links and bare info-hashes from dropped text (a link dragged from a browser
// comes as text/uri-list, a selection as text/plain).

import { kAddKinds } from '../dialogs/add-input';

export interface DroppedLink {
  value: string;
  kind: number;
}

export interface DropPlan<F> {
  files: F[];
  links: DroppedLink[];
}

const kAddableFile = /\.(torrent|vtr)$/i;
const kHexHash = /^[0-9a-f]{40}$/i;

// The magnet's own checks are the client's: one it cannot read comes back as its error.
export function linksIn(text: string): DroppedLink[] {
  const links: DroppedLink[] = [];
  for (const line of text.split(/[\r\n]+/)) {
    const value = line.trim();
    if (value.toLowerCase().startsWith('magnet:?')) {
      links.push({ value, kind: kAddKinds.magnet });
    } else if (kHexHash.test(value)) {
      links.push({ value: value.toLowerCase(), kind: kAddKinds.hash });
    }
  }
  return [...new Map(links.map((link) => [link.value, link])).values()];
}

export function planDrop<F extends { name: string }>(
  files: readonly F[],
  text: string,
): DropPlan<F> {
  return {
    files: files.filter((file) => kAddableFile.test(file.name)),
    // files dropped with text (a file manager's paths) are taken as files only
    links: files.length > 0 ? [] : linksIn(text),
  };
}
