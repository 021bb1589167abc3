// The client's commands and events, written by scripts/gen-bridge-api.mjs from the command
// list the client exports; `cmake --build --preset dev --target ui_bridge_api` writes it
// again. A page that calls a command by a name or with a number of arguments the client
// lacks does not compile.
import { callCommand } from './bridge';
import type { UiValue } from './ui-value';

type Reply = Promise<UiValue>;

export function timer_events(a0: UiValue): Reply {
  return callCommand('timer_events', a0);
}

export function play_sound(): Reply {
  return callCommand('play_sound');
}

export function title(): Reply;
export function title(a0: UiValue): Reply;
export function title(...args: UiValue[]): Reply {
  return callCommand('title', ...args);
}

export function log(...args: UiValue[]): Reply {
  return callCommand('log', ...args);
}

export function open(a0: UiValue): Reply;
export function open(a0: UiValue, a1: UiValue): Reply;
export function open(...args: UiValue[]): Reply {
  return callCommand('open', ...args);
}

export function set_window_title(a0: UiValue): Reply {
  return callCommand('set_window_title', a0);
}

export function launch_debug_view_view(): Reply {
  return callCommand('launch_debug_view_view');
}

export function inspector_is_present(): Reply {
  return callCommand('inspector_is_present');
}

export function get_lsd(): Reply {
  return callCommand('get_lsd');
}

export function window_shown(): Reply {
  return callCommand('window_shown');
}

export function set_default_client_check(a0: UiValue): Reply {
  return callCommand('set_default_client_check', a0);
}

export function get_version(): Reply {
  return callCommand('get_version');
}

export function force_pause_all_torrents(): Reply {
  return callCommand('force_pause_all_torrents');
}

export function get_default_torrents_folder(): Reply {
  return callCommand('get_default_torrents_folder');
}

export function get_completed_downloads_folder(): Reply {
  return callCommand('get_completed_downloads_folder');
}

export function get_random_port(): Reply {
  return callCommand('get_random_port');
}

export function get_current_port(): Reply {
  return callCommand('get_current_port');
}

export function get_drive_letters(): Reply {
  return callCommand('get_drive_letters');
}

export function get_appdata_folder(): Reply {
  return callCommand('get_appdata_folder');
}

export function get_desktop_folder(): Reply {
  return callCommand('get_desktop_folder');
}

export function get_default_download_folder(): Reply {
  return callCommand('get_default_download_folder');
}

export function get_default_torrent_folder(): Reply {
  return callCommand('get_default_torrent_folder');
}

export function get_user_torrent_folder(): Reply {
  return callCommand('get_user_torrent_folder');
}

export function get_user_download_folder(): Reply {
  return callCommand('get_user_download_folder');
}

export function get_upnp(): Reply {
  return callCommand('get_upnp');
}

export function get_nat_pmp(): Reply {
  return callCommand('get_nat_pmp');
}

export function get_dht(): Reply {
  return callCommand('get_dht');
}

export function set_debug_console(a0: UiValue): Reply {
  return callCommand('set_debug_console', a0);
}

export function do_add_magnet_link(a0: UiValue, a1: UiValue): Reply {
  return callCommand('do_add_magnet_link', a0, a1);
}

export function make_new_torrent(a0: UiValue, a1: UiValue, a2: UiValue): Reply {
  return callCommand('make_new_torrent', a0, a1, a2);
}

export function get_filename_from_path(a0: UiValue, a1: UiValue): Reply {
  return callCommand('get_filename_from_path', a0, a1);
}

export function add_torrent_to_session(a0: UiValue, a1: UiValue): Reply {
  return callCommand('add_torrent_to_session', a0, a1);
}

export function delete_file_direct(a0: UiValue): Reply {
  return callCommand('delete_file_direct', a0);
}

export function set_resumed_settings(a0: UiValue): Reply {
  return callCommand('set_resumed_settings', a0);
}

export function get_window_placement(): Reply {
  return callCommand('get_window_placement');
}

export function pause_all_torrents(a0: UiValue): Reply {
  return callCommand('pause_all_torrents', a0);
}

