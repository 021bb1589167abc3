// The client's "add_torrent_alert" map as tests need it: every key the client sends, with the
// values of a torrent with metadata unless the test says otherwise.
import type { UiValue } from '../../src/bridge/ui-value';

export function hashOf(n: number): string {
  return n.toString(16).padStart(40, '0');
}

export function addedMap(fields: Record<string, UiValue> & { hash: string }): UiValue {
  return {
    name: `torrent ${fields.hash.slice(-4)}`,
    block_size: '16.0 KB',
    queue_position: 0,
    added_time: '2024-05-01 10:00:00',
    all_time_upload_string: '0 bytes',
    all_time_download_string: '0 bytes',
    all_time_upload: 0,
    all_time_download: 0,
    total_size_string: '1.00 MB',
    total_size: 1048576,
    comment: '',
    creator: '',
    date_created: '',
    piece_length_string: '16.0 KB',
    piece_count: 64,
    pri: 1,
    i2p: 1,
    file_count: 1,
    save_path: '/downloads',
    merkle: 1,
    meta: 3,
    file_list: ['a.bin'],
    list_files_path: ['a.bin'],
    list_size_string: ['1.00 MB'],
    list_size: [1048576],
    trackers: [{ name: 'http://127.0.0.1:6969/announce', tier: 0 }],
    web_seeds: [],
    upload_mode: 1,
    share_mode: 1,
    super_seeding: 1,
    sequential_download: 1,
    ...fields,
  };
}
