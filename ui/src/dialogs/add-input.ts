// What the "Download Torrent" dialog may send: each source checked before the client sees it,
// with a message the user can act on when it is not usable.

// The client's kinds of source for add_torrent_to_session.
export const kAddKinds = { file: 0, magnet: 1, hash: 2 } as const;
export type AddSource = keyof typeof kAddKinds;

export type AddCheck = { ok: true; value: string; kind: number } | { ok: false; message: string };

const kHexHash = /^[0-9a-f]{40}$/i;
// btih as 40 hex digits or 32 base32 characters; v2 (btmh) magnets carry a multihash
const kMagnetTopic =
  /(?:^|&)xt=urn:(?:btih:(?:[0-9a-f]{40}|[a-z2-7]{32})|btmh:1220[0-9a-f]{64})(?:&|$)/i;

export function checkAddInput(source: AddSource, input: string): AddCheck {
  const value = input.trim();
  if (value === '') {
    const what = { magnet: 'a magnet link', hash: 'a torrent hash', file: 'a torrent file' };
    return { ok: false, message: `Enter ${what[source]}.` };
  }
  if (source === 'magnet') {
    if (!value.toLowerCase().startsWith('magnet:?')) {
      return { ok: false, message: 'Not a magnet link: it must start with "magnet:?".' };
    }
    if (!kMagnetTopic.test(value.slice('magnet:?'.length))) {
      return { ok: false, message: 'The magnet link names no torrent hash (xt=urn:btih:...).' };
    }
    return { ok: true, value, kind: kAddKinds.magnet };
  }
  if (source === 'hash') {
    if (!kHexHash.test(value)) {
      return { ok: false, message: 'A torrent hash is 40 hexadecimal digits (0-9, a-f).' };
    }
    return { ok: true, value: value.toLowerCase(), kind: kAddKinds.hash };
  }
  if (!value.startsWith('/')) {
    return { ok: false, message: 'Enter the full path of the torrent file, starting with "/".' };
  }
  if (!value.toLowerCase().endsWith('.torrent')) {
    return { ok: false, message: 'Not a torrent file: its name must end in ".torrent".' };
  }
  return { ok: true, value, kind: kAddKinds.file };
}
