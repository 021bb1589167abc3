// The engine's two disk back ends, chosen by name.
#pragma once

#include <string_view>

#include <libtorrent/session_params.hpp>

namespace velmora::engine {

// "posix" is the engine's posix back end; anything else, the memory-mapped one, which is the
// default. On a 2 GiB loopback download (bench/transfer_bench.py) the posix one took a little
// less CPU and a fraction of the memory but was the slower of the two in most runs, and it reads
// and writes on the engine's network thread, so a slow disk would hold up every peer.
lt::disk_io_constructor_type disk_io_named(std::string_view name);

}  // namespace velmora::engine