export function stop_all(): Reply {
  return callCommand('stop_all');
}

export function do_get_file_hashes(a0: UiValue, a1: UiValue, a2: UiValue, a3: UiValue, a4: UiValue): Reply {
  return callCommand('do_get_file_hashes', a0, a1, a2, a3, a4);
}

export function get_session_pause(): Reply {
  return callCommand('get_session_pause');
}

export function set_completed_downloads_folder(a0: UiValue): Reply {
  return callCommand('set_completed_downloads_folder', a0);
}

export function set_downloads_folder(a0: UiValue): Reply {
  return callCommand('set_downloads_folder', a0);
}

export function set_torrents_folder(a0: UiValue): Reply {
  return callCommand('set_torrents_folder', a0);
}

export function set_tray_icon(a0: UiValue): Reply {
  return callCommand('set_tray_icon', a0);
}

export function set_current_port(a0: UiValue, a1: UiValue): Reply {
  return callCommand('set_current_port', a0, a1);
}

export function set_port_type(a0: UiValue): Reply {
  return callCommand('set_port_type', a0);
}

export function set_nat_pmp(a0: UiValue): Reply {
  return callCommand('set_nat_pmp', a0);
}

export function set_upnp(a0: UiValue): Reply {
  return callCommand('set_upnp', a0);
}

export function set_lsd(a0: UiValue): Reply {
  return callCommand('set_lsd', a0);
}

export function set_dht(a0: UiValue): Reply {
  return callCommand('set_dht', a0);
}

export function set_auto_stop(a0: UiValue): Reply {
  return callCommand('set_auto_stop', a0);
}

export function set_auto_start(a0: UiValue): Reply {
  return callCommand('set_auto_start', a0);
}

export function set_logging_events(a0: UiValue): Reply {
  return callCommand('set_logging_events', a0);
}

export function set_bandwith_option(a0: UiValue): Reply {
  return callCommand('set_bandwith_option', a0);
}

export function reset_up_down_data(): Reply {
  return callCommand('reset_up_down_data');
}

export function get_resumed_uploaded(): Reply {
  return callCommand('get_resumed_uploaded');
}

export function get_resumed_downloaded(): Reply {
  return callCommand('get_resumed_downloaded');
}

export function get_peers_chok(): Reply {
  return callCommand('get_peers_chok');
}

export function get_seeds_chok(): Reply {
  return callCommand('get_seeds_chok');
}

export function set_peers_chok(a0: UiValue): Reply {
  return callCommand('set_peers_chok', a0);
}

export function set_seeds_chok(a0: UiValue): Reply {
  return callCommand('set_seeds_chok', a0);
}

export function is_debug(): Reply {
  return callCommand('is_debug');
}

export function do_pause_torrent(a0: UiValue): Reply {
  return callCommand('do_pause_torrent', a0);
}

export function set_torrent_trackers(a0: UiValue, a1: UiValue): Reply {
  return callCommand('set_torrent_trackers', a0, a1);
}

export function do_delete_torrent(a0: UiValue, a1: UiValue, a2: UiValue): Reply {
  return callCommand('do_delete_torrent', a0, a1, a2);
}

export function do_delete_torrent_data(a0: UiValue, a1: UiValue): Reply {
  return callCommand('do_delete_torrent_data', a0, a1);
}

export function do_stop_torrent(a0: UiValue): Reply {
  return callCommand('do_stop_torrent', a0);
}

export function do_update_trackers(a0: UiValue, a1: UiValue): Reply {
  return callCommand('do_update_trackers', a0, a1);
}

export function do_scrape_trackers(a0: UiValue, a1: UiValue): Reply {
  return callCommand('do_scrape_trackers', a0, a1);
}

export function do_delete_trackers(a0: UiValue, a1: UiValue): Reply {
  return callCommand('do_delete_trackers', a0, a1);
}

export function do_delete_web_seed(a0: UiValue, a1: UiValue): Reply {
  return callCommand('do_delete_web_seed', a0, a1);
}

export function do_add_trackers(a0: UiValue, a1: UiValue): Reply {
  return callCommand('do_add_trackers', a0, a1);
}

