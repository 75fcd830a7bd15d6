// The client's configuration for a game on this machine: server host, then nickname, each ending in CR LF.
#include "tools/assetgen/Content.h"
#include "tools/assetgen/Generator.h"

namespace assetgen {
namespace {

bool GenerateConfig(const Context& ctx, std::string* error) {
    return WriteText(PathJoin(ctx.gameDir, "Voltrix.cfg"), "127.0.0.1\r\nPlayer\r\n", error);
}

const Registration kConfig("client configuration", 50, GenerateConfig);

}  // namespace
}  // namespace assetgen
