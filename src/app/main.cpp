/*
 * Hands the editor's entry and MCP initialiser to the host's start-up.
 */
#include "app/editor_entry.h"
#include "host/lib/start_up.h"
#include "host/mcp/mcp_server.h"

int main(int argc, char** argv) {
    return reelmint::run(argc, argv, reelmint::editorEntry(), reelmint::initMcpServer);
}