export function do_add_web_seed(a0: UiValue, a1: UiValue): Reply {
  return callCommand('do_add_web_seed', a0, a1);
}

export function do_start_torrent(a0: UiValue, a1: UiValue, a2: UiValue, a3: UiValue, a4: UiValue): Reply {
  return callCommand('do_start_torrent', a0, a1, a2, a3, a4);
}

export function do_recheck_torrent(a0: UiValue): Reply {
  return callCommand('do_recheck_torrent', a0);
}

export function do_resume_torrent(a0: UiValue): Reply {
  return callCommand('do_resume_torrent', a0);
}

export function move_downloads_folder(a0: UiValue, a1: UiValue): Reply {
  return callCommand('move_downloads_folder', a0, a1);
}

export function do_make_torrent_from_session(a0: UiValue): Reply {
  return callCommand('do_make_torrent_from_session', a0);
}

export function set_prioraty(a0: UiValue, a1: UiValue, a2: UiValue): Reply {
  return callCommand('set_prioraty', a0, a1, a2);
}

export function rename_torrent_file(a0: UiValue, a1: UiValue, a2: UiValue): Reply {
  return callCommand('rename_torrent_file', a0, a1, a2);
}

export function set_sequential_download(a0: UiValue, a1: UiValue): Reply {
  return callCommand('set_sequential_download', a0, a1);
}

export function set_share_mode(a0: UiValue, a1: UiValue): Reply {
  return callCommand('set_share_mode', a0, a1);
}

export function set_super_seeding(a0: UiValue, a1: UiValue): Reply {
  return callCommand('set_super_seeding', a0, a1);
}

export function set_upload_mode(a0: UiValue, a1: UiValue): Reply {
  return callCommand('set_upload_mode', a0, a1);
}

export function file_exists(a0: UiValue): Reply {
  return callCommand('file_exists', a0);
}

export function set_global_upload(a0: UiValue): Reply {
  return callCommand('set_global_upload', a0);
}

export function set_global_download(a0: UiValue): Reply {
  return callCommand('set_global_download', a0);
}

export function set_torrent_upload(a0: UiValue, a1: UiValue): Reply {
  return callCommand('set_torrent_upload', a0, a1);
}

export function set_torrent_download(a0: UiValue, a1: UiValue): Reply {
  return callCommand('set_torrent_download', a0, a1);
}

export function set_max_peers(a0: UiValue): Reply {
  return callCommand('set_max_peers', a0);
}

export function get_max_peers(): Reply {
  return callCommand('get_max_peers');
}

export function set_max_slots(a0: UiValue): Reply {
  return callCommand('set_max_slots', a0);
}

export function get_max_slots(): Reply {
  return callCommand('get_max_slots');
}

export function do_set_as_default_client(): Reply {
  return callCommand('do_set_as_default_client');
}

export function get_default_client_status(): Reply {
  return callCommand('get_default_client_status');
}

export function set_running_startup(a0: UiValue): Reply {
  return callCommand('set_running_startup', a0);
}

export function get_running_startup(): Reply {
  return callCommand('get_running_startup');
}

export function pause_schedule(a0: UiValue): Reply {
  return callCommand('pause_schedule', a0);
}

export function pause_schedule_end(): Reply {
  return callCommand('pause_schedule_end');
}

export function get_temp_folder(): Reply {
  return callCommand('get_temp_folder');
}

export function validate_file_name(a0: UiValue): Reply {
  return callCommand('validate_file_name', a0);
}

export function reset_pause(): Reply {
  return callCommand('reset_pause');
}

export function do_set_ssl(a0: UiValue, a1: UiValue, a2: UiValue, a3: UiValue, a4: UiValue): Reply {
  return callCommand('do_set_ssl', a0, a1, a2, a3, a4);
}

export function file_open(a0: UiValue, a1: UiValue): Reply {
  return callCommand('file_open', a0, a1);
}

export function get_formated_size(a0: UiValue): Reply {
  return callCommand('get_formated_size', a0);
}

export function set_tracker_active_limit(a0: UiValue): Reply {
  return callCommand('set_tracker_active_limit', a0);
}

