// web_search, get_page and get_page_image: research from the user's own machine through
// the headless-browser driver, with the pages and screenshots cached per link and size
// under internals/cache/research/.
#pragma once

#include <string>

#include "tools/tool_registry.h"

namespace reelmint {

// How a page is rendered: `output` ("WxH", output pixels) keys the caches and is echoed to
// the model; the CSS size, scale and mobile flag go to the driver.
struct RenderProfile {
    std::string output;
    int cssWidth = 0;
    int cssHeight = 0;
    int scale = 1;
    bool mobile = false;
};

// A preset name, a free "<w>x<h>" with both sides 1 to 7680 (scale 1), else "desktop".
RenderProfile parseViewport(const Json* viewport);

// Runs the driver with a verb's arguments and gives its answer; a blocked answer is given
// as it is. Throws std::runtime_error with the failure's text, AbortError when stopped.
QCoro::Task<Json> runBrowserDriver(ClientToolContextPtr ctx, std::vector<std::string> args);

QCoro::Task<ToolResult> webSearchTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> getPageTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> getPageImageTool(Json args, ClientToolContextPtr ctx);

// Puts the three tools over their stand-ins, in this order: web_search, get_page,
// get_page_image.
void registerBuiltWebTools(ClientToolRegistry& registry);

}  // namespace reelmint
