// The tray icon's commands and the choices of its menu.
#pragma once

#include <vector>

#include "velmora/bridge/command_table.h"
#include "velmora/host/command_context.h"

namespace velmora::host {

// Carries out a choice of the tray menu (1 Show, 2 Pause All, 3 Resume All, 4 Stop All, 5 Add
// Torrent, 6 Exit); other numbers do nothing. Thread: gui.
void run_tray_choice(CommandContext& ctx, int choice);

// Handlers by name and arity for "set_tray_icon", "show_tray_icon_balloon" and
// "tray_menu_result"; without a tray (ctx.tray null) the icon and its balloons are never shown.
std::vector<bridge::CommandEntry> tray_commands(CommandContext& ctx);

}  // namespace velmora::host