export function get_tracker_active_limit(): Reply {
  return callCommand('get_tracker_active_limit');
}

export function set_tracker_min_anounce(a0: UiValue): Reply {
  return callCommand('set_tracker_min_anounce', a0);
}

export function get_tracker_min_anounce(): Reply {
  return callCommand('get_tracker_min_anounce');
}

export function set_tracker_num_want(a0: UiValue): Reply {
  return callCommand('set_tracker_num_want', a0);
}

export function get_tracker_num_want(): Reply {
  return callCommand('get_tracker_num_want');
}

export function set_tracker_stop_timeout(a0: UiValue): Reply {
  return callCommand('set_tracker_stop_timeout', a0);
}

export function get_tracker_stop_timeout(): Reply {
  return callCommand('get_tracker_stop_timeout');
}

export function set_tracker_connect_boost(a0: UiValue): Reply {
  return callCommand('set_tracker_connect_boost', a0);
}

export function get_tracker_connect_boost(): Reply {
  return callCommand('get_tracker_connect_boost');
}

export function set_tracker_backoff(a0: UiValue): Reply {
  return callCommand('set_tracker_backoff', a0);
}

export function get_tracker_backoff(): Reply {
  return callCommand('get_tracker_backoff');
}

export function set_tracker_completion_timeout(a0: UiValue): Reply {
  return callCommand('set_tracker_completion_timeout', a0);
}

export function get_tracker_completion_timeout(): Reply {
  return callCommand('get_tracker_completion_timeout');
}

export function set_tracker_response_length(a0: UiValue): Reply {
  return callCommand('set_tracker_response_length', a0);
}

export function get_tracker_response_length(): Reply {
  return callCommand('get_tracker_response_length');
}

export function set_tracker_receive_timeout(a0: UiValue): Reply {
  return callCommand('set_tracker_receive_timeout', a0);
}

export function get_tracker_receive_timeout(): Reply {
  return callCommand('get_tracker_receive_timeout');
}

export function set_tracker_udp_token(a0: UiValue): Reply {
  return callCommand('set_tracker_udp_token', a0);
}

export function get_tracker_udp_token(): Reply {
  return callCommand('get_tracker_udp_token');
}

export function set_tracker_ip_filter(a0: UiValue): Reply {
  return callCommand('set_tracker_ip_filter', a0);
}

export function get_tracker_ip_filter(): Reply {
  return callCommand('get_tracker_ip_filter');
}

export function set_tracker_proxy_connect(a0: UiValue): Reply {
  return callCommand('set_tracker_proxy_connect', a0);
}

export function get_tracker_proxy_connect(): Reply {
  return callCommand('get_tracker_proxy_connect');
}

export function set_tracker_report_redundant(a0: UiValue): Reply {
  return callCommand('set_tracker_report_redundant', a0);
}

export function get_tracker_report_redundant(): Reply {
  return callCommand('get_tracker_report_redundant');
}

export function set_tracker_prefer_udp(a0: UiValue): Reply {
  return callCommand('set_tracker_prefer_udp', a0);
}

export function get_tracker_prefer_udp(): Reply {
  return callCommand('get_tracker_prefer_udp');
}

export function set_tray_minimize(a0: UiValue): Reply {
  return callCommand('set_tray_minimize', a0);
}

export function get_tray_minimize(): Reply {
  return callCommand('get_tray_minimize');
}

export function set_tray_close(a0: UiValue): Reply {
  return callCommand('set_tray_close', a0);
}

export function show_tray_icon_balloon(a0: UiValue, a1: UiValue): Reply {
  return callCommand('show_tray_icon_balloon', a0, a1);
}

export function tray_menu_result(a0: UiValue): Reply {
  return callCommand('tray_menu_result', a0);
}

export function auto_power_options(a0: UiValue): Reply {
  return callCommand('auto_power_options', a0);
}

export function is_ipv4_or_ipv6(a0: UiValue): Reply {
  return callCommand('is_ipv4_or_ipv6', a0);
}

export function reopen_geoip(): Reply {
  return callCommand('reopen_geoip');
}

