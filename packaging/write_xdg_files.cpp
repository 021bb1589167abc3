// Writes the desktop entry and the MIME package the way the client's shell integration does, so
// that the installed files and the ones the client registers can never differ.
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "velmora/platform/linux/xdg_shell.h"

int main(int argc, char** argv) {
    if (argc != 4 ||
        (std::string_view(argv[1]) != "entry" && std::string_view(argv[1]) != "mime")) {
        std::cerr << "usage: velmora_write_xdg_files entry PROGRAM OUT | mime - OUT\n";
        return 2;
    }
    const std::string text = std::string_view(argv[1]) == "entry"
                                 ? velmora::platform::desktop_entry_text(argv[2])
                                 : std::string(velmora::platform::record_mime_package());
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "velmora_write_xdg_files: cannot write " << argv[3] << '\n';
        return 1;
    }
    return 0;
}
