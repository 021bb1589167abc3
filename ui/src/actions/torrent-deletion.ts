// Deleting a torrent: the client takes it out of its session (and its data, when asked), and
// the page then removes its record file, which the client keeps until told: a record left
// behind would hand its old state to the next add of the same torrent. A torrent in the
// session loses its record once the client reports it gone: until then a resume-data answer
// on its way could write the record again.

import type * as Api from '../bridge/api.generated';

export type DeletionCommands = Pick<
  typeof Api,
  'do_delete_torrent' | 'delete_file_direct' | 'get_default_torrent_folder'
>;

const kRecordExtension = '.vtr';
// the record folder does not move while the client runs
let recordFolder: Promise<string> | null = null;

export function recordFileOf(folder: string, hash: string): string | null {
  if (folder === '' || !/^[0-9a-f]{40}$/.test(hash)) {
    return null;
  }
  return `${folder.replace(/\/+$/, '')}/${hash}${kRecordExtension}`;
}

export async function deleteRecordFile(commands: DeletionCommands, hash: string): Promise<void> {
  recordFolder ??= commands
    .get_default_torrent_folder()
    .then((folder) => (typeof folder === 'string' ? folder : ''));
  const record = recordFileOf(await recordFolder, hash);
  if (record !== null) {
    await commands.delete_file_direct(record);
  }
}

// `inSession` false: the torrent is out of the session (stopped), and its record goes at once;
// else the caller removes it with deleteRecordFile once the client reports the torrent gone.
export async function deleteTorrent(
  commands: DeletionCommands,
  hash: string,
  withData: boolean,
  dataPath: string,
  inSession: boolean,
): Promise<void> {
  await commands.do_delete_torrent(hash, withData, dataPath);
  if (!inSession) {
    await deleteRecordFile(commands, hash);
  }
}