export function start_timer(): Reply {
  return callCommand('start_timer');
}

export function do_auto_load_folder(a0: UiValue): Reply {
  return callCommand('do_auto_load_folder', a0);
}

export function set_max_total_peers(a0: UiValue): Reply {
  return callCommand('set_max_total_peers', a0);
}

export function get_max_total_peers(): Reply {
  return callCommand('get_max_total_peers');
}

export function set_max_paused_peers(a0: UiValue): Reply {
  return callCommand('set_max_paused_peers', a0);
}

export function get_max_paused_peers(): Reply {
  return callCommand('get_max_paused_peers');
}

export function do_get_network_adapters(): Reply {
  return callCommand('do_get_network_adapters');
}

export function do_set_network_adapters(a0: UiValue): Reply {
  return callCommand('do_set_network_adapters', a0);
}

export function get_lock_adapter(): Reply {
  return callCommand('get_lock_adapter');
}

export function set_lock_adapter(a0: UiValue): Reply {
  return callCommand('set_lock_adapter', a0);
}

export function do_validate_ip(a0: UiValue): Reply {
  return callCommand('do_validate_ip', a0);
}

export function do_add_peer_to_torrent(a0: UiValue, a1: UiValue, a2: UiValue, a3: UiValue): Reply {
  return callCommand('do_add_peer_to_torrent', a0, a1, a2, a3);
}

export function set_add_trackers_duplicate(a0: UiValue): Reply {
  return callCommand('set_add_trackers_duplicate', a0);
}

export function get_add_trackers_duplicate(): Reply {
  return callCommand('get_add_trackers_duplicate');
}

export function set_auto_management(a0: UiValue): Reply {
  return callCommand('set_auto_management', a0);
}

export function get_auto_management(): Reply {
  return callCommand('get_auto_management');
}

export function set_active_checking(a0: UiValue): Reply {
  return callCommand('set_active_checking', a0);
}

export function get_active_checking(): Reply {
  return callCommand('get_active_checking');
}

export function set_dht_limit(a0: UiValue): Reply {
  return callCommand('set_dht_limit', a0);
}

export function get_dht_limit(): Reply {
  return callCommand('get_dht_limit');
}

export function set_downloads_limit(a0: UiValue): Reply {
  return callCommand('set_downloads_limit', a0);
}

export function get_downloads_limit(): Reply {
  return callCommand('get_downloads_limit');
}

export function set_active_limit(a0: UiValue): Reply {
  return callCommand('set_active_limit', a0);
}

export function get_active_limit(): Reply {
  return callCommand('get_active_limit');
}

export function set_active_lsd_limit(a0: UiValue): Reply {
  return callCommand('set_active_lsd_limit', a0);
}

export function get_active_lsd_limit(): Reply {
  return callCommand('get_active_lsd_limit');
}

export function set_active_seeds_limit(a0: UiValue): Reply {
  return callCommand('set_active_seeds_limit', a0);
}

export function get_active_seeds_limit(): Reply {
  return callCommand('get_active_seeds_limit');
}

export function set_active_tracker_limit(a0: UiValue): Reply {
  return callCommand('set_active_tracker_limit', a0);
}

export function get_active_tracker_limit(): Reply {
  return callCommand('get_active_tracker_limit');
}

export function set_inactive_torrents(a0: UiValue): Reply {
  return callCommand('set_inactive_torrents', a0);
}

export function get_inactive_torrents(): Reply {
  return callCommand('get_inactive_torrents');
}

export function set_prefer_seeds(a0: UiValue): Reply {
  return callCommand('set_prefer_seeds', a0);
}

export function get_prefer_seeds(): Reply {
  return callCommand('get_prefer_seeds');
}

export function reconnect(): Reply {
  return callCommand('reconnect');
}

export function toggle_queue(a0: UiValue, a1: UiValue): Reply {
  return callCommand('toggle_queue', a0, a1);
}

export function do_clear_error(a0: UiValue): Reply {
  return callCommand('do_clear_error', a0);
}

export function set_bep53(a0: UiValue): Reply {
  return callCommand('set_bep53', a0);
}

export function get_is_executable_file(a0: UiValue): Reply {
  return callCommand('get_is_executable_file', a0);
}

export function get_bep53(): Reply {
  return callCommand('get_bep53');
}

export function set_pre_allocate_files(a0: UiValue): Reply {
  return callCommand('set_pre_allocate_files', a0);
}

export function get_pre_allocate_files(): Reply {
  return callCommand('get_pre_allocate_files');
}

export function set_update_only_changed_torrents(a0: UiValue): Reply {
  return callCommand('set_update_only_changed_torrents', a0);
}

export function get_update_only_changed_torrents(): Reply {
  return callCommand('get_update_only_changed_torrents');
}

export function search(a0: UiValue): Reply {
  return callCommand('search', a0);
}

export function set_search(a0: UiValue): Reply {
  return callCommand('set_search', a0);
}

export function do_add_search_hash(a0: UiValue, a1: UiValue, a2: UiValue): Reply {
  return callCommand('do_add_search_hash', a0, a1, a2);
}

export function do_add_history_hash(a0: UiValue, a1: UiValue, a2: UiValue): Reply {
  return callCommand('do_add_history_hash', a0, a1, a2);
}

export function file_folder_open(a0: UiValue): Reply {
  return callCommand('file_folder_open', a0);
}

export function get_torrents_array(): Reply {
  return callCommand('get_torrents_array');
}

export function do_edit_torrent(a0: UiValue): Reply {
  return callCommand('do_edit_torrent', a0);
}

export function http_request(a0: UiValue, a1: UiValue, a2: UiValue): Reply {
  return callCommand('http_request', a0, a1, a2);
}

export const kEventNames = [
  'add_dupe_trackers',
  'add_magnet_error',
  'add_search_results',
  'add_torrent_alert',
  'call_default_client_dialog',
  'create_torrent_error',
  'data_deleted_result',
  'do_dht_error_alert',
  'do_dupe_torrent',
  'do_error_adding_torrent',
  'do_exit',
  'do_file_complete',
  'do_file_error_alert',
  'do_file_rename_failed_alert',
  'do_file_renamed_alert',
  'do_peer_error_alert',
  'do_portmap_error_alert',
  'do_statusbar',
  'do_storage_moved_failed',
  'do_storage_moved_failed_alert',
  'do_torrent_error_alert',
  'do_tracker_warning_alert',
  'do_udp_error_alert',
  'do_url_error_alert',
  'exit_session',
  'get_files_prioraty',
  'get_geoip',
  'get_resume_data',
  'get_set_torrent_complete',
  'get_tool_no',
  'get_torrents_to_restore',
  'http_response',
  'i2p_alert',
  'IndexFromHash',
  'ip_changed',
  'listen_failed_alert',
  'listen_succeeded_alert',
  'logging_off',
  'lsd_error_alert',
  'metadata_failed_alert',
  'metadata_received_alert',
  'metadata_received_alert_stopped',
  'on_f1',
  'on_f2',
  'on_f5',
  'on_f6',
  'on_f7',
  'on_f9',
  'on_f12',
  'post_geoip_error',
  'post_no_format_error',
  'post_registry_error',
  'post_success',
  'pre_add_torrent',
  'pre_run_errors',
  'reset_file_paths',
  'save_resume_data_failed_alert',
  'set_file_md5',
  'set_file_sha1',
  'set_paused_state',
  'set_performance_allert',
  'set_port_variable',
  'set_search_statusbar',
  'set_torrent_complete_date',
  'set_torrents_visibility',
  'show_magnet_options',
  'state_changed_alert',
  'storage_moved_alert',
  'torrent_checked_alert',
  'torrent_clipboard',
  'torrent_delete_failed_alert',
  'torrent_deleted_alert',
  'torrent_need_cert_alert',
  'torrent_paused_alert',
  'torrent_removed_alert',
  'torrent_resumed_alert',
  'tracker_error_alert',
  'tray_menu',
  'update_torrent',
  'update_torrents_trackers',
  'vtr_error',
] as const;

export type EventName = (typeof kEventNames)[number];
